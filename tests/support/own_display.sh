#!/bin/sh
# own_display.sh COMMAND [ARGS...]: runs a window test on an X display of its
# own, with fresh data, config and runtime folders, so that any number
# of window tests run side by side. Xvfb picks a free display number itself
# (-displayfd), which two tests starting at once cannot both get, unlike the
# guess of `xvfb-run -a`. Listing the tests of a
# gtest binary needs none of it.
case " $* " in
*" --gtest_list_tests "*) exec "$@" ;;
esac

tmp=$(mktemp -d /tmp/palvo_test_XXXXXX) || exit 1
xvfb=""
child=""
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkfifo "$tmp/displayfd"
# -noreset: a program connecting just as the last other client leaves would
# be dropped by the server's reset and could not open the display.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$tmp/displayfd" >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
# The number comes once the server takes connections; end of file if it failed.
read -r number <"$tmp/displayfd"
if [ -z "$number" ]; then
  echo "own_display: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$number"
mkdir -p "$tmp/data" "$tmp/config" "$tmp/run"
chmod 700 "$tmp/run"
# The caches (fonts, GStreamer's plug-in registry) are shared: they are safe
# to share, and building them afresh would cost every test seconds.
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
# Temporary files too: cases of one test binary run side by side, and a fixed
# name under /tmp (gtest's TempDir) would be shared and swept by another case.
export TMPDIR="$tmp" TEST_TMPDIR="$tmp"
# No sound server is started behind a test's back; tests that play or record
# start a private one and point PULSE_SERVER at it.
export PULSE_CLIENTCONFIG="$tmp/pulse-client.conf"
echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
# Not the caller's session bus: a test that needs one starts its own
# (dbus-run-session), as the tray, session and start-up tests do. A bus for
# every test would start the keyring's secret service, on which a login waits
# for minutes when the keyring cannot be unlocked. Unset, GLib would start
# one anyway on the display (dbus-launch --autolaunch) in a session of its
# own that outlives the test, with an accessibility bus beside it: an address
# where no bus listens keeps every program of the test off any bus.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/run/no-session-bus"
# Without a bus GTK's accessibility bridge waits for one at every window.
export NO_AT_BRIDGE=1

"$@" &
child=$!
wait "$child"
rc=$?
child=""
exit $rc
