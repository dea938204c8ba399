#!/bin/sh
# Runs a command inside a private D-Bus session with its own unlocked keyring,
# in a throw-away home, so no user keyring is ever touched.
set -e
home=$(mktemp -d)
# A keyring daemon the bus started on its own (the test asked for the secrets
# service before the unlocked one had taken its name) outlives the session
# and holds the test's output open, so the run never ends: every process of
# this home goes with it.
cleanup() {
  for p in /proc/[0-9]*; do
    [ "${p#/proc/}" = "$$" ] && continue
    if tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "HOME=$home"; then kill "${p#/proc/}" 2>/dev/null || true; fi
  done
  rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The command starts once the unlocked daemon owns the secrets service's name,
# so the bus has no reason to start a second, locked one.
dbus-run-session -- sh -c 'echo -n testpw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  gdbus wait --session --timeout 60 org.freedesktop.secrets || true
  PALVO_SECRET_TEST=1 "$@"' sh "$@"
