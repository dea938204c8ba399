#!/usr/bin/python3
"""Renders the main page in WebKitGTK and keeps screenshots of the login view
and the contact list in tests/artifacts/. Run under Xvfb:

    xvfb-run -a /usr/bin/python3 tests/pages/screenshot.py
"""
import json
import os
import re
import sys

import gi
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "tests", "artifacts")


def resources():
    text = open(os.path.join(ROOT, "pages", "CMakeLists.txt"), encoding="utf-8").read()
    table = {}
    for name, file in re.findall(r'^\s*"([^"=]+)=([^"]+)"', text, re.M):
        table[name] = "/usr/share/javascript/jquery/jquery.min.js" if file == "@JQUERY@" \
            else os.path.join(ROOT, "pages", file)
    return table


RES = resources()
MIME = {"css": "text/css", "js": "application/javascript", "png": "image/png", "html": "text/html",
        "jpeg": "image/jpeg", "gif": "image/gif"}


def on_scheme(req):
    name = req.get_path().lstrip("/")
    path = RES.get(name)
    if not path or not os.path.exists(path):
        req.finish_error(GLib.Error("no such resource"))
        return
    data = open(path, "rb").read()
    stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
    req.finish(stream, len(data), MIME.get(name.split("/")[0], "application/octet-stream"))


# window.external stand-in: records calls, answers the few the views need.
EXTERNAL = """
window.__calls = [];
window.external = new Proxy({ __native: true }, { get: function (t, n) {
  if (n in t) return t[n];
  return function () { window.__calls.push([n].concat([].slice.call(arguments))); return ''; };
}});
"""

STEPS = []


def texts():
    t = json.load(open(os.path.join(os.path.dirname(__file__), "fninit_texts.json"), encoding="utf-8"))
    users = json.dumps([{"user_id": 123456, "status": 0, "portraitfile": "", "md5edpassword": ""},
                        {"user_id": 8888888, "status": 2, "portraitfile": "", "md5edpassword": ""}])
    args = ["0", users, "http://127.0.0.1:18080/palvoquery", "127.0.0.1:18080"]
    args += [t[str(i)] for i in range(5, 280)]
    return args


CONTACTS = [
    ("小红", 0, "online_status_online"), ("Bob", 2, "online_status_busy"), ("alice", 3, "online_status_leave"),
    ("张伟", 0, "online_status_online"), ("李娜", 1, "online_status_offline"), ("王芳", 1, "online_status_offline"),
    ("12345678901", 1, "online_status_offline"),
]


def js_call(fn, *args):
    return "%s(%s);" % (fn, ",".join(json.dumps(a, ensure_ascii=False) for a in args))


def offscreen_view(width, height, external=EXTERNAL):
    """A web view on the palvo: pages with `external` as window.external, in an
    off-screen window of the given size."""
    ctx = WebKit2.WebContext.get_default()
    ctx.register_uri_scheme("palvo", on_scheme)
    sec = ctx.get_security_manager()
    sec.register_uri_scheme_as_local("palvo")
    sec.register_uri_scheme_as_cors_enabled("palvo")
    view = WebKit2.WebView.new_with_context(ctx)
    ucm = view.get_user_content_manager()
    ucm.add_script(WebKit2.UserScript.new(external, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
    win = Gtk.OffscreenWindow()
    win.set_default_size(width, height)
    win.add(view)
    win.show_all()
    return view, win


def play(view, win, url, steps):
    """Loads `url` and runs the (script, picture name) steps in turn: a named
    step keeps a picture in OUT once the page has painted, an unnamed one
    prints the script's result."""
    os.makedirs(OUT, exist_ok=True)

    def snap(name, then):
        pix = win.get_pixbuf()
        pix.savev(os.path.join(OUT, name), "png", [], [])
        print("wrote", os.path.join(OUT, name))
        then()

    def run(i):
        if i == len(steps):
            Gtk.main_quit()
            return
        script, name = steps[i]

        def after_js(v, res):
            r = v.run_javascript_finish(res)
            if name is None:
                print(r.get_js_value().to_string())
                run(i + 1)
                return
            win.queue_draw()
            GLib.timeout_add(1500, lambda: (snap(name, lambda: run(i + 1)), False)[1])
        view.run_javascript(script, None, after_js)

    def loaded(v, ev):
        if ev == WebKit2.LoadEvent.FINISHED:
            GLib.timeout_add(300, lambda: (run(0), False)[1])
    view.connect("load-changed", loaded)
    view.load_uri(url)
    GLib.timeout_add_seconds(30, lambda: sys.exit("timed out"))
    Gtk.main()


def main():
    view, win = offscreen_view(271, 516)

    items = [{"m_n64ContactID": 100000 + i, "m_strNickname": n, "m_bPortraitSetted": 0, "m_strPortraitFile": "",
              "online_status_class": c, "m_enumOnlineStatus": s, "m_bHideToPeer": int(i == 1),
              "m_bShowToPeer": 0, "m_bScreenToPeer": 0} for i, (n, s, c) in enumerate(CONTACTS)]
    steps = [
        (js_call("fnInit", *texts()), "main_login.png"),
        (js_call("fnLoginOK", "", "阿明", "今天也要开心", "", "", "", "", "", "", "", "2025", "123456", "1", "1",
                 "0", "", "3", "0", "累计在线 27.78 小时", "1", "-1") +
         js_call("fnSetOnlineStatus", "有空", "0") +
         js_call("fnShowContacts", json.dumps(items, ensure_ascii=False, indent=2), "0", "好友"),
         "main_contacts.png"),
        ("document.body.className + ' ' + JSON.stringify(window.__calls)", None),
    ]
    play(view, win, "palvo://app/html/104", steps)


if __name__ == "__main__":
    main()
