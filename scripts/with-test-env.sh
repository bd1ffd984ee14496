#!/usr/bin/env bash
# Runs a command inside the environment the tests need: a private D-Bus session with an
# unlocked throwaway keyring (scripts/private-keyring.sh) and a virtual X display.
# Usage: scripts/with-test-env.sh COMMAND [ARG...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${MARLOFT_TEST_ENV_INNER:-}" ]; then
  export MARLOFT_TEST_ENV_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi
# A virtual display for the window tests.
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
set +e
"$here/private-keyring.sh" "$@"
status=$?
kill "$xvfb_pid" 2>/dev/null
exit $status
