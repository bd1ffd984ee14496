#!/bin/sh
# Runs a command beside a keyring of its own: run it under dbus-run-session, so that the bus is
# private too. The keyring lives in a throwaway folder, unlocked with a fixed test password, and
# its daemon (which detaches) is stopped by its process id when the command ends or is stopped.
# Usage: dbus-run-session -- private-keyring.sh COMMAND [ARG...]
set -u
base=$(mktemp -d)
export XDG_DATA_HOME="$base/data" XDG_RUNTIME_DIR="$base/run"
mkdir -p "$XDG_DATA_HOME/keyrings" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'marloft-page-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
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
