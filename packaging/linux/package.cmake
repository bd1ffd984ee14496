# Installing and packaging on Linux: `cmake --install` lays out the application folder under
# PREFIX/lib/marloft with links to the programs in PREFIX/bin, a menu entry, icons and manual
# pages; `cpack` turns the same layout (PREFIX /usr) into a Debian package.
# The programs find their page and icon beside themselves, so the application folder is
# installed whole, the same as the build tree lays it out.

set(MARLOFT_DEB_MAINTAINER "Marloft developers <maintainers@marloft.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(app_dir lib/marloft)
set(pkg_src ${CMAKE_CURRENT_LIST_DIR})
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkg_out}/bin)

# ---- the application folder ----------------------------------------------------------------
set(programs marloft-server marloft-cli)
if(TARGET marloft)
  list(PREPEND programs marloft)
endif()
install(TARGETS ${programs} RUNTIME DESTINATION ${app_dir})
install(FILES ${CMAKE_SOURCE_DIR}/icon.png DESTINATION ${app_dir})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/app/www DESTINATION ${app_dir}/app)

# Relative links, so that any PREFIX works; install() copies a link as a link.
foreach(program IN LISTS programs)
  file(CREATE_LINK ../${app_dir}/${program} ${pkg_out}/bin/${program} SYMBOLIC)
  install(FILES ${pkg_out}/bin/${program} DESTINATION bin)
endforeach()

# ---- the menu: entry and icons ---------------------------------------------------------------
if(TARGET marloft)
  install(FILES ${pkg_src}/marloft.desktop DESTINATION share/applications)

  # The small sizes are drawn at their own size by the icon's own script; without Python only
  # the large one and the scalable drawing are installed, which menus scale down.
  set(icon_sizes 16 22 24 32 48 64 128 256)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    set(icon_files)
    foreach(size IN LISTS icon_sizes)
      set(icon ${pkg_out}/icons/${size}/marloft.png)
      add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}/icons/${size}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make_icon.py --size ${size} ${icon}
        DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_icon.py
        COMMENT "Drawing the ${size}x${size} menu icon"
        VERBATIM)
      list(APPEND icon_files ${icon})
      install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(marloft_menu_icons ALL DEPENDS ${icon_files})
  else()
    message(STATUS "Python 3 not found: the package gets the 256x256 icon and the scalable one only")
    install(FILES ${CMAKE_SOURCE_DIR}/icon.png DESTINATION share/icons/hicolor/256x256/apps
            RENAME marloft.png)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/app/www/logo.svg DESTINATION share/icons/hicolor/scalable/apps
          RENAME marloft.svg)
endif()

# ---- documentation: manual pages, copyright, changelog -----------------------------------------
# Debian wants them compressed with gzip -9n (no name or time inside, so the bytes repeat).
find_program(GZIP_EXECUTABLE gzip REQUIRED)
# SOURCE_DATE_EPOCH, when set, fixes the changelog's date (scripts/test-package.sh sets it to
# the last commit's).
string(TIMESTAMP MARLOFT_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VERSION ${PROJECT_VERSION})
configure_file(${pkg_src}/changelog.in ${pkg_out}/changelog @ONLY)
set(man_pages)
foreach(program IN LISTS programs)
  configure_file(${pkg_src}/${program}.1 ${pkg_out}/${program}.1 @ONLY)
  list(APPEND man_pages ${program}.1)
endforeach()
set(gz_files)
foreach(doc changelog ${man_pages})
  add_custom_command(OUTPUT ${pkg_out}/${doc}.gz
    COMMAND ${GZIP_EXECUTABLE} -9nf -k ${doc}
    DEPENDS ${pkg_out}/${doc}
    WORKING_DIRECTORY ${pkg_out}
    VERBATIM)
  list(APPEND gz_files ${pkg_out}/${doc}.gz)
endforeach()
add_custom_target(marloft_package_docs ALL DEPENDS ${gz_files})
foreach(page IN LISTS man_pages)
  install(FILES ${pkg_out}/${page}.gz DESTINATION share/man/man1)
endforeach()
install(FILES ${pkg_src}/copyright ${pkg_out}/changelog.gz DESTINATION share/doc/marloft)

# ---- the Debian package ----------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marloft)
set(CPACK_PACKAGE_VENDOR "Marloft")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut audio files into clips at pauses, by length or by transcription")
# Lines under 80 characters: the description is read in terminals (apt show).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Marloft cuts audio files into clips on your own machine: at the pauses of\n"
  "speech, into blocks of a fixed length, or by a transcription made by a\n"
  "remote speech-to-text service. Clips can be played, named and exported as\n"
  "MP3 or WAV files, one file each or joined, with an SRT subtitle file; a\n"
  "second tab makes subtitles only.\n"
  "\n"
  "Its window shows a page served by a service inside the same program, on\n"
  "127.0.0.1 only; marloft-server runs that service without a window, for a\n"
  "browser on the same machine, and marloft-cli cuts and subtitles batches of\n"
  "files from the command line. The audio work is done by ffmpeg.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MARLOFT_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the programs themselves; ffmpeg is run, not linked, so it is named, and
# so are Qt's Portuguese texts, which the window loads as a file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")
# Opening the export folder goes through the desktop's opener; the transcription key is kept by
# a Secret Service (a desktop session usually runs one already).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
if(TARGET marloft)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-translations-l10n")
  # On GNOME and the other GTK desktops Qt shows the desktop's own file choosers only through
  # this plugin (KDE brings its own); without it the window uses Qt's, in Portuguese all the same.
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", qt6-gtk-platformtheme")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
