"""The real program (app/palvo) behind a home router that offers UPnP
(miniupnpd in a router namespace of the test's own, NAT to the service's
side): the login maps the engine's port on the router before it completes,
and the exit takes the mapping away again.

  client 192.168.60.2 - router 192.168.60.1 / 198.18.1.1 (miniupnpd, NAT) - service 198.18.1.2

Root only (ip netns, nft, miniupnpd); skipped otherwise."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Program, until  # noqa: E402

A, A_PWD = "123456", "test123"

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"))


def permitted():
    return bool(os.geteuid() == 0 and shutil.which("ip") and shutil.which("nft") and shutil.which("miniupnpd"))


ROUTER_NFT = """table inet filter {
 chain forward { type filter hook forward priority 0; policy drop; ct state established,related accept; iifname "r0" oifname "r1" accept; jump miniupnpd; }
 chain miniupnpd { }
 chain prerouting { type nat hook prerouting priority -100; jump prerouting_miniupnpd; }
 chain postrouting { type nat hook postrouting priority 100; jump postrouting_miniupnpd; oifname "r1" masquerade; }
 chain prerouting_miniupnpd { }
 chain postrouting_miniupnpd { }
}
"""

# miniupnpd refuses to map behind a reserved WAN address unless a STUN
# answer tells it what the outside sees.
STUN = """import socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("198.18.1.2", 3478)); s.settimeout(300)
while True:
    d, (ip, p) = s.recvfrom(2048)
    if d[:2] != b"\\0\\1": continue
    a = struct.pack("!HHBBH", 0x20, 8, 0, 1, p ^ 0x2112) + bytes(x ^ y for x, y in zip(socket.inet_aton(ip), d[4:8]))
    s.sendto(struct.pack("!HH", 0x101, len(a)) + d[4:20] + a, (ip, p))
"""


class HomeRouter:
    """The three namespaces, the STUN answerer and miniupnpd; `leases()` are
    the mappings the router holds (its lease file)."""

    def __init__(self, test):
        t = str(os.getpid() % 100000)
        self.cl, self.rt, self.sv = "pm%scl" % t, "pm%srt" % t, "pm%ssv" % t
        self.dir = tempfile.mkdtemp(prefix="palvo-upnp-")
        self.procs = []
        test.addCleanup(self.close)
        sh = ["set -e"]
        for n in (self.cl, self.rt, self.sv):
            sh.append("ip netns add %s; ip -n %s link set lo up" % (n, n))
        sh += ["ip -n %s link add c0 type veth peer name r0 netns %s" % (self.cl, self.rt),
               "ip -n %s link add s0 type veth peer name r1 netns %s" % (self.sv, self.rt),
               "ip -n %s addr add 192.168.60.2/24 dev c0; ip -n %s addr add 192.168.60.1/24 dev r0" % (self.cl, self.rt),
               "ip -n %s addr add 198.18.1.1/24 dev r1; ip -n %s addr add 198.18.1.2/24 dev s0" % (self.rt, self.sv),
               "ip -n %s link set c0 up; ip -n %s link set r0 up; ip -n %s link set r1 up; ip -n %s link set s0 up"
               % (self.cl, self.rt, self.rt, self.sv),
               "ip -n %s route add default via 192.168.60.1" % self.cl,
               "ip netns exec %s sysctl -qw net.ipv4.ip_forward=1" % self.rt]
        res = subprocess.run(["sh", "-c", "\n".join(sh)], capture_output=True, text=True)
        test.assertEqual(res.returncode, 0, res.stdout + res.stderr)
        nft = os.path.join(self.dir, "router.nft")
        with open(nft, "w") as f:
            f.write(ROUTER_NFT)
        subprocess.run(self.exec(self.rt) + ["nft", "-f", nft], check=True)
        stun = os.path.join(self.dir, "stun.py")
        with open(stun, "w") as f:
            f.write(STUN)
        self.procs.append(subprocess.Popen(self.exec(self.sv) + [sys.executable, stun]))
        self.lease = os.path.join(self.dir, "upnp.leases")
        conf = os.path.join(self.dir, "miniupnpd.conf")
        with open(conf, "w") as f:
            f.write("ext_ifname=r1\nlistening_ip=r0\nhttp_port=5555\nipv6_disable=yes\nsecure_mode=yes\n"
                    "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\next_perform_stun=yes\next_stun_host=198.18.1.2\n"
                    "lease_file=%s\nallow 1024-65535 192.168.60.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n"
                    % self.lease)
        self.log = open(os.path.join(self.dir, "miniupnpd.log"), "w+")
        self.procs.append(subprocess.Popen(self.exec(self.rt) + ["miniupnpd", "-f", conf, "-P",
                                                                  os.path.join(self.dir, "m.pid"), "-d"],
                                           stdout=self.log, stderr=subprocess.STDOUT))

        def listening():
            out = subprocess.run(self.exec(self.rt) + ["ss", "-Hltn"], capture_output=True, text=True).stdout
            return ":5555 " in out
        until(listening, 30, "miniupnpd listening")

    @staticmethod
    def exec(ns):
        return ["ip", "netns", "exec", ns]

    def leases(self):
        """(protocol, external port, internal client, internal port, description) of each mapping."""
        if not os.path.exists(self.lease):
            return []
        out = []
        with open(self.lease) as f:
            for line in f:
                p = line.strip().split(":")
                if len(p) >= 6:
                    out.append((p[0], int(p[1]), p[2], int(p[3]), ":".join(p[5:])))
        return out

    def close(self):
        for p in self.procs:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.log.close()
        for n in (self.cl, self.rt, self.sv):
            subprocess.call(["ip", "netns", "del", n], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, True)


class MappingProgram(Program):
    """app/palvo whose settings let it ask the router for a mapping."""

    def start(self):
        self.data = tempfile.mkdtemp(prefix="palvo-%s-" % self.name)
        os.chmod(self.data, 0o700)
        system = os.path.join(self.data, "tarevo", "system")
        os.makedirs(system)
        with open(os.path.join(system, "settings.ini"), "w") as f:
            f.write("[Service]\nHost=%s\n[Network]\nUPnP=1\nBindAddress=%s\nLocalAddress=%s\n" %
                    (self.host, self.bind, self.bind))
        return self._launch()


@unittest.skipUnless(READY, "needs build/app/palvo, Xvfb and xdotool")
@unittest.skipUnless(permitted(), "needs root, ip netns, nft and miniupnpd")
class ProgramPortMapping(unittest.TestCase):
    def test_the_login_maps_the_port_and_the_exit_takes_the_mapping_away(self):
        router = HomeRouter(self)
        service, host = start_service("--host", "198.18.1.2", prefix=router.exec(router.sv))
        self.addCleanup(stop_service, service)
        p = MappingProgram("a", host, prefix=router.exec(router.cl), bind="192.168.60.2")
        self.addCleanup(p.stop)
        p.start()
        self.assertEqual(router.leases(), [])
        main = p.login(A, A_PWD)
        # The engine's start-up heard the router's list and made its mapping
        # before it let the login go on: there is no later moment to wait for.
        mapped = [m for m in router.leases() if m[4] == "tarevo"]
        self.assertEqual(len(mapped), 1, (router.leases(), p.errors()))
        proto, ext, client, port, _ = mapped[0]
        self.assertEqual((proto, client, ext), ("UDP", "192.168.60.2", port))
        # A port of the program's own choice, past the ones in the list.
        self.assertTrue(5000 <= port <= 10000, port)
        p.shot(main, "port_mapping_logged_in")
        p.stop()
        self.assertEqual([m for m in router.leases() if m[4] == "tarevo"], [])


if __name__ == "__main__":
    unittest.main()
