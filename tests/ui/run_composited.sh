#!/bin/sh
# Runs the window tests once more on a display with a compositing manager,
# where windows are translucent and border windows show. Skips (77) when
# xcompmgr is not installed.
command -v xcompmgr >/dev/null 2>&1 || exit 77
exec xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  xcompmgr 2>/dev/null & comp=$!
  sleep 0.5
  "$0" --gtest_brief=1; rc=$?
  kill $comp
  exit $rc' "$1"
