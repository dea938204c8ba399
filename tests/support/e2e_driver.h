#pragma once
// What the drivers of the real program under test share: their PALVO_*
// settings, the "event: ..." lines the Python side reads, pictures of a
// window, and a start-up on a loopback-only engine.
#include <string>

#include "app/palvo_app.h"

namespace ui {
class CPalvoBaseHtml;
}

namespace e2e {

// An environment variable, or null when unset or empty.
const char* Env(const char* name);

// One "event: <text>" line on stdout, flushed at once.
void Event(const std::string& text);

// A text as a single-quoted JavaScript string.
std::string JsQuote(const std::string& s);

// Keeps the window's own pixels (see window_shot.h) as a PNG at `path` and
// reports "screenshot <path>"; nothing when either is null.
void SaveWindowShot(ui::CPalvoBaseHtml* w, const char* path);

// Runs the program with `observer`, its engine bound to 127.0.0.1 and asking
// no router for a mapping; the exit code for main().
int RunOnLoopback(app::StartupObserver& observer);

}  // namespace e2e
