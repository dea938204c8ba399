// The gifts controller's program side without a display: the page's gift
// calls post their blocks to the main window, the coin count follows the
// page, the gift commands reach the controller, and nothing asks a page that
// has not loaded.
#include <gtest/gtest.h>

#include <vector>

#include "main/core/main_menus.h"
#include "main/core/session.h"
#include "main/gifts_controller.h"
#include "main/palvo_dlg.h"
#include "platform/message_queue.h"
#include "ui/external_object.h"
#include "ui/param_blocks.h"

namespace mainwnd {
namespace {

TEST(GiftsController, PageCallsPostTheirBlocksAndKeepTheCoins) {
    CPalvoDlg dlg;
    dlg.Get<GiftsController>().RegisterExternalMethods();
    std::vector<ui::GiftsSentParams> sent;
    std::vector<int64_t> asked;
    const platform::HWND main = platform::RegisterWindow([&](platform::Message& m) {
        if (m.msg == platform::WM_SENDGIFTSOK)
            if (auto p = m.Take<ui::GiftsSentParams>()) sent.push_back(*p);
        if (m.msg == platform::WM_SENDGIFTS)
            if (auto id = m.Take<int64_t>()) asked.push_back(*id);
    });
    platform::Windows().g_hMainWnd = main;
    ui::CImpIDispatch ext;
    ext.InvokeJson("fnSendGifstOK", R"(["{\"user_id\":\"8888888\"}", 2, "[3,5]", "8888888", 13])");
    ext.InvokeJson("fnSendGifts", R"(["12345678901"])");
    platform::RunPendingForTests();
    platform::Windows().g_hMainWnd = platform::kNoWindow;
    platform::UnregisterWindow(main);
    EXPECT_EQ(model::Session().m_loginReply.g_nCoinCount, 13);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].m_n64ReceiverID, 8888888);
    EXPECT_EQ(sent[0].m_strGifts, "[3,5]");
    EXPECT_EQ(sent[0].m_nGiftsCnt, 2);
    EXPECT_EQ(sent[0].m_strReceiverJson, "{\"user_id\":\"8888888\"}");
    EXPECT_EQ(asked, std::vector<int64_t>{12345678901});
}

TEST(GiftsController, CommandsAndRowsWithoutALoadedPage) {
    CPalvoDlg dlg;
    EXPECT_NE(dlg.Maps().FindMessage(platform::WM_SENDGIFTSOK), nullptr);
    EXPECT_NE(dlg.Maps().FindMessage(platform::WM_SENDGIFTS), nullptr);
    for (uint32_t id : {ID_STAR_APPLY, ID_SYS_GIFTSBOX, ID_CONTACT_GIFTS, ID_SEARCHRESULT_GIFTS})
        EXPECT_TRUE(dlg.OnCommand(id)) << id;
    // The page is not there to ask: the box counts as closed.
    EXPECT_FALSE(dlg.Get<GiftsController>().IsGiftsBoxOpenning());
}

}  // namespace
}  // namespace mainwnd
