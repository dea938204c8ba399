"""User routers on the real program, on two private hosts.

B leases routers for a stream with an empty pool: its engine asks the main
window, the page fetches the list from the web service, and the pool then
holds A (logged in, online, on another host) at the address A's page gave
at login. B subscribes to A, and A's program takes B as its subscriber.
"""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from conn_e2e_test import (A, A_PWD, ARTIFACTS, B, B_PWD, BINARY, Client, Hosts,  # noqa: E402
                           netns_permitted, start_service)


@unittest.skipUnless(BINARY, "needs the program")
class UserRoutersNetnsTest(unittest.TestCase):
    def test_the_page_fills_the_pool_from_the_web_service_and_the_router_takes_the_subscriber(self):
        if not netns_permitted():
            self.skipTest("needs root and ip netns")
        hosts = Hosts()
        clients = []
        service = None
        flags = tempfile.mkdtemp(prefix="palvo_routers_e2e_")
        go, hold = os.path.join(flags, "a-in"), os.path.join(flags, "done")
        a_events = b_events = []
        try:
            self.assertTrue(hosts.ok)
            service, web, _ = start_service(hosts.exec_in("sv"), "198.18.0.2")
            os.makedirs(ARTIFACTS, exist_ok=True)
            a = Client("a", {"HOST": web, "PALVO_E2E_USER": str(A), "PALVO_E2E_PWD": A_PWD,
                             "PALVO_E2E_PEER": str(B), "PALVO_E2E_ROUTERS": "serve",
                             "BIND": "10.77.1.2", "PALVO_E2E_HOLD_FILE": hold,
                             "PALVO_E2E_TIMEOUT_MS": "150000",
                             "PALVO_E2E_SHOT": os.path.join(ARTIFACTS, "routers_router_main.png")},
                       hosts.exec_in("c1"))
            clients.append(a)
            line = a.wait_for("logged-in port=", 90)
            self.assertIsNotNone(line, a.all)
            a_port = int(line.split("=")[1])
            b = Client("b", {"HOST": web, "PALVO_E2E_USER": str(B), "PALVO_E2E_PWD": B_PWD,
                             "PALVO_E2E_PEER": str(A), "PALVO_E2E_ROUTERS": "lease",
                             "BIND": "198.18.2.2", "PALVO_E2E_GO_FILE": go,
                             "PALVO_E2E_HOLD_FILE": hold, "PALVO_E2E_TIMEOUT_MS": "150000",
                             "PALVO_E2E_SHOT": os.path.join(ARTIFACTS, "routers_subscriber_main.png")},
                       hosts.exec_in("c2"))
            clients.append(b)
            self.assertIsNotNone(b.wait_for("logged-in port=", 90), b.all)
            open(go, "w").close()
            pool = b.wait_for("routers ", 60)
            subscribed = a.wait_for("ur-subscriber ", 60)
            open(hold, "w").close()
            a_events = a.finish(60)
            b_events = b.finish(60)
        finally:
            for c in clients:
                c.kill()
            if service is not None:
                service.terminate()
                service.wait(10)
            hosts.close()
            shutil.rmtree(flags, True)
        print("A:", a_events, "\nB:", b_events, flush=True)
        # A has no NAT in front of it: the servers see its own address and port.
        self.assertEqual(pool, "routers 10.77.1.2:%d" % a_port, b_events)
        self.assertEqual(subscribed, "ur-subscriber %d" % B, a_events)


if __name__ == "__main__":
    unittest.main()
