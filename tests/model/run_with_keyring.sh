#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked keyring,
# in a throw-away home, so no user keyring is ever touched.
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c 'echo -n testpw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; PALVO_SECRET_TEST=1 "$@"' sh "$@"
