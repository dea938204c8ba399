"""Time from the send click on client A to the text shown in B's chat
window, on loopback through the local test service, next to the engine's
bare message round trip (a 64-byte message to its final acknowledgement)
measured in the same run. Both clients run under X on one machine, so their
clocks agree. Usage: python3 bench/chat/chat_latency_bench.py BUILD_DIR [TEXTS]"""
import json
import os
import shutil
import statistics
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(ROOT, "tests/chat/e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests/support"))
import e2e_common  # noqa: E402


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    texts = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    os.environ["PALVO_CHAT_E2E_BINARY"] = os.path.join(build, "tests/chat/chat_e2e")
    import chat_e2e_test as e2e
    service, web = e2e_common.start_service()
    meet = tempfile.mkdtemp(prefix="palvo_meet_")
    try:
        a, b = e2e.start_pair(web, meet, timed=texts)
        (rc_a, ev_a, _), (rc_b, ev_b, _) = e2e.collect(a), e2e.collect(b)
    finally:
        e2e_common.stop_service(service)
        shutil.rmtree(meet, True)
    clicks = {}
    for e in ev_a:
        if e.startswith("timed-click "):
            i, t = e[len("timed-click "):].split(" t=")
            clicks[i] = int(t)
    shown = {}
    arr = next((e for e in ev_b if e.startswith("arrivals ")), "arrivals []")
    for i, t in json.loads(arr[len("arrivals "):]):
        shown.setdefault(i, int(t))
    lat = [shown[i] - clicks[i] for i in clicks if i in shown]
    rts = [int(e.split("ms=")[1]) for e in ev_a if e.startswith("engine-rt ms=")]
    print("texts sent %d, shown on B %d, exit codes %s/%s" % (len(clicks), len(lat), rc_a, rc_b))
    if lat:
        print("send click on A -> shown on B (ms): median %.0f  min %d  max %d" %
              (statistics.median(lat), min(lat), max(lat)))
    if rts:
        print("engine round trip, 64-byte message to final ack (ms): median %.0f  min %d  max %d" %
              (statistics.median(rts), min(rts), max(rts)))


if __name__ == "__main__":
    main()
