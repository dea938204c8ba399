#pragma once
// Helpers for window tests: run the main loop until a condition holds, and
// a page window on a test page with its own external object.

#include <functional>
#include <memory>
#include <string>

#include "ui/base_html.h"
#include "ui/external_object.h"

namespace uitest {

// Runs the main loop until `done` is true or `timeout_ms` passed. The
// deadline only ends a wait that went wrong: on a loaded machine a page alone
// may take tens of seconds to come up.
bool RunUntil(const std::function<bool()>& done, int timeout_ms = 60000);
// Runs the main loop for `ms` milliseconds.
void RunFor(int ms);

// Real pointer input through the XTEST extension (screen coordinates).
void FakePointerMove(int x, int y);
void FakeLeftButton(bool down);
void FakeButton(unsigned int button, bool down);
// A key press and release; `ctrl` holds Control around it. `keysym` is an X keysym.
void FakeKey(unsigned long keysym, bool ctrl = false);

// A page window on palvo://app/test/<page> whose page gets `ext`.
class TestWindow : public ui::CPalvoBaseHtml {
public:
    TestWindow(const std::string& page, ui::CImpIDispatch* ext, bool show_on_complete = true);
    ~TestWindow() override;
    void OnDocumentComplete(const std::string& url) override;
    ui::CImpIDispatch* GetExternal() override { return m_ext; }

    int x = 100, y = 100, cx = 320, cy = 240;
    bool* deleted_flag = nullptr;

private:
    ui::CImpIDispatch* m_ext;
    bool m_show;
};

// Creates the window (owned by itself) and waits for its page.
TestWindow* OpenTestWindow(const std::string& page, ui::CImpIDispatch* ext, int kind = 0, bool show = true);

}  // namespace uitest
