"""What the crowd tests on three real programs share: the fixture's users
and crowd (with Carol in it where a test asks), and opening the crowd's
window as a person does."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from e2e_common import ROOT, start_service, stop_service  # noqa: E402
from palvo_control import PROGRAM, Program  # noqa: E402

# The owner of the fixture's crowd 测试群, a member (the owner's contact) and a stranger to both.
A, A_PWD = "123456", "test123"
B, B_PWD = "8888888", "test456"
C, C_PWD = "20240001", "carolpw"
CROWD = "900001"
CROWD_ITEM = "#desktop_list .crowd_item[crowd_id='%s']" % CROWD

READY = bool(os.path.exists(PROGRAM) and shutil.which("Xvfb") and shutil.which("xdotool"))


def service_with(test, change):
    """A test service of the test's own on a copy of the service's fixture
    that `change` (given the fixture's object) altered; its host."""
    with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
        fixture = json.load(f)
    change(fixture)
    fd, path = tempfile.mkstemp(suffix=".json", prefix="palvo-crowd-fixture-")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(fixture, f, ensure_ascii=False)
    test.addCleanup(os.remove, path)
    service, host = start_service("--fixture", path)
    test.addCleanup(stop_service, service)
    return host


def carol_in_the_crowd(fixture):
    """Carol a member of the crowd 测试群."""
    for c in fixture["crowds"]:
        if str(c["crowd_id"]) == CROWD:
            c["members"][C] = ""


def member_row(member):
    return "#crowd_members .crowd_member[member_id='%s']" % member


def open_crowd(prog, menu_key):
    """The crowd list from the contacts menu (我创建的群 "c", 我加入的群 "a"),
    then the crowd by a double click; its window, its page ready."""
    main = prog.window("main")
    prog.choose(main, "#sf_contacts", menu_key)
    prog.wait(main, "$(%s).length > 0" % json.dumps(CROWD_ITEM), 30)
    prog.click(main, CROWD_ITEM, double=True)
    crowd = prog.window("crowd", CROWD)
    prog.wait(crowd, "typeof g_bPageInited != 'undefined' && g_bPageInited", 20)
    return crowd


def service_with_carol(test):
    """A test service of its own whose fixture has Carol in the crowd too;
    its host. Ends with the test."""
    return service_with(test, carol_in_the_crowd)


class CrowdProgramsTest(unittest.TestCase):
    """A test service of its own, and programs that end with the test."""

    def setUp(self):
        self.service, self.host = start_service()
        self.addCleanup(stop_service, self.service)

    def program(self, name):
        p = Program(name, self.host)
        self.addCleanup(p.stop)
        return p.start()
