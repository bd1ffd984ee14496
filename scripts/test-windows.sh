#!/usr/bin/env bash
# Builds Marloft's non-window parts for 64-bit Windows with Debian's MinGW-w64 and runs their
# tests under Wine: the unit tests, the HTTP tests against the service (in the test programs
# and as marloft-server.exe) with the Windows ffmpeg.exe, and the key store through Wine's
# Credential Manager. The window (Qt WebEngine) needs MSVC and is not built here.
#
# Usage: scripts/test-windows.sh [CTEST ARGS...]     e.g. -R Launcher, -L http
#   MARLOFT_WIN_BUILD   build folder (default build-windows)
#   MARLOFT_WIN_CACHE   cache of Windows packages (default ~/.cache/marloft-windows)
#
# Everything cross-built from Debian's sources (curl, GoogleTest, ffmpeg.exe) and the Wine prefix
# live in the cache, made by scripts/windows-deps.sh on the first run only (it installs Debian's
# MinGW-w64 and Wine with apt); later runs cost only the project's own build and tests.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${MARLOFT_WIN_BUILD:-build-windows}
jobs=${MARLOFT_JOBS:-2}

scripts/windows-deps.sh

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
nice -n 10 cmake --no-warn-unused-cli -S . -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DMARLOFT_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
nice -n 10 cmake --build "$dir" --parallel "$jobs"

# Wine's server stays a minute after the last program (scripts/wine-run.sh), and its services
# may keep a core busy for longer: it is stopped when the run ends, so that whatever runs next
# (a benchmark above all) has the machine to itself.
stop_wine() {
  (
    # shellcheck source=/dev/null
    . "${MARLOFT_WIN_CACHE:-$HOME/.cache/marloft-windows}/env.sh"
    /usr/lib/wine/wineserver -k
  ) >/dev/null 2>&1 || true
}
trap stop_wine EXIT

# Every test program starts under Wine through scripts/wine-run.sh (the toolchain's emulator).
nice -n 10 ctest --test-dir "$dir" --parallel "$jobs" --output-on-failure --timeout 900 "$@"
