// The merged conversations panel on the real chat page: switching the mode
// on merges the open one-to-one windows (a crowd window keeps its own),
// another conversation joins the panel instead of opening a window,
// switching keeps each conversation's input and caret, a message to a
// hidden conversation flags its item, and switching the mode off splits the
// panel into windows cascaded from the merged window.
#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "chat/core/chat_menus.h"
#include "chat/core/chat_payload.h"
#include "chat/palvo_chat.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/merge_controller.h"
#include "main/open_chat.h"
#include "main/peer_message.h"
#include "model/globals.h"
#include "model/link_state.h"
#include "model/record_lists.h"
#include "net/message_payload.h"
#include "platform/gtk/window_shot.h"
#include "ui/param_blocks.h"
#include "util/session_globals.h"
#include "util/xxtea.h"

#include "tests/support/main_loop.h"
#include "tests/support/page_painted.h"
#include "tests/support/queue_mark.h"

namespace {

constexpr int64_t kMe = 123456;
constexpr int64_t kRed = 8888888;
constexpr int64_t kBob = 12345678901;
constexpr int64_t kCarol = 20240001;
constexpr int64_t kCrowd = 900321;

// No main window here: the panel's conversations open their windows alone.
struct WindowsOnlyOpener final : mainwnd::ChatOpener {
    void OpenContactChat(int64_t contactId, const mainwnd::ChatOpenRequest& request) override {
        mainwnd::OpenContactChatWindow(contactId, request);
    }
    void OpenCrowdChat(int64_t crowdId) override { mainwnd::OpenCrowdChatWindow(crowdId); }
};

using testloop::RunUntil;

void RunFor(int ms) { RunUntil([] { return false; }, ms); }

// What was posted, clicked or delivered before is handled.
void Settle() { ASSERT_TRUE(testsupport::QueuePassed()); }

std::string Eval(chat::CPalvoChat* w, const std::string& js) { return w->CallScriptFunction("eval", {js}).AsText(); }

bool PageReady(chat::CPalvoChat* w) {
    return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
}

void AddContact(int64_t id, const std::string& nick) {
    model::RemoveContact(id);
    model::ContactRecord c;
    c.m_n64ContactID = id;
    c.m_strNickname = nick;
    c.m_bOnline = 1;
    c.m_enumOnlineStatus = 0;
    model::ContactVectorPushBack(model::Lists().g_vecContacts, c);
    std::filesystem::remove(chat::SessionHistory().PathOf(id));
}

// A text from a contact, enciphered as its client sends it (the contact's key is zero).
std::unique_ptr<model::MessageRecord> TextFrom(int64_t sender, const std::string& text) {
    auto r = std::make_unique<model::MessageRecord>(net::InitMessageRecord());
    r->m_byType = 2;
    r->m_n64SenderID = sender;
    r->m_nMsgID = 5151;
    const std::vector<uint8_t> p = chat::BuildChatPayload(text, {}, 0, 0);
    std::memcpy(r->m_abyPayload.data(), p.data(), p.size());
    uint32_t words[16];
    std::memcpy(words, r->m_abyPayload.data(), 64);
    const uint32_t zero[4] = {0, 0, 0, 0};
    util::XxteaCode(words, 16, zero);
    std::memcpy(r->m_abyPayload.data(), words, 64);
    return r;
}

struct Rect {
    int x = 0, y = 0, cx = 0, cy = 0;
};
Rect RectOf(ui::CPalvoBaseHtml* w) {
    Rect r;
    w->GetWindowRect(&r.x, &r.y, &r.cx, &r.cy);
    return r;
}

class MergeWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::Session().g_n64UserID = kMe;
        util::Process().g_strUserID = std::to_string(kMe);
        model::Session().g_strNickname = "阿明";
        const uint32_t key[4] = {11, 22, 33, 44};
        std::memcpy(model::Session().g_nHistoryKey, key, sizeof(key));
        model::Session().g_Options.palvo_opt_classic_chat_ui = 1;
        AddContact(kRed, "小红");
        AddContact(kBob, "Bob");
        AddContact(kCarol, "Carol");
        mainwnd::RegisterChatMethods();
        mainwnd::RegisterMergeMethods();
        // A stand-in main window: it splits the panel as the real one does.
        m_main = platform::RegisterWindow([this](platform::Message& m) -> int64_t {
            WindowsOnlyOpener opener;
            if (m.msg == platform::WM_OPENCHATFROMMERGE)
                if (auto b = m.Take<ui::IdText>()) {
                    chat::CPalvoChat* merged = mainwnd::FindOtherChatWindow(0);
                    mainwnd::OnOpenChatFromMerge(opener, b->m_n64ID, b->m_strText);
                    // What the window that was merged shows as the split returns.
                    if (merged) m_nAlphaAfterSplit = merged->LayeredAlpha();
                }
            if (m.msg == platform::WM_MERGEITEMCLICK)
                if (auto id = m.Take<int64_t>()) mainwnd::OnMergeItemClick(*id);
            return 0;
        });
        platform::Windows().g_hMainWnd = m_main;
    }

    void TearDown() override {
        chat::g_bMergeChatWindows = 0;
        for (ui::CPalvoBaseHtml* w : std::vector<ui::CPalvoBaseHtml*>(ui::ChatWindowList))
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        RunUntil([] { return ui::ChatWindowList.empty(); }, 5000);
        RunFor(200);
        platform::Windows().g_hMainWnd = platform::kNoWindow;
        platform::UnregisterWindow(m_main);
    }

    static chat::CPalvoChat* Open(int64_t id) {
        mainwnd::OpenContactChatWindow(id, {});
        chat::CPalvoChat* w = nullptr;
        EXPECT_TRUE(RunUntil([&] { return PageReady(w = mainwnd::FindChatWindow(id, chat::CHAT_SINGLE)); }));
        EXPECT_TRUE(w && RunUntil([&] { return gtk_window_is_active(w->GetGtkWindow()); }));
        return w;
    }

    static chat::CPalvoChat* OpenCrowd() {
        model::CrowdRecord crowd;
        crowd.m_n64CrowdID = kCrowd;
        crowd.m_n64OwnerID = kMe;
        crowd.m_strCrowdName = "读书会";
        crowd.m_bDataReceived = 1;
        {
            std::lock_guard lock(model::g_csGlobal);
            model::Lists().g_vecCreatedCrowds.push_back(crowd);
        }
        mainwnd::OpenCrowdChatWindow(kCrowd);
        chat::CPalvoChat* w = nullptr;
        EXPECT_TRUE(RunUntil([&] { return PageReady(w = mainwnd::FindChatWindow(kCrowd, chat::CHAT_CROWD)); }));
        return w;
    }

    static std::string PanelIds(chat::CPalvoChat* w) { return Eval(w, "fnGetMergedContacts()"); }

    platform::HWND m_main = platform::kNoWindow;
    int m_nAlphaAfterSplit = -1;
};

// The window's own opacity, which its fade brings back after a switch.
bool AtOwnAlpha(chat::CPalvoChat* w) { return w->LayeredAlpha() == ui::AlphaFromPercent(w->m_nOpacity); }

// New one-to-one windows open at one place, centred across and 60 pixels
// above the middle; a crowd's, wider, likewise.
TEST_F(MergeWindowTest, NewWindowsOpenAtOnePlace) {
    GdkRectangle area{0, 0, 1280, 800};
    GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
    gdk_monitor_get_workarea(m ? m : gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    chat::CPalvoChat* red = Open(kRed);
    chat::CPalvoChat* bob = Open(kBob);
    chat::CPalvoChat* crowd = OpenCrowd();
    ASSERT_TRUE(red && bob && crowd);
    for (auto [w, width] : {std::pair{red, 423}, std::pair{bob, 423}, std::pair{crowd, 780}}) {
        const Rect r = RectOf(w);
        EXPECT_EQ(r.x, area.x + (area.width - width) / 2);
        EXPECT_EQ(r.y, area.y + (area.height - 521) / 2 - 60);
    }
}

TEST_F(MergeWindowTest, MergeSwitchFlagAndSplit) {
    chat::CPalvoChat* crowd = OpenCrowd();
    chat::CPalvoChat* red = Open(kRed);
    chat::CPalvoChat* bob = Open(kBob);
    ASSERT_TRUE(crowd && red && bob);
    ASSERT_EQ(ui::ChatWindowList.size(), 3u);

    // The mode on in Red's window: Bob's window closes into its panel, the crowd keeps its window.
    // The window changes shape see-through, and its fade brings it back.
    ASSERT_TRUE(RunUntil([&] { return AtOwnAlpha(red); }));
    platform::SendMessage(red->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_MERGE_WINDOWS);
    EXPECT_EQ(red->LayeredAlpha(), 191);
    EXPECT_TRUE(RunUntil([&] { return AtOwnAlpha(red); }));
    ASSERT_TRUE(RunUntil([&] { return ui::ChatWindowList.size() == 2u; }));
    EXPECT_EQ(chat::g_bMergeChatWindows, 1);
    EXPECT_TRUE(red->Merge()->IsMerged());
    EXPECT_EQ(mainwnd::FindChatWindow(kCrowd, chat::CHAT_CROWD), crowd);
    EXPECT_EQ(PanelIds(red), R"(["8888888","12345678901"])");
    EXPECT_EQ(Eval(red, "$('.merge_focus').attr('contact_id')"), std::to_string(kRed));
    EXPECT_TRUE(RunUntil([&] { return RectOf(red).cy == 557; })) << RectOf(red).cy;
    EXPECT_EQ(RectOf(red).cx, 423);
    EXPECT_EQ(mainwnd::FindOtherChatWindow(0), red);

    // Carol joins the panel first and is shown; no window opens for her.
    mainwnd::OpenContactChatWindow(kCarol, {});
    Settle();
    EXPECT_EQ(ui::ChatWindowList.size(), 2u);
    EXPECT_EQ(PanelIds(red), R"(["20240001","8888888","12345678901"])");
    EXPECT_EQ(red->PeerID(), kCarol);
    EXPECT_EQ(Eval(red, "$('#peer_name').text()"), "Carol");
    EXPECT_EQ(Eval(red, "g_strPeerID"), std::to_string(kCarol));

    // Typed text with a caret in its middle survives a visit to Bob.
    Eval(red, "var b=document.getElementById('local_textbox');b.textContent='给卡罗尔的草稿';"
              "var r=document.createRange();r.setStart(b.firstChild,3);r.collapse(true);"
              "var s=window.getSelection();s.removeAllRanges();s.addRange(r);g_rangeLocal=r.cloneRange();1");
    Eval(red, "$('.merge_item[contact_id=12345678901]').click();1");
    ASSERT_TRUE(RunUntil([&] { return red->PeerID() == kBob; }));
    Settle();
    EXPECT_EQ(Eval(red, "$('#local_textbox').text()"), "");
    EXPECT_EQ(Eval(red, "$('#peer_name').text()"), "Bob");
    Eval(red, "$('#local_textbox').text('给鲍勃');1");
    // Clicking the item shown does nothing.
    Eval(red, "$('.merge_item[contact_id=12345678901]').click();1");
    Settle();
    EXPECT_EQ(Eval(red, "$('#local_textbox').text()"), "给鲍勃");
    Eval(red, "$('.merge_item[contact_id=20240001]').click();1");
    ASSERT_TRUE(RunUntil([&] { return red->PeerID() == kCarol; }));
    Settle();
    EXPECT_EQ(Eval(red, "$('#local_textbox').text()"), "给卡罗尔的草稿");
    EXPECT_EQ(Eval(red, "String(fnMergeCaretOffset(fnLocalBox(), g_rangeLocal.startContainer, g_rangeLocal.startOffset))"),
              "3");
    EXPECT_EQ(Eval(red, "String(fnMergeCurrentCaret(fnLocalBox()))"), "3");

    // A text from Red, who is not shown, flags Red's item and stays out of the main notifier.
    mainwnd::OnPeerMessage(TextFrom(kRed, "你在吗？"));
    Settle();
    EXPECT_NE(Eval(red, "$('.merge_item[contact_id=8888888] .merge_newmsg').css('display')"), "none");
    EXPECT_EQ(Eval(red, "$('.merge_item[contact_id=12345678901] .merge_newmsg').css('display')"), "none");
    EXPECT_EQ(ui::ChatWindowList.size(), 2u);
    EXPECT_EQ(mainwnd::FindChatWindow(kRed, chat::CHAT_SINGLE), nullptr);
    {
        std::vector<model::MessageRecord> all;
        chat::SessionHistory().ReadHistory(kRed, 0, all, false, true, nullptr, 0);
        EXPECT_EQ(all.size(), 1u);
    }
    chat::MergePart* merge = red->Merge();
    ASSERT_TRUE(RunUntil([&] { return testsupport::PagePainted(red); }));
    {
        GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(red->GetGtkWindow()));
        ASSERT_NE(pb, nullptr);
        const std::string dir = std::string(PALVO_SOURCE_DIR) + "/tests/artifacts";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(shot::SavePng(pb, dir + "/merge_panel_window.png"));
        g_object_unref(pb);
        testsupport::ForgetPainted(red);
    }
    // Switching to Red shows the text and clears the flag.
    Eval(red, "$('.merge_item[contact_id=8888888]').click();1");
    ASSERT_TRUE(RunUntil([&] { return red->PeerID() == kRed; }));
    Settle();
    EXPECT_EQ(Eval(red, "$('.merge_item[contact_id=8888888] .merge_newmsg').css('display')"), "none");
    EXPECT_NE(Eval(red, "$('#remote_textbox_inner').text()").find("你在吗？"), std::string::npos);

    // The mode off: the two conversations not shown open windows of their own,
    // cascaded from the merged window by their places in the panel (the
    // window low enough on the screen for three steps up).
    red->MoveWindow(400, 300, 423, 557);
    // Where it was put, on the screen too (no older place comes back after).
    ASSERT_TRUE(RunUntil([&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(red->GetGtkWindow())), &x, &y);
        return x == 400 && y == 300 && RectOf(red).x == 400 && RectOf(red).y == 300;
    }));
    const Rect anchor = RectOf(red);
    platform::PostMessage(red->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_MERGE_WINDOWS);
    ASSERT_TRUE(RunUntil([&] {
        return ui::ChatWindowList.size() == 4u && PageReady(mainwnd::FindChatWindow(kCarol, chat::CHAT_SINGLE)) &&
               PageReady(mainwnd::FindChatWindow(kBob, chat::CHAT_SINGLE));
    }));
    Settle();
    EXPECT_EQ(chat::g_bMergeChatWindows, 0);
    EXPECT_FALSE(merge->IsMerged());
    EXPECT_EQ(m_nAlphaAfterSplit, 191);
    EXPECT_TRUE(RunUntil([&] { return AtOwnAlpha(red); }));
    EXPECT_EQ(Eval(red, "$('body').hasClass('merged')"), "false");
    EXPECT_TRUE(RunUntil([&] { return RectOf(red).cy == 521; })) << RectOf(red).cy;
    chat::CPalvoChat* carol = mainwnd::FindChatWindow(kCarol, chat::CHAT_SINGLE);
    chat::CPalvoChat* bobAgain = mainwnd::FindChatWindow(kBob, chat::CHAT_SINGLE);
    // Panel order was Carol (0), Red (1, stays), Bob (2). A place above the
    // screen's top takes a random height of 0..99 and one step more to the left.
    auto placed = [&](chat::CPalvoChat* w, int n) {
        const int x = anchor.x - 40 * (n + 1), y = anchor.y - 40 * (n + 1);
        const Rect r = RectOf(w);
        if (y >= 0) return r.x == x && r.y == y;
        return r.x == x - 40 && r.y >= 0 && r.y <= 99;
    };
    EXPECT_TRUE(placed(carol, 0)) << RectOf(carol).x << "," << RectOf(carol).y;
    EXPECT_TRUE(placed(bobAgain, 2)) << RectOf(bobAgain).x << "," << RectOf(bobAgain).y;
    // Sized once the display has carried out the resize.
    EXPECT_TRUE(RunUntil([&] { return RectOf(bobAgain).cx == 423; })) << RectOf(bobAgain).cx;
    // Bob's unsent text went with him.
    EXPECT_EQ(Eval(bobAgain, "$('#local_textbox').text()"), "给鲍勃");
    EXPECT_EQ(Eval(carol, "$('body').hasClass('merged')"), "false");
}

// A merged window reopened with the conversations a call left, one coming
// back into its panel, and closing: each close takes only the conversation
// shown while others remain; the last one closes the window.
TEST_F(MergeWindowTest, ReopenedPanelTakesOneBackAndClosesOneByOne) {
    chat::g_bMergeChatWindows = 1;
    WindowsOnlyOpener opener;
    mainwnd::OnOpenChatFromJson(opener, R"(["8888888","12345678901"])", 100, 120);
    chat::CPalvoChat* w = nullptr;
    ASSERT_TRUE(RunUntil([&] { return PageReady(w = mainwnd::FindChatWindow(kRed, chat::CHAT_SINGLE)); }));
    EXPECT_TRUE(RunUntil([&] { return RectOf(w).cy == 557; }));
    EXPECT_EQ(RectOf(w).x, 100);
    EXPECT_EQ(RectOf(w).y, 120);
    EXPECT_EQ(PanelIds(w), R"(["8888888","12345678901"])");
    EXPECT_EQ(mainwnd::FindOtherChatWindow(0), w);

    // Carol's call ended: she comes back first into the panel.
    mainwnd::OnMergePanelAdd(kCarol);
    Settle();
    EXPECT_EQ(PanelIds(w), R"(["20240001","8888888","12345678901"])");
    EXPECT_EQ(w->PeerID(), kCarol);
    EXPECT_EQ(ui::ChatWindowList.size(), 1u);

    struct Step {
        int64_t shownAfter;
        const char* idsAfter;
    } steps[] = {{kRed, R"(["8888888","12345678901"])"}, {kBob, R"(["12345678901"])"}};
    for (const Step& s : steps) {
        platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        ASSERT_TRUE(RunUntil([&] { return w->PeerID() == s.shownAfter; })) << s.idsAfter;
        Settle();
        EXPECT_EQ(PanelIds(w), s.idsAfter);
        EXPECT_EQ(Eval(w, "$('.merge_focus').attr('contact_id')"), std::to_string(s.shownAfter));
        EXPECT_EQ(Eval(w, "$('#peer_name').text()"), s.shownAfter == kRed ? "小红" : "Bob");
        EXPECT_EQ(ui::ChatWindowList.size(), 1u);
    }
    platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
    EXPECT_TRUE(RunUntil([] { return ui::ChatWindowList.empty(); }));
}

}  // namespace
