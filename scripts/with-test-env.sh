#!/usr/bin/env bash
# Runs a command inside the environment the tests need: a private D-Bus session with an
# unlocked gnome-keyring (the Secret Service for the key store) and a virtual X display.
# Usage: scripts/with-test-env.sh COMMAND [ARG...]
set -euo pipefail
if [ -z "${MARLOFT_TEST_ENV_INNER:-}" ]; then
  export MARLOFT_TEST_ENV_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi
# Inside the session bus: a throwaway keyring in a private folder, created and unlocked with a
# fixed test password. An empty password leaves no "login" collection, so every store fails.
# The runtime folder is private too: the daemon's control socket must not meet another run's.
export HOME_FOR_KEYRING=$(mktemp -d)
export XDG_DATA_HOME="$HOME_FOR_KEYRING/data"
export XDG_RUNTIME_DIR="$HOME_FOR_KEYRING/run"
mkdir -p "$XDG_DATA_HOME/keyrings" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'marloft-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
# The daemon detaches; ask the bus for its process id so that only this run's daemon is stopped.
keyring_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
  awk '{print $2}') || keyring_pid=""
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
[ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null
rm -rf "$HOME_FOR_KEYRING"
exit $status
