#!/bin/sh
# Runs the window tests once more on a display with a compositing manager,
# where windows are translucent and border windows show. Skips (77) when
# xcompmgr is not installed.
command -v xcompmgr >/dev/null 2>&1 || exit 77
exec "$(dirname "$0")/../support/own_display.sh" sh -c '
  xcompmgr 2>/dev/null & comp=$!
  # The display is composited once the manager owns the _NET_WM_CM_S0 selection.
  python3 -c "
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary(\"libX11.so.6\")
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
atom = x.XInternAtom(d, b\"_NET_WM_CM_S0\", 0)
deadline = time.monotonic() + 20
while not x.XGetSelectionOwner(d, atom) and time.monotonic() < deadline:
    time.sleep(0.02)
sys.exit(0 if x.XGetSelectionOwner(d, atom) else 1)
" || { echo "xcompmgr did not take the display" >&2; kill $comp; exit 1; }
  "$0" --gtest_brief=1; rc=$?
  kill $comp
  exit $rc' "$1"
