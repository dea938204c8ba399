// The page's paste-menu request without a display: the flag travels as the
// page's flag does (-1 true, 0 false) in wParam.
#include <gtest/gtest.h>

#include <vector>

#include "main/menus_controller.h"
#include "main/palvo_dlg.h"
#include "platform/message_queue.h"
#include "ui/external_object.h"

namespace mainwnd {
namespace {

TEST(TextPastePopup, TheFlagGoesInWParamAsThePagesFlag) {
    CPalvoDlg dlg;
    dlg.Get<MenusController>().RegisterExternalMethods();
    std::vector<int64_t> flags;
    const platform::HWND main = platform::RegisterWindow([&](platform::Message& m) {
        if (m.msg == platform::WM_TEXTPASTEPOPUP) flags.push_back(m.wParam);
    });
    platform::Windows().g_hMainWnd = main;
    ui::CImpIDispatch ext;
    ext.InvokeJson("fnTextPastePopup", "[true]");
    ext.InvokeJson("fnTextPastePopup", "[false]");
    platform::RunPendingForTests();
    platform::Windows().g_hMainWnd = platform::kNoWindow;
    platform::UnregisterWindow(main);
    EXPECT_EQ(flags, (std::vector<int64_t>{-1, 0}));
}

}  // namespace
}  // namespace mainwnd
