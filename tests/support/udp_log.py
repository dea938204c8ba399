"""Writes one line per UDP datagram that reaches the loopback of the network
namespace it runs in: wall-clock milliseconds, source port, destination
port, first payload byte, payload length. The milliseconds are the kernel's
of the datagram's arrival, so a logger that falls behind on a busy machine
still places each datagram where it went; a large buffer keeps what comes
meanwhile. Root only (a packet socket). Runs until it is terminated or
`seconds` (second argument) have passed.

    ip netns exec NS python3 udp_log.py OUT [SECONDS]"""
import socket
import struct
import sys
import time

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
# Linux's socket options (the socket module names neither).
SO_TIMESTAMP = 29
SO_RCVBUFFORCE = 33


def main():
    out = open(sys.argv[1], "w", buffering=1)
    until = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 300)
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 64 << 20)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMP, 1)
    s.bind(("lo", 0))
    s.settimeout(0.5)
    print("ready", flush=True)
    while time.monotonic() < until:
        try:
            frame, ancillary, _, addr = s.recvmsg(65535, socket.CMSG_SPACE(16))
        except socket.timeout:
            continue
        stamp = time.time()
        for level, kind, data in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMP and len(data) >= 16:
                sec, usec = struct.unpack("qq", data[:16])
                stamp = sec + usec / 1e6
        # Loopback shows each datagram leaving and arriving: keep one.
        if addr[2] == PACKET_OUTGOING or len(frame) < 14 + 20 + 8:
            continue
        ip = frame[14:]
        if ip[0] >> 4 != 4 or ip[9] != 17:
            continue
        ihl = (ip[0] & 15) * 4
        sport, dport, length = struct.unpack("!HHH", ip[ihl:ihl + 6])
        payload = ip[ihl + 8:]
        out.write("%d %d %d %d %d\n" % (int(stamp * 1000), sport, dport, payload[0] if payload else -1,
                                        len(payload)))


if __name__ == "__main__":
    main()
