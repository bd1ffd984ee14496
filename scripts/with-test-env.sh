#!/usr/bin/env bash
# Runs a command inside the environment the tests need: a private D-Bus session with an
# unlocked gnome-keyring (the Secret Service for the key store) and a virtual X display.
# Usage: scripts/with-test-env.sh COMMAND [ARG...]
set -euo pipefail
if [ -z "${MARLOFT_TEST_ENV_INNER:-}" ]; then
  export MARLOFT_TEST_ENV_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi
# Inside the session bus: the keyring runs with a known empty password, unlocked.
export HOME_FOR_KEYRING=$(mktemp -d)
export XDG_DATA_HOME="$HOME_FOR_KEYRING/data"
mkdir -p "$XDG_DATA_HOME/keyrings"
eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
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
"$@"
status=$?
kill "$xvfb_pid" 2>/dev/null
pkill -u "$(id -u)" -f "gnome-keyring-daemon.*--components=secrets" 2>/dev/null
rm -rf "$HOME_FOR_KEYRING"
exit $status
