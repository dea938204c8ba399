#!/bin/sh
# files_bench through a router namespace that drops 1% of what it forwards
# and holds a queue of up to 20 ms (tbf; this kernel has no netem):
#   A 198.18.1.2 - rt - B 198.18.2.2, service at 198.18.0.2 behind rt.
# Root only. Usage: lossy_path.sh path/to/files_bench [MiB]
set -e
BENCH=$1; MIB=${2:-256}
T=$$
A=pf${T}a; B=pf${T}b; S=pf${T}s; R=pf${T}r
cleanup() { for n in $A $B $S $R; do ip netns del $n 2>/dev/null || true; done; }
trap cleanup EXIT
for n in $A $B $S $R; do ip netns add $n; ip -n $n link set lo up; done
link() {  # host if host-addr router-if router-addr
  ip link add $2 netns $1 type veth peer name $4 netns $R
  ip -n $1 addr add $3/24 dev $2; ip -n $1 link set $2 up
  ip -n $R addr add $5/24 dev $4; ip -n $R link set $4 up
  ip -n $1 route add default via ${5%/*}
}
link $A fa$T 198.18.1.2 ra$T 198.18.1.1
link $B fb$T 198.18.2.2 rb$T 198.18.2.1
link $S fs$T 198.18.0.2 rs$T 198.18.0.1
ip netns exec $R sysctl -qw net.ipv4.ip_forward=1
ip netns exec $R nft add table inet loss
ip netns exec $R nft add chain inet loss pfwd '{ type filter hook forward priority 0; }'
ip netns exec $R nft add rule inet loss pfwd numgen random mod 100 '<' 1 drop
for i in ra$T rb$T; do
  ip netns exec $R tc qdisc add dev $i root tbf rate 400mbit burst 64kb latency 20ms
done
PALVO_BENCH_PREFIX_SENDER="ip netns exec $A" PALVO_BENCH_PREFIX_RECEIVER="ip netns exec $B" \
PALVO_BENCH_PREFIX_SERVICE="ip netns exec $S" PALVO_BENCH_SERVICE_HOST=198.18.0.2 \
PALVO_BENCH_TCP_HOST=198.18.2.2 PALVO_BENCH_BIND_SENDER=198.18.1.2 PALVO_BENCH_BIND_RECEIVER=198.18.2.2 \
  "$BENCH" "$MIB"
