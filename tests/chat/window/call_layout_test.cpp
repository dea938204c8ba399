// The video call's layout on the real chat page: the video area starts 24
// pixels down (where the call's screen lies over the page), and the title
// bar with the portrait, the name and the buttons keeps above it, whole.
// Pictures of the window kept in tests/artifacts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/open_chat.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "tests/support/main_loop.h"
#include "platform/gtk/window_shot.h"
#include "util/session_globals.h"

namespace {

using testloop::RunUntil;

constexpr int64_t kMe = 123456;
constexpr int64_t kPeer = 7777777;

std::string Eval(chat::CPalvoChat* w, const std::string& js) { return w->CallScriptFunction("eval", {js}).AsText(); }

// The lowest page y of the element's box, as text.
std::string Bottom(chat::CPalvoChat* w, const char* id) {
    return Eval(w, std::string("String(Math.round(document.getElementById('") + id +
                       "').getBoundingClientRect().bottom))");
}

void Shot(chat::CPalvoChat* w, const std::string& name) {
    // The web process paints what the page changed.
    RunUntil([] { return false; }, 1000);
    GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(w->GetGtkWindow()));
    ASSERT_NE(pb, nullptr);
    const std::string dir = std::string(PALVO_SOURCE_DIR) + "/tests/artifacts";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(shot::SavePng(pb, dir + "/" + name));
    g_object_unref(pb);
}

TEST(CallLayout, TheTitleBarStaysWholeAboveTheVideoArea) {
    model::Session().g_n64UserID = kMe;
    util::Process().g_strUserID = std::to_string(kMe);
    model::Session().g_Options.palvo_opt_classic_chat_ui = 1;
    model::ContactRecord c;
    c.m_n64ContactID = kPeer;
    c.m_strNickname = "小红";
    c.m_bOnline = 1;
    model::ContactVectorPushBack(model::Lists().g_vecContacts, c);
    mainwnd::RegisterChatMethods();
    mainwnd::OpenContactChatWindow(kPeer, {});
    chat::CPalvoChat* w = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        w = mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE);
        return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
    }));
    EXPECT_EQ(Bottom(w, "title_bar"), "58") << "the text layout keeps its tall title bar";

    w->Call("fnSwitchToVideoLayout", {"0"});
    Shot(w, "call_video_layout_title.png");
    EXPECT_EQ(Eval(w, "String(document.getElementById('av_background').getBoundingClientRect().top)"), "24");
    for (const char* id : {"title_bar", "portrait_frame", "peer_line", "sysmenu"})
        EXPECT_LE(std::stoi(Bottom(w, id)), 24) << id << " reaches into the video area";
    EXPECT_EQ(Eval(w, "String($('#peer_portrait').is(':visible') && $('#peer_name').is(':visible'))"), "true");

    w->Call("fnSwitchToTextLayout");
    EXPECT_EQ(Bottom(w, "title_bar"), "58");
    platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
    RunUntil([] { return ui::ChatWindowList.empty(); }, 5000);
}

}  // namespace
