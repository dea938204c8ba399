import socket
import time
import unittest

import push_server

LOOP = "127.0.0.1"


def wait_until(predicate, timeout=2.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


class PushServerTest(unittest.TestCase):
    def setUp(self):
        self.server = push_server.start(LOOP, 0)
        self.addCleanup(self.server.shutdown)

    def connect(self, registration=None):
        s = socket.create_connection((LOOP, self.server.port), timeout=2)
        self.addCleanup(s.close)
        if registration is not None:
            s.sendall(registration)
        return s

    def register(self, user_id):
        s = self.connect(b"%d@" % user_id)
        self.assertTrue(self.server.wait_registered(user_id, 2))
        return s

    def assertClosedByServer(self, s):
        self.assertEqual(s.recv(32), b"")

    def test_notice_reaches_every_connection_of_the_user(self):
        a1 = self.register(123456)
        a2 = self.register(123456)
        other = self.register(98765432101)
        self.server.notify(123456)
        self.assertEqual(a1.recv(32), b"N\0")
        self.assertEqual(a2.recv(32), b"N\0")
        self.server.notify(98765432101)
        self.assertEqual(other.recv(32), b"N\0", "the other user got only its own notice")

    def test_registration_split_over_two_writes(self):
        s = self.connect(b"1234")
        s.sendall(b"56@")
        self.assertTrue(self.server.wait_registered(123456, 2))
        self.server.notify(123456)
        self.assertEqual(s.recv(32), b"N\0")

    def test_bad_registrations_are_closed(self):
        for data in (b"12a4@", b"@", b"1" * 32, b"123@456"):
            with self.subTest(data):
                self.assertClosedByServer(self.connect(data))

    def test_unregistered_connection_gets_nothing(self):
        waiting = self.connect(b"123")
        s = self.register(123)
        self.server.notify(123)
        self.assertEqual(s.recv(32), b"N\0")
        waiting.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            waiting.recv(32)

    def test_notices_are_spaced_so_each_read_holds_one(self):
        s = self.register(42)
        self.server.notify(42)
        self.assertEqual(s.recv(32), b"N\0")
        start = time.monotonic()
        self.server.notify(42)
        self.server.notify(42)
        self.assertEqual(s.recv(32), b"N\0")
        self.assertGreaterEqual(time.monotonic() - start, push_server.NOTICE_GAP * 0.8)

    def test_reconnect_registers_again(self):
        s = self.register(7)
        s.close()
        self.assertTrue(wait_until(lambda: self.server.registered(7) == 0))
        s = self.register(7)
        self.server.notify(7)
        self.assertEqual(s.recv(32), b"N\0")


if __name__ == "__main__":
    unittest.main()
