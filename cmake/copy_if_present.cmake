# Copies SRC to DST when SRC exists; used for optional files of the application folder.
if(EXISTS "${SRC}")
  file(COPY_FILE "${SRC}" "${DST}" ONLY_IF_DIFFERENT)
endif()
