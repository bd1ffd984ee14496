#!/usr/bin/env bash
# Runs one Windows program under Wine, in the prefix that scripts/windows-deps.sh made; the
# MinGW toolchain (cmake/mingw-w64.cmake) runs every test program through it.
#
# Usage: scripts/wine-run.sh PROGRAM.exe [ARGS...]   (standard input: none)
#
# Wine's server and its service processes (winedevice, ...) are started by whichever program
# needs them first, and they inherit that program's standard output and error. A test runner
# reading those streams (ctest, gtest discovery) then waits until the services exit, seconds
# after the last program or, with a lingering server, much longer. So the server is started
# here on its own first, with its streams on /dev/null, and kept for a minute after the last
# program: a run of many short test programs also saves Wine's start-up for each of them.
set -euo pipefail
cache=${MARLOFT_WIN_CACHE:-$HOME/.cache/marloft-windows}
if [ ! -f "$cache/env.sh" ]; then
  echo "wine-run: no Wine prefix in $cache: run scripts/windows-deps.sh" >&2
  exit 127
fi
# shellcheck source=/dev/null
. "$cache/env.sh"
wineserver=/usr/lib/wine/wineserver

(
  # One starter at a time (parallel tests); the others find the server running.
  flock 9
  # Neither may keep the lock's descriptor: the server outlives this script.
  if "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    "$MARLOFT_WIN_WINE" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX/.marloft-start.lock"

# The Windows ffmpeg.exe and ffprobe.exe along the search path, as Debian's ffmpeg is for the
# Linux tests; the prefix is this cache's own, so the key store tests may clear its entry.
export WINEPATH="Z:${MARLOFT_WIN_FFMPEG_BIN//\//\\}"
export MARLOFT_TEST_ENV_INNER=1

# A program that starts a console child (CREATE_NO_WINDOW) makes Wine start a conhost.exe for
# it, which takes the program's standard streams and may outlive it by minutes. A test runner
# reading those streams would wait for it, so the program writes to files here, which are
# copied out once it has ended.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
"$MARLOFT_WIN_WINE" "$@" </dev/null >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
