"""A display of a test's own (Xvfb, optionally with openbox), the program's
windows on it, and pictures of them.

    with XDisplay(wm=True) as d:
        proc = subprocess.Popen([...], env=d.env(...))
        win = d.wait_for_window(proc.pid, 271, 516, timeout=30)
        d.window_shot(win, "out.png")
"""
import os
import shutil
import subprocess
import tempfile
import time


class XDisplay:
    def __init__(self, wm=False, compositor=False, tray=False, size="1280x800x24"):
        self.wm = wm
        self.tray = tray
        self.compositor = compositor
        self.size = size
        self.procs = []
        self.name = None

    def __enter__(self):
        r, w = os.pipe()
        # No reset when the last client leaves: a client connecting in that
        # moment (a program starting while a probe of the test disconnects)
        # is dropped by the reset and cannot open the display.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", self.size, "-nolisten", "tcp",
                                 "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(xvfb)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise RuntimeError("Xvfb did not start")
                number += c
        self.name = ":" + number.decode().strip()
        if self.wm:
            self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            # openbox is ready once it names itself on the root window.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                out = self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
                if "window id" in out:
                    break
                time.sleep(0.05)
            else:
                raise RuntimeError("openbox did not start")
        if self.tray:
            # A tray host (XEmbed) for the program's status icon; it is up
            # once its panel window is there.
            self.procs.append(subprocess.Popen(["trayer"], env=self.env(), stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and not self.x("xdotool", "search", "--name", "^panel$").strip():
                time.sleep(0.05)
        if self.compositor:
            self.procs.append(subprocess.Popen(["xcompmgr"], env=self.env(), stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
            # The compositor has taken the screen once GDK calls it composited.
            probe = ("import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
                     "print(int(Gdk.Screen.get_default().is_composited()))")
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                if self.x("/usr/bin/python3", "-c", probe).strip() == "1":
                    break
                time.sleep(0.05)
            else:
                raise RuntimeError("xcompmgr did not take the screen")
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        return False

    def env(self, base=None, **extra):
        e = dict(base if base is not None else os.environ)
        e["DISPLAY"] = self.name
        e.pop("WAYLAND_DISPLAY", None)
        e.update({k: str(v) for k, v in extra.items()})
        return e

    def x(self, *cmd):
        """Runs an X client on this display; its output ("" when it failed)."""
        r = subprocess.run(list(cmd), env=self.env(), capture_output=True, text=True, timeout=30)
        return r.stdout if r.returncode == 0 else ""

    def windows_of(self, pid):
        """Viewable top-level windows of process `pid`: {id: (x, y, w, h)}."""
        found = {}
        for wid in self.x("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
            geo = self.geometry(wid)
            if geo:
                found[wid] = geo
        return found

    def geometry(self, wid):
        out = self.x("xwininfo", "-id", str(wid))
        vals = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height", "Map State"):
                if line.startswith(key + ":"):
                    vals[key] = line.split(":", 1)[1].strip()
        if vals.get("Map State") != "IsViewable":
            return None
        try:
            return (int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"]), int(vals["Width"]),
                    int(vals["Height"]))
        except KeyError:
            return None

    def wait_for_window(self, pid, w, h, timeout, alive=None):
        """The id of a viewable window of `pid` sized w x h, or None after
        `timeout` s (or once `alive()` turns false)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for wid, geo in self.windows_of(pid).items():
                if geo[2:] == (w, h):
                    return wid
            if alive is not None and not alive():
                return None
            time.sleep(0.1)
        return None

    def screen_shot(self, path, rect=None):
        """The screen as the person sees it (or the part `rect`=(x, y, w, h)) as a PNG."""
        cmd = ["import", "-window", "root"]
        if rect:
            x, y, w, h = rect
            cmd += ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
        r = subprocess.run(cmd + [path], env=self.env(), capture_output=True, timeout=30)
        return r.returncode == 0 and os.path.exists(path)

    def settled_shot(self, path, rect, timeout=10):
        """A picture of `rect` once two in a row agree (a fade or a first
        paint is over); the last one after `timeout` s regardless."""
        if not self.screen_shot(path, rect):
            return False
        again = path + ".again.png"
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                time.sleep(0.3)
                if not self.screen_shot(again, rect):
                    return False
                if image_difference(path, again) == 0:
                    return True
                os.replace(again, path)
            return True
        finally:
            if os.path.exists(again):
                os.remove(again)


def image_stats(path):
    """(number of distinct colours, mean) of a picture, by ImageMagick."""
    r = subprocess.run(["identify", "-format", "%k %[fx:mean]", path], capture_output=True, text=True, timeout=30)
    colours, mean = r.stdout.split()
    return int(colours), float(mean)


def image_difference(a, b, fuzz_percent=8):
    """The share (0..1) of pixels of two same-sized pictures that differ by
    more than `fuzz_percent` of the colour range."""
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "%d%%" % fuzz_percent, a, b, "null:"],
                       capture_output=True, text=True, timeout=30)
    count = float(r.stderr.split()[0]) if r.stderr.split() else float("inf")
    w, h = map(int, subprocess.run(["identify", "-format", "%w %h", a], capture_output=True, text=True,
                                   timeout=30).stdout.split())
    return count / float(w * h)


def have_x_tools():
    return all(shutil.which(t) for t in ("Xvfb", "xdotool", "xwininfo", "xprop", "import", "compare", "identify"))


def private_tmp(prefix):
    return tempfile.mkdtemp(prefix=prefix)
