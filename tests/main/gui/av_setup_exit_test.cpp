// The set-up page's exit without a display: the main window has handled it
// (its screens closed) when the page's call returns.
#include <gtest/gtest.h>

#include "main/av_setup_controller.h"
#include "main/palvo_dlg.h"
#include "platform/message_queue.h"
#include "ui/external_object.h"

namespace mainwnd {
namespace {

TEST(AvSetupExit, HandledBeforeThePageCallReturns) {
    // This thread runs the windows, as the program's UI thread does.
    platform::AttachToMainContext();
    CPalvoDlg dlg;
    dlg.Get<AvSetupController>().RegisterExternalMethods();
    int exits = 0;
    const platform::HWND main = platform::RegisterWindow([&](platform::Message& m) {
        if (m.msg == platform::WM_AVEXIT) ++exits;
    });
    platform::Windows().g_hMainWnd = main;
    ui::CImpIDispatch ext;
    ext.InvokeJson("fnAVExit", "[]");
    EXPECT_EQ(exits, 1);
    platform::RunPendingForTests();
    EXPECT_EQ(exits, 1);
    platform::Windows().g_hMainWnd = platform::kNoWindow;
    platform::UnregisterWindow(main);
}

}  // namespace
}  // namespace mainwnd
