"""What the conference tests and the conference benchmark share: a fixture
whose users are contacts of each other, each attender's settings, the
wind-down of the programs, recorders and sound servers, and the report of
every client's events."""
import json
import os
import tempfile

from e2e_common import ROOT, events_of


def fixture_with_contacts(user_ids, prefix="palvo-conf-fixture-"):
    """The service's fixture with the users of `user_ids` contacts of each
    other; the path of a temporary copy."""
    with open(os.path.join(ROOT, "tests/service/fixture.json")) as f:
        fx = json.load(f)
    ids = [int(u) for u in user_ids]
    for u in fx["users"]:
        if u["user_id"] in ids:
            have = {c if isinstance(c, int) else c["contact_id"] for c in u.get("contacts", [])}
            for other in ids:
                if other != u["user_id"] and other not in have:
                    u.setdefault("contacts", []).append(other)
    fd, path = tempfile.mkstemp(suffix=".json", prefix=prefix)
    with os.fdopen(fd, "w") as f:
        json.dump(fx, f)
    return path


def peers_of(user_ids, i):
    """Everyone but the i-th, in order (so the creator comes first)."""
    return ",".join(u for j, u in enumerate(user_ids) if j != i)


def attender_env(data, user, pwd, peers, tone, timeout_ms, pulse, **extra):
    """One attender's settings: its data folder, login, attenders, tone, time
    limit and private sound server, and `extra` beside them."""
    env = dict(os.environ, XDG_DATA_HOME=data, PALVO_E2E_USER=user, PALVO_E2E_PWD=pwd, PALVO_E2E_PEERS=peers,
               PALVO_E2E_TONE_HZ=str(tone), PALVO_E2E_TIMEOUT_MS=str(timeout_ms), **pulse.client_env())
    env.update(extra)
    return env


def stop_programs(procs):
    for p in procs:
        if p.poll() is None:
            p.kill()
            p.wait()


def stop_sound(recorders, pulses):
    for r in recorders:
        r.terminate()
        r.wait(10)
    for p in pulses:
        p.stop()


def events_report(outs, names):
    """Each client's events from its (stdout, stderr), and all of them as one
    text for a failure's message."""
    events = [events_of(o[0]) for o in outs]
    report = "".join("\n%s: %s" % (names[i], "\n   ".join(e)) for i, e in enumerate(events))
    return events, report


def first_line(test, events, prefix, report):
    """The first of `events` that starts with `prefix`; fails `test` without one."""
    lines = [x for x in events if x.startswith(prefix)]
    test.assertTrue(lines, prefix + report)
    return lines[0]
