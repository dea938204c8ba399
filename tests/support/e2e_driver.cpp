#include "tests/support/e2e_driver.h"

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

#include "net/engine.h"
#include "tests/support/window_shot.h"
#include "ui/base_html.h"

namespace e2e {

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

void Event(const std::string& text) {
    std::printf("event: %s\n", text.c_str());
    std::fflush(stdout);
}

std::string JsQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

void SaveWindowShot(ui::CPalvoBaseHtml* w, const char* path) {
    if (!path || !w || !w->GetGtkWindow()) return;
    GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(w->GetGtkWindow()));
    if (!pb) return;
    if (shot::SavePng(pb, path)) Event(std::string("screenshot ") + path);
    g_object_unref(pb);
}

int RunOnLoopback(app::StartupObserver& observer) {
    net::EngineSettings s = net::GetEngineSettings();
    s.bindAddress = "127.0.0.1";
    s.localAddressOverride = "127.0.0.1";
    s.upnpEnabled = false;
    net::SetEngineSettings(s);
    app::theApp.m_pObserver = &observer;
    app::theApp.InitInstance();
    return app::theApp.DisplayOpened() ? 0 : 1;
}

}  // namespace e2e
