"""A stranger's application shows the applicant's face, two real programs
(app/palvo as the README starts it) each on its own display.

阿明 sets a red portrait, finds Carol (a stranger to him, who wants to be
asked) by her number and asks to add her. His program sends his picture
with the application; Carol's notifier of the application shows it in red,
though he is nobody she knows and the service was never asked for it.
Pictures of both go to the artifacts."""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from crowd_programs import A, A_PWD, C, C_PWD, READY  # noqa: E402
from e2e_common import ROOT, start_service, stop_service  # noqa: E402
from palvo_control import Program, until  # noqa: E402
from portrait_pictures import image_colour, set_own_portrait  # noqa: E402

RED = (220, 30, 30)
NOTIFIER = "#msg_notifiers .msg_notifier[contact_id='%s']" % A


@unittest.skipUnless(READY, "needs the program, Xvfb and xdotool")
class ProgramStrangerPortrait(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="palvo-stranger-portrait-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(os.path.join(ROOT, "tests/service/fixture.json"), encoding="utf-8") as f:
            fixture = json.load(f)
        for u in fixture["users"]:
            if str(u["user_id"]) == C:
                u["privacy_addascontact_type"] = 1
        path = os.path.join(self.dir, "fixture.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(fixture, f, ensure_ascii=False)
        self.files = os.path.join(self.dir, "files")
        self.service, self.host = start_service("--fixture", path, "--file-root", self.files)
        self.addCleanup(stop_service, self.service)

    def program(self, name):
        p = Program(name, self.host)
        self.addCleanup(p.stop)
        return p.start()

    def test_the_application_shows_the_applicants_portrait(self):
        a = self.program("a")
        am = a.login(A, A_PWD)
        # His new picture, chosen in the base information: kept as his own
        # portrait once the service holds it.
        set_own_portrait(a, am, A, os.path.join(self.dir, "red.png"), RED, self.files)

        c = self.program("c")
        cm = c.login(C, C_PWD)

        # 联系人 from the search menu, Carol by her number, then 添加.
        a.choose(am, "#sf_search", "c")
        a.wait(am, "$('#dlg_search').length == 1", 20)
        a.click(am, "#cond_others")
        a.fill(am, "#number", C)
        a.click(am, "#sc_action_action")
        a.wait(am, "$('.sr_item .sr_add').length == 1", 30)
        a.click(am, ".sr_item .sr_add")
        a.wait(am, "$('#global_err').text() == '消息已发送'", 60)
        a.shot(am, "stranger_portrait_applicant")

        c.wait(cm, "$(%s).length == 1" % json.dumps(NOTIFIER), 60)
        self.assertEqual(c.eval(cm, "$(%s).attr('msg_type')" % json.dumps(NOTIFIER)), "13")
        seen = []

        def shows():
            seen.append(image_colour(c, cm, NOTIFIER + " .notifier_portrait", "stranger_portrait_notifier"))
            return seen[-1] is not None and all(abs(x - y) <= 40 for x, y in zip(seen[-1], RED))
        try:
            until(shows, 30, "阿明's red portrait in Carol's notifier", 0.5)
        except AssertionError:
            raise AssertionError("the notifier showed %s, not 阿明's red portrait (src %s)\n%s" % (
                seen[-1:], c.eval(cm, "$(%s).attr('src')" % json.dumps(NOTIFIER + " .notifier_portrait")),
                c.errors()))


if __name__ == "__main__":
    unittest.main()
