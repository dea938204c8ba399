"""A stranger that never subscribed to a user router tries to use it as a
relay: type-42 datagrams that name someone else as receiver, and type-42
"answers" that claim to come from the router's subscriber, each aimed at
addresses that never subscribed.

  open_relay_probe.py ROUTER_IP ROUTER_PORT SUBSCRIBER_ID TARGET_IP:PORT...

Prints the number of datagrams sent.
"""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))

import wire  # noqa: E402

TYPE_RELAYUSER = 42
TYPE_FILE = 3
TYPE_FILEACK = 131
ROUNDS = 20


def datagrams(subscriber, targets):
    for ip, port in targets:
        for sender, receiver, inner in (("424241", "424242", TYPE_FILE),      # for a stranger
                                        (subscriber, "424242", TYPE_FILEACK),  # "the subscriber's answer"
                                        (subscriber, "424242", TYPE_FILE)):
            h = wire.RelayHeader(TYPE_RELAYUSER, sender, receiver, ip, port, "198.18.4.2", 40000)
            body = bytearray(300)
            body[0] = inner
            yield h.pack() + bytes(body)


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    router = (argv[0], int(argv[1]))
    targets = [(t.rsplit(":", 1)[0], int(t.rsplit(":", 1)[1])) for t in argv[3:]]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", 0))
    sent = 0
    for _ in range(ROUNDS):
        for d in datagrams(argv[2], targets):
            s.sendto(d, router)
            sent += 1
        time.sleep(0.02)
    print(sent)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
