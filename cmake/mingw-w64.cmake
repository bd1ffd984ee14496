# CMake toolchain for building Marloft's non-window parts for 64-bit Windows on Debian, with
# Debian's MinGW-w64 (POSIX threads variant, which std::thread needs) and the packages that
# scripts/windows-deps.sh cross-builds into its cache. The programs and tests run under Wine.
#
#   scripts/windows-deps.sh
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DMARLOFT_BUILD_GUI=OFF
#
# The cache is $MARLOFT_WIN_CACHE, or ~/.cache/marloft-windows; it is read once at the first
# configure and kept in CMake's cache, so later runs do not depend on the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MARLOFT_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MARLOFT_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MARLOFT_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${MARLOFT_MINGW_HOST}-windres)

if(NOT MARLOFT_WIN_CACHE)
  if(DEFINED ENV{MARLOFT_WIN_CACHE})
    set(MARLOFT_WIN_CACHE "$ENV{MARLOFT_WIN_CACHE}")
  else()
    set(MARLOFT_WIN_CACHE "$ENV{HOME}/.cache/marloft-windows")
  endif()
endif()
# try_compile() projects read this file again in a fresh scope: hand them the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MARLOFT_WIN_CACHE)
if(NOT EXISTS "${MARLOFT_WIN_CACHE}/toolchain-paths.cmake")
  message(FATAL_ERROR "No Windows packages in ${MARLOFT_WIN_CACHE}: run scripts/windows-deps.sh")
endif()
include("${MARLOFT_WIN_CACHE}/toolchain-paths.cmake")
set(MARLOFT_WIN_CACHE "${MARLOFT_WIN_CACHE}" CACHE PATH "Cache of scripts/windows-deps.sh")

# Packages are looked for in MinGW's own tree and in the cache only; programs (pkg-config, node,
# python) are the build machine's. Boost and nlohmann/json come through a folder that holds just
# those two of the machine's headers: the rest of /usr/include is glibc's and must stay unseen.
set(CMAKE_FIND_ROOT_PATH
  /usr/${MARLOFT_MINGW_HOST}
  "${MARLOFT_WIN_CURL}"
  "${MARLOFT_WIN_GTEST}"
  "${MARLOFT_WIN_HEADERS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# FindBoost looks for a header-only Boost in the headers folder; the machine's BoostConfig.cmake
# would name /usr/include.
set(Boost_NO_BOOST_CMAKE ON)
# pkg-config is the machine's: let it see no .pc file at all, so that a Linux library (libsecret,
# glib) is never taken for a Windows one.
set(ENV{PKG_CONFIG_LIBDIR} "${MARLOFT_WIN_CACHE}/no-pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>, which C++20
# mode of GCC 12 no longer brings in through other headers.
set(CMAKE_CXX_FLAGS_INIT "-include utility")
# Link the C and C++ runtimes and winpthreads into each program, so that an .exe runs alone
# (under Wine or beside ffmpeg.exe in the application folder) without MinGW's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (gtest_discover_tests, add_test) run under Wine, in the cache's prefix, through
# a script that starts Wine's server apart from them (see there why).
get_filename_component(_marloft_repo "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/bin/env "MARLOFT_WIN_CACHE=${MARLOFT_WIN_CACHE}" "${_marloft_repo}/scripts/wine-run.sh")
