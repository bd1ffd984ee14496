# Windows: the installed application folder and its installer. Included from CMakeLists.txt
# after every target is defined.
#
# `cmake --install` lays out one flat folder, the same shape as the build folder on Linux:
#   Marloft.exe, marloft-server.exe, marloft-cli.exe, ffmpeg.exe, ffprobe.exe, icon.png,
#   app/www/...
#   qtbase_pt_BR.qm, Qt's own texts in Portuguese
#   Qt's DLLs, plugins, and WebEngine's QtWebEngineProcess.exe and resources (windeployqt)
#   every other DLL those load (vcpkg's zlib, pcre2, harfbuzz, ...) and the MSVC runtime
# `cpack` (generator NSIS) turns that folder into Marloft-<version>-win64.exe.
#
# MARLOFT_FFMPEG_DIR names the folder that holds the Windows ffmpeg.exe and ffprobe.exe to ship:
# the static pair that scripts/windows-deps.sh cross-builds from Debian's sources (only the
# formats and filters Marloft uses, no DLLs). In the MinGW build it defaults to that script's
# cache; elsewhere it must be given.
include_guard(GLOBAL)

set(_marloft_ffmpeg_default "")
if(DEFINED MARLOFT_WIN_FFMPEG_BIN)
  set(_marloft_ffmpeg_default "${MARLOFT_WIN_FFMPEG_BIN}")
endif()
set(MARLOFT_FFMPEG_DIR "${_marloft_ffmpeg_default}" CACHE PATH
  "Folder holding the Windows ffmpeg.exe and ffprobe.exe that are installed beside Marloft.exe")

# ---- the programs ------------------------------------------------------------------------------
install(TARGETS marloft-server marloft-cli RUNTIME DESTINATION .)
if(TARGET marloft)
  # The windowed program: named as the user sees it, and built for the Windows subsystem so that
  # starting it opens no console. Qt links its WinMain, which calls main().
  set_target_properties(marloft PROPERTIES OUTPUT_NAME Marloft WIN32_EXECUTABLE ON)
  install(TARGETS marloft RUNTIME DESTINATION .)
endif()

# ---- the application folder's files ------------------------------------------------------------
install(DIRECTORY "${CMAKE_SOURCE_DIR}/app/www" DESTINATION app)
install(FILES "${CMAKE_SOURCE_DIR}/icon.png" DESTINATION . OPTIONAL)
if(MARLOFT_FFMPEG_DIR)
  foreach(_tool ffmpeg.exe ffprobe.exe)
    if(NOT EXISTS "${MARLOFT_FFMPEG_DIR}/${_tool}")
      message(FATAL_ERROR "MARLOFT_FFMPEG_DIR (${MARLOFT_FFMPEG_DIR}) has no ${_tool}")
    endif()
  endforeach()
  install(PROGRAMS "${MARLOFT_FFMPEG_DIR}/ffmpeg.exe" "${MARLOFT_FFMPEG_DIR}/ffprobe.exe"
          DESTINATION .)
else()
  message(WARNING "MARLOFT_FFMPEG_DIR is not set: the installed folder will have no ffmpeg.exe")
endif()

# ---- Qt and the DLLs of the MSVC build ---------------------------------------------------------
# The MinGW build links everything statically and has no window, so this is the MSVC one only.
if(MSVC AND TARGET marloft)
  # Qt 6.5 and later define Qt6::windeployqt; older ones leave the tool beside qmake. vcpkg puts
  # Qt's host tools in <installed>/tools/Qt6/bin.
  set(_marloft_qt_bins "${QT6_INSTALL_PREFIX}/tools/Qt6/bin" "${QT6_INSTALL_PREFIX}/bin")
  if(TARGET Qt6::qmake)
    get_target_property(_marloft_qmake Qt6::qmake IMPORTED_LOCATION)
    if(_marloft_qmake)
      get_filename_component(_marloft_qmake_dir "${_marloft_qmake}" DIRECTORY)
      list(PREPEND _marloft_qt_bins "${_marloft_qmake_dir}")
    endif()
  endif()
  if(TARGET Qt6::windeployqt)
    get_target_property(_marloft_windeployqt Qt6::windeployqt IMPORTED_LOCATION)
  endif()
  if(NOT _marloft_windeployqt)
    find_program(_marloft_windeployqt NAMES windeployqt windeployqt6 HINTS ${_marloft_qt_bins}
                 NO_CACHE)
  endif()
  if(NOT _marloft_windeployqt)
    message(FATAL_ERROR "windeployqt not found (looked in ${_marloft_qt_bins})")
  endif()
  set(MARLOFT_WINDEPLOYQT "${_marloft_windeployqt}" CACHE FILEPATH "Qt's windeployqt")
  # Where the DLLs that Qt's libraries and plugins load are found: vcpkg's bin folder (debug/bin
  # for a Debug install), or Qt's own bin folder for a Qt installed otherwise.
  set(_marloft_qt_prefix "${QT6_INSTALL_PREFIX}")

  # Qt's own dialogs in Portuguese: the window looks for this catalogue beside itself (vcpkg's
  # qttranslations puts it in Qt's translations folder). The catalogues windeployqt would add
  # are other languages, which the program never shows.
  set(_marloft_qt_qm "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}/qtbase_pt_BR.qm")
  if(EXISTS "${_marloft_qt_qm}")
    install(FILES "${_marloft_qt_qm}" DESTINATION .)
  else()
    message(WARNING "${_marloft_qt_qm} not found: Qt's dialogs will speak English")
  endif()

  # The MSVC runtime (vcruntime, msvcp) beside the programs, so that no redistributable has to
  # be installed first.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  set(CMAKE_INSTALL_UCRT_LIBRARIES OFF)
  include(InstallRequiredSystemLibraries)

  # At install time: windeployqt copies Qt's DLLs, plugins and WebEngine's process and resources;
  # it does not copy the other DLLs those need (vcpkg's zlib, pcre2, harfbuzz, freetype, ...),
  # so every program and DLL in the folder is then scanned and what it loads from the DLL
  # folders is copied in as well. DESTDIR is honoured, as CPack stages the folder through it.
  install(CODE "
    set(_windeployqt [[${MARLOFT_WINDEPLOYQT}]])
    set(_qt_prefix [[${_marloft_qt_prefix}]])
  ")
  install(CODE [[
    set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    if(CMAKE_INSTALL_CONFIG_NAME MATCHES "^[Dd]ebug$")
      set(_mode --debug)
      set(_dll_dirs "${_qt_prefix}/debug/bin" "${_qt_prefix}/bin")
    else()
      set(_mode --release)
      set(_dll_dirs "${_qt_prefix}/bin")
    endif()
    execute_process(
      COMMAND "${_windeployqt}" ${_mode} --dir "${_root}"
              --no-compiler-runtime --no-system-d3d-compiler --no-opengl-sw --no-translations
              "${_root}/Marloft.exe"
      RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "windeployqt failed (${_result})")
    endif()
    file(GLOB_RECURSE _exes "${_root}/*.exe")
    file(GLOB_RECURSE _dlls "${_root}/*.dll")
    # ffmpeg.exe and ffprobe.exe are static and load only system DLLs.
    list(FILTER _exes EXCLUDE REGEX "/ff(mpeg|probe)\\.exe$")
    file(GET_RUNTIME_DEPENDENCIES
      EXECUTABLES ${_exes}
      LIBRARIES ${_dlls}
      DIRECTORIES "${_root}" ${_dll_dirs}
      RESOLVED_DEPENDENCIES_VAR _found
      UNRESOLVED_DEPENDENCIES_VAR _missing
      # The system's own DLLs (any letter case) stay where they are.
      PRE_EXCLUDE_REGEXES "^[Aa][Pp][Ii]-[Mm][Ss]-" "^[Ee][Xx][Tt]-[Mm][Ss]-"
      POST_EXCLUDE_REGEXES "[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\]"
                           "[/\\\\][Ww][Ii][Nn][Ss][Xx][Ss][/\\\\]")
    foreach(_dll IN LISTS _found)
      get_filename_component(_dir "${_dll}" DIRECTORY)
      file(REAL_PATH "${_dir}" _dir)
      file(REAL_PATH "${_root}" _real_root)
      string(FIND "${_dir}" "${_real_root}" _inside)
      if(NOT _inside EQUAL 0)
        file(INSTALL "${_dll}" DESTINATION "${_root}")
      endif()
    endforeach()
    if(_missing)
      message(WARNING "DLLs not found for the application folder: ${_missing}")
    endif()
  ]])
endif()

# ---- the installer -----------------------------------------------------------------------------
set(CPACK_PACKAGE_NAME Marloft)
set(CPACK_PACKAGE_VENDOR Marloft)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Cuts audio files into clips on your own machine")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Marloft)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Marloft)
set(CPACK_PACKAGE_FILE_NAME "Marloft-${PROJECT_VERSION}-win64")
set(CPACK_GENERATOR NSIS)
set(CPACK_NSIS_PACKAGE_NAME Marloft)
set(CPACK_NSIS_DISPLAY_NAME Marloft)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# Program Files and its Start menu shortcut; the folder is flat, so the program is at its root.
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES Marloft Marloft)
set(CPACK_NSIS_INSTALLED_ICON_NAME Marloft.exe)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN Marloft.exe)
# Installing over an older version would leave behind the files it no longer ships (an old
# Qt DLL beside new ones): the installer offers to uninstall the older one first.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
include(CPack)
