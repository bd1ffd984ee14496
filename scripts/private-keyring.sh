#!/bin/sh
# Runs a command beside a throwaway keyring of its own: the Secret Service for the key store,
# created in a private folder and unlocked with a fixed test password (an empty password would
# leave no "login" collection, so every store would fail). Run it under dbus-run-session, so
# that the bus is private too. The runtime folder is private as well: the daemon's control
# socket must not meet another run's. The daemon detaches; it is stopped by its process id
# when the command ends or is stopped. Used by scripts/with-test-env.sh and the page tests.
# Usage: dbus-run-session -- private-keyring.sh COMMAND [ARG...]
set -u
base=$(mktemp -d)
export XDG_DATA_HOME="$base/data" XDG_RUNTIME_DIR="$base/run"
mkdir -p "$XDG_DATA_HOME/keyrings" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'marloft-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
keyring_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
  awk '{print $2}')
"$@" &
child=$!
cleanup() {
  kill "$child" 2>/dev/null
  wait "$child" 2>/dev/null
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null
  rm -rf "$base"
}
trap 'cleanup; exit 143' TERM INT
wait "$child"
status=$?
cleanup
exit $status
