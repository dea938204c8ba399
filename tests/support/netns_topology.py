"""Two client namespaces and a service namespace joined by a router namespace
that drops a share of the UDP it forwards, for the real-program tests that
run through a lossy network. Root only (ip netns, nft)."""
import os
import shutil
import subprocess


def permitted():
    return bool(os.geteuid() == 0 and shutil.which("ip") and shutil.which("nft") and
                subprocess.call(["ip", "netns", "list"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0)


class Topology:
    """c1 10.77.1.2 - rt - c2 198.18.2.2 (and with `clients` 3, c3
    198.18.3.2), and the service at sv 198.18.0.2 behind the same router,
    which drops `loss_percent` of the UDP it forwards in each direction."""

    def __init__(self, loss_percent, clients=2):
        t = str(os.getpid() % 100000)
        self.c1, self.c2, self.sv, self.rt = ("pe%sc1" % t, "pe%sc2" % t, "pe%ssv" % t, "pe%srt" % t)
        self.clients = [self.c1, self.c2] + ["pe%sc%d" % (t, i + 1) for i in range(2, clients)]
        self.addresses = ["10.77.1.2", "198.18.2.2"] + ["198.18.%d.2" % (i + 1) for i in range(2, clients)]
        sh = ["set -e"]
        for n in self.clients + [self.sv, self.rt]:
            sh.append("ip netns add %s; ip -n %s link set lo up" % (n, n))
        links = [(self.c1, "w%sa" % t, "10.77.1.2/24", "w%sA" % t, "10.77.1.1/24", "10.77.1.1"),
                 (self.c2, "w%sb" % t, "198.18.2.2/24", "w%sB" % t, "198.18.2.1/24", "198.18.2.1"),
                 (self.sv, "w%ss" % t, "198.18.0.2/24", "w%sS" % t, "198.18.0.1/24", "198.18.0.1")]
        for i in range(2, clients):
            links.append((self.clients[i], "w%sc%d" % (t, i + 1), "198.18.%d.2/24" % (i + 1), "w%sC%d" % (t, i + 1),
                          "198.18.%d.1/24" % (i + 1), "198.18.%d.1" % (i + 1)))
        for host, hif, haddr, rif, raddr, gw in links:
            sh += ["ip link add %s type veth peer name %s" % (hif, rif),
                   "ip link set %s netns %s; ip link set %s netns %s" % (hif, host, rif, self.rt),
                   "ip -n %s addr add %s dev %s" % (host, haddr, hif),
                   "ip -n %s addr add %s dev %s" % (self.rt, raddr, rif),
                   "ip -n %s link set %s up; ip -n %s link set %s up" % (host, hif, self.rt, rif),
                   "ip -n %s route add default via %s" % (host, gw)]
        sh += ["ip netns exec %s sysctl -qw net.ipv4.ip_forward=1" % self.rt,
               "ip netns exec %s nft add table inet imp" % self.rt,
               "ip netns exec %s nft add chain inet imp filt '{ type filter hook forward priority 10; }'" % self.rt,
               "ip netns exec %s nft add rule inet imp filt meta l4proto udp numgen random mod 100 '<' %d drop"
               % (self.rt, loss_percent)]
        res = subprocess.run(["sh", "-c", "\n".join(sh)], capture_output=True, text=True)
        self.ok = res.returncode == 0
        self.log = res.stdout + res.stderr

    def exec(self, host):
        return ["ip", "netns", "exec", host]

    def close(self):
        for n in self.clients + [self.sv, self.rt]:
            subprocess.call(["ip", "netns", "del", n], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
