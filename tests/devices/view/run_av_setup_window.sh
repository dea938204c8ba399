#!/bin/sh
# Runs the A/V set-up window check with a data folder of its own whose
# service address is a closed port (no network needed for the login view).

data=$(mktemp -d /tmp/palvo_avsetup_XXXXXX)
trap 'rm -rf "$data"' EXIT
mkdir -p "$data/tarevo/system"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[Service]\nHost=127.0.0.1:%s\n[Network]\nUPnP=0\nBindAddress=127.0.0.1\nLocalAddress=127.0.0.1\n' "$port" \
  > "$data/tarevo/system/settings.ini"
rc=0
XDG_DATA_HOME="$data" NO_AT_BRIDGE=1 "$@" || rc=$?
exit $rc
