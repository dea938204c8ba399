#!/bin/sh
# With UPnP switched on but no router on the network, the start-up costs no
# more than its two UPnP waits (5 s each) on top of the probes.
# Usage: netns_no_gateway_test.sh <net_engine_cli> <source dir>
set -u
cli=$1; src=$2
[ "$(id -u)" = 0 ] && command -v ip >/dev/null || exit 77
ns=pvn$$
tmp=$(mktemp -d)
cleanup() {
    [ -f "$tmp/service.pid" ] && kill "$(cat "$tmp/service.pid")" 2>/dev/null
    ip netns del $ns 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
ip netns add $ns 2>/dev/null || exit 77
ip -n $ns link set lo up
ip -n $ns link add d0 type veth peer name d1
ip -n $ns addr add 10.77.0.2/24 dev d0
ip -n $ns link set d0 up
ip -n $ns link set d1 up
ip -n $ns route add default via 10.77.0.1   # a gateway that nobody answers for
ip netns exec $ns python3 "$src/tests/service/palvo_service.py" --control off \
    > "$tmp/service.out" 2>&1 & echo $! > "$tmp/service.pid"
# A loaded machine starts the service slowly: wait for it, not for a fixed time.
for i in $(seq 300); do grep -q ready "$tmp/service.out" && break; sleep 0.1; done
grep -q ready "$tmp/service.out" || { echo "service not ready"; cat "$tmp/service.out"; exit 1; }
ip netns exec $ns "$cli" --ps 127.0.0.1:17001,127.0.0.1:17002 --hs 127.0.0.1:17011 \
    --ms 127.0.0.1:17021 --rs 127.0.0.1:17031 --upnp 1 > "$tmp/cli.out" 2>&1
rc=$?
cat "$tmp/cli.out"
[ $rc = 0 ] || exit 1
ms=$(sed -n 's/.*ms=\([0-9]*\).*/\1/p' "$tmp/cli.out")
echo "start-up took ${ms} ms"
grep -q "mapped=0" "$tmp/cli.out" && [ "$ms" -le 11000 ]
