#!/bin/sh
# The engine behind a home-router namespace maps its port by UPnP
# (miniupnpd), and a datagram sent from the far side of the NAT to the
# mapped port reaches it. Every address lies in namespaces made here.
# Usage: netns_upnp_nat_test.sh <net_engine_cli> <source dir>
set -u
cli=$1; src=$2
[ "$(id -u)" = 0 ] && command -v ip >/dev/null && command -v miniupnpd >/dev/null \
    && command -v nft >/dev/null || exit 77
s=$$; cl=pvc$s; rt=pvr$s; sv=pvs$s
tmp=$(mktemp -d)
cleanup() {
    for p in $(cat "$tmp"/*.pid 2>/dev/null); do kill "$p" 2>/dev/null; done
    for n in $cl $rt $sv; do ip netns del $n 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT
ip netns add $cl 2>/dev/null || exit 77
ip netns add $rt; ip netns add $sv
for n in $cl $rt $sv; do ip -n $n link set lo up; done
ip -n $cl link add c0 type veth peer name r0 netns $rt
ip -n $sv link add s0 type veth peer name r1 netns $rt
ip -n $cl addr add 192.168.60.2/24 dev c0; ip -n $rt addr add 192.168.60.1/24 dev r0
ip -n $rt addr add 198.18.1.1/24 dev r1; ip -n $sv addr add 198.18.1.2/24 dev s0
ip -n $cl link set c0 up; ip -n $rt link set r0 up; ip -n $rt link set r1 up; ip -n $sv link set s0 up
ip -n $cl route add default via 192.168.60.1
ip netns exec $rt sysctl -qw net.ipv4.ip_forward=1
cat > "$tmp/router.nft" <<'NFT'
table inet filter {
 chain forward { type filter hook forward priority 0; policy drop; ct state established,related accept; iifname "r0" oifname "r1" accept; jump miniupnpd; }
 chain miniupnpd { }
 chain prerouting { type nat hook prerouting priority -100; jump prerouting_miniupnpd; }
 chain postrouting { type nat hook postrouting priority 100; jump postrouting_miniupnpd; oifname "r1" masquerade; }
 chain prerouting_miniupnpd { }
 chain postrouting_miniupnpd { }
}
NFT
ip netns exec $rt nft -f "$tmp/router.nft" || exit 77
# A STUN answerer lets miniupnpd map although its WAN address is reserved.
cat > "$tmp/stun.py" <<'PY'
import socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("198.18.1.2", 3478)); s.settimeout(120)
while True:
    d, (ip, p) = s.recvfrom(2048)
    if d[:2] != b"\0\1": continue
    a = struct.pack("!HHBBH", 0x20, 8, 0, 1, p ^ 0x2112) + bytes(x ^ y for x, y in zip(socket.inet_aton(ip), d[4:8]))
    s.sendto(struct.pack("!HH", 0x101, len(a)) + d[4:20] + a, (ip, p))
PY
ip netns exec $sv python3 "$tmp/stun.py" & echo $! > "$tmp/stun.pid"
ip netns exec $sv python3 "$src/tests/service/palvo_service.py" --host 198.18.1.2 \
    --ps 17001,17002 --hs 17011 --ms 17021 --rs 17031 --web 18080 --files 18081 --push 10500 \
    --control off > "$tmp/service.out" 2>&1 & echo $! > "$tmp/service.pid"
# A loaded machine starts the service slowly: wait for it, not for a fixed time.
for i in $(seq 300); do grep -q ready "$tmp/service.out" && break; sleep 0.1; done
grep -q ready "$tmp/service.out" || { echo "service not ready"; cat "$tmp/service.out"; exit 1; }
cat > "$tmp/miniupnpd.conf" <<CONF
ext_ifname=r1
listening_ip=r0
http_port=5555
ipv6_disable=yes
secure_mode=yes
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
ext_perform_stun=yes
ext_stun_host=198.18.1.2
lease_file=$tmp/upnp.leases
allow 1024-65535 192.168.60.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
ip netns exec $rt miniupnpd -f "$tmp/miniupnpd.conf" -P "$tmp/m.pid" -d 2>"$tmp/mupd.log" & echo $! > "$tmp/mupd.pid"
# The engine looks for the gateway once: it must be listening by then.
for i in $(seq 100); do ip netns exec $rt ss -ltn | grep -q ":5555 " && break; sleep 0.1; done

ip netns exec $cl "$cli" --ps 198.18.1.2:17001,198.18.1.2:17002 --hs 198.18.1.2:17011 \
    --ms 198.18.1.2:17021 --rs 198.18.1.2:17031 --upnp 1 --wait-heartbeat 60 > "$tmp/cli.out" 2>&1 &
cli_pid=$!
for i in $(seq 300); do grep -q READY "$tmp/cli.out" && break; kill -0 $cli_pid 2>/dev/null || break; sleep 0.1; done
cat "$tmp/cli.out"
line=$(grep READY "$tmp/cli.out") || { echo "engine not ready"; kill $cli_pid 2>/dev/null; exit 1; }
port=$(echo "$line" | sed 's/.*local=\([0-9]*\).*/\1/')
echo "$line" | grep -q "mapped=1" || { echo "no mapping"; cat "$tmp/mupd.log"; kill $cli_pid; exit 1; }
# From a socket the engine never talked to, to the router's WAN side.
ip netns exec $sv python3 -c "
import socket, struct
d = bytes([9]) + bytes(7) + struct.pack('<q', 31337) + bytes(304)
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(d, ('198.18.1.1', $port))"
wait $cli_pid; rc=$?
cat "$tmp/cli.out"
[ $rc = 0 ] && grep -q "HEARTBEAT id=31337" "$tmp/cli.out"
