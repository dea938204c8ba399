// The one-to-one window's set-up and contact menus on the real page: the
// items' states, the busy rule, and what each command and confirmation
// hands to the main window (home page, delete, blacklist, quick reply).
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "chat/core/chat_menus.h"
#include "chat/core/file_offer.h"
#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/open_chat.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/window_handles.h"
#include "ui/param_blocks.h"
#include "ui/popup_menu.h"
#include "util/session_globals.h"

#include "tests/support/main_loop.h"
#include "tests/support/main_stand_in.h"
#include "tests/support/popup_menu_wait.h"
#include "tests/support/queue_mark.h"

namespace {

constexpr int64_t kMe = 123456;
constexpr int64_t kPeer = 8888811;

using testloop::RunUntil;

void RunFor(int ms) { RunUntil([] { return false; }, ms); }

// What was posted, clicked or delivered before is handled.
void Settle() { ASSERT_TRUE(testsupport::QueuePassed()); }

std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js) { return w->CallScriptFunction("eval", {js}).AsText(); }

// What reaches the main window, payloads taken as its handlers would.
struct MainStandIn : testwin::MainWindowStandIn {
    struct Seen {
        uint32_t msg = 0;
        int64_t id = 0;
        int32_t kind = -1;
        int64_t lParam = 0;
    };
    std::vector<Seen> seen;

    MainStandIn()
        : MainWindowStandIn([this](platform::Message& m) -> int64_t {
            Seen s;
            s.msg = m.msg;
            s.lParam = m.lParam;
            if (m.msg == platform::WM_GLOBALCFMOK) {
                if (auto p = m.Take<ui::GlobalCfmParams>()) {
                    s.kind = p->m_nType;
                    s.id = p->m_n64Para;
                }
            } else if (m.msg == platform::WM_CONTACTBLACKLISTED || m.msg == platform::WM_VISITHOMEPAGE) {
                if (auto id = m.Take<int64_t>()) s.id = *id;
            }
            seen.push_back(s);
            return 0;
        }) {}
    std::optional<Seen> Last(uint32_t msg) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->msg == msg) return *it;
        return std::nullopt;
    }
};

class ChatBarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::Session().g_n64UserID = kMe;
        util::Process().g_strUserID = std::to_string(kMe);
        model::Session().g_strHistoryKey = "[11,22,33,44]";
        model::RemoveContact(kPeer);
        model::ContactRecord c;
        c.m_n64ContactID = kPeer;
        c.m_strNickname = "小红";
        c.m_bOnline = 1;
        c.m_nOpenScope = 2;  // the home page is closed to others
        model::ContactVectorPushBack(model::Lists().g_vecContacts, c);
        mainwnd::RegisterChatMethods();
    }

    void TearDown() override {
        for (ui::CPalvoBaseHtml* w : std::vector<ui::CPalvoBaseHtml*>(ui::ChatWindowList))
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        RunUntil([] { return ui::ChatWindowList.empty(); }, 5000);
        RunFor(200);
    }

    chat::CPalvoChat* Open() {
        mainwnd::OpenContactChatWindow(kPeer, {});
        chat::CPalvoChat* w = nullptr;
        EXPECT_TRUE(RunUntil([&] {
            w = mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE);
            return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
        }));
        EXPECT_TRUE(w && RunUntil([&] { return gtk_window_is_active(w->GetGtkWindow()); }));
        return w;
    }

    // The next menu closes itself once it is up (it is modal).
    static void CloseNextMenu() { testsupport::CloseNextMenu(); }
};

TEST_F(ChatBarsTest, ContactMenuStatesBusyRuleAndWhatItsCommandsHandOn) {
    MainStandIn main;
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->Setup(), nullptr);

    // A privacy scope of 2 grays the home page; the rest stay usable.
    CloseNextMenu();
    w->Setup()->OnSetupClick();
    const auto& items = w->Setup()->LastMenu();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].id, chat::ID_SETUP_HOMEPAGE);
    EXPECT_FALSE(items[0].enabled);
    for (int i : {2, 3, 5}) EXPECT_TRUE(items[i].enabled) << i;

    // While a request's bar is shown the button only gives the tip.
    chat::FileOfferRecord r;
    r.kind = chat::FileOfferRecord::kFiles;
    r.fileCount = 1;
    ASSERT_TRUE(w->Files()->ShowFileOffer(30, 5, 0, r));
    const size_t menusBefore = w->Setup()->LastMenu().size();
    Eval(w, "$('#key_task_tip').hide(); document.getElementById('a_setup').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#key_task_tip').is(':visible')") == "true"; }));
    EXPECT_EQ(w->Setup()->LastMenu().size(), menusBefore);
    w->Call("fnRemoveWaitBar");

    // The commands: each hands the peer on to the main window.
    const struct {
        uint32_t command;
        const char* dialog;  // the page's confirmation, "" for none
        const char* ok;
        uint32_t msg;        // what the main window gets once confirmed
    } cases[] = {
        {chat::ID_SETUP_HOMEPAGE, "", "", platform::WM_VISITHOMEPAGE},
        {chat::ID_SETUP_DELETE, "alert_del_cfm", "alert_del_cfm_ok", platform::WM_GLOBALCFMOK},
    };
    for (const auto& c : cases) {
        platform::PostMessage(w->GetSafeHwnd(), platform::WM_COMMAND, nullptr, c.command);
        if (*c.dialog) {
            ASSERT_TRUE(RunUntil([&] {
                return Eval(w, std::string("$('#dlg_confirm').attr('dlg_id')")) == c.dialog;
            }, 3000)) << c.command;
            Eval(w, std::string("document.getElementById('") + c.ok + "').click(); 1");
        }
        ASSERT_TRUE(RunUntil([&] { return main.Last(c.msg).has_value(); })) << c.command;
        EXPECT_EQ(main.Last(c.msg)->id, kPeer) << c.command;
    }
    EXPECT_EQ(main.Last(platform::WM_VISITHOMEPAGE)->lParam, 0);  // the peer's home page itself
    EXPECT_EQ(main.Last(platform::WM_GLOBALCFMOK)->kind, 4);      // delete a contact
    EXPECT_EQ(Eval(w, "$('#dlg_confirm').length"), "0");
    EXPECT_EQ(Eval(w, "$('#page_cover').is(':visible')"), "false");

    // The quick reply with none set opens the options instead of touching the box.
    model::Session().g_Options.palvo_opt_quickreplymsg.clear();
    Eval(w, "$('#local_textbox').text('mine'); fnFocusLocalBox(true); document.getElementById('a_quickreply').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return main.Last(platform::WM_SHOWOPTIONS).has_value(); }));
    EXPECT_EQ(Eval(w, "$('#local_textbox').text()"), "mine");
    // Set, it goes in at the caret (here the end, where typing the draft
    // left it): the draft stays.
    model::Session().g_Options.palvo_opt_quickreplymsg = "马上回来";
    Eval(w, "document.getElementById('a_quickreply').click(); 1");
    EXPECT_TRUE(RunUntil([&] { return Eval(w, "$('#local_textbox').text()") == "mine马上回来"; }))
        << Eval(w, "$('#local_textbox').text()");
    model::Session().g_Options.palvo_opt_quickreplymsg.clear();

    // Blacklisting closes the window and hands the peer on.
    platform::PostMessage(w->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_SETUP_BLACKLIST);
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#dlg_confirm').attr('dlg_id')") == "alert_bl_cfm"; }));
    Eval(w, "document.getElementById('alert_bl_cfm_ok').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return main.Last(platform::WM_CONTACTBLACKLISTED).has_value(); }));
    EXPECT_EQ(main.Last(platform::WM_CONTACTBLACKLISTED)->id, kPeer);
    EXPECT_TRUE(RunUntil([] { return mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE) == nullptr; }));
}

// A file offer kept in the contact's last message for a closed window shows
// when the window opens, with what is left of its 90 seconds.
TEST_F(ChatBarsTest, KeptOfferShowsWithTheSecondsLeftWhenTheWindowOpens) {
    const struct {
        int64_t age;
        bool shown;
        int seconds;  // on the bar as the window opens
    } cases[] = {{30, true, 60}, {91, false, 0}};
    for (const auto& c : cases) {
        chat::FileOfferRecord r;
        r.kind = chat::FileOfferRecord::kFiles;
        r.fileCount = 2;
        r.totalBytes = 3 * 1024;
        const std::vector<uint8_t> rec = r.Write();
        model::ContactRecord k = model::GetContactCopy(kPeer);
        k.m_LastMessage.m_byType = chat::kTypeFileOffer;
        const int64_t kept = model::Now();
        k.m_LastMessage.m_n64Time = kept - c.age;
        k.m_LastMessage.m_nMsgID = 41;
        k.m_LastMessage.m_abyPayload = {};
        std::copy(rec.begin(), rec.end(), k.m_LastMessage.m_abyPayload.begin());
        model::RemoveContact(kPeer);
        model::ContactVectorPushBack(model::Lists().g_vecContacts, k);

        chat::CPalvoChat* w = Open();
        ASSERT_NE(w, nullptr);
        Settle();
        const bool shown = Eval(w, "String(fnIsFTWaitBarRecv())") == "true";
        EXPECT_EQ(shown, c.shown) << c.age;
        if (shown) {
            const int left = std::atoi(Eval(w, "$('#waitbar_filerecv .waitbar_seconds').text()").c_str());
            // The bar has counted down while the window opened: by no more
            // than the seconds that passed since the request was kept.
            const int passed = static_cast<int>(model::Now() - kept) + 1;
            EXPECT_GE(left, c.seconds - passed) << c.age;
            EXPECT_LE(left, c.seconds) << c.age;
            EXPECT_EQ(Eval(w, "$('#waitbar_filerecv').attr('msg_id')"), "41");
            // Refused here: the kept request is not offered twice.
            Eval(w, "document.getElementById('fr_cancel').click(); 1");
            EXPECT_TRUE(RunUntil([&] { return model::GetContactCopy(kPeer).m_LastMessage.m_byType == 0x7E; }));
        }
        platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        ASSERT_TRUE(RunUntil([] { return mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE) == nullptr; }));
        RunFor(200);
    }
}

}  // namespace
