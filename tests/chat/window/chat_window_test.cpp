// The chat window on its real page: start, rows of received and sent texts
// (hostile text stays text), the limits of the input, the typing notice and
// the history view, with a picture of the window in tests/artifacts.
#include "chat/palvo_chat.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "chat/av_chatbox.h"
#include "chat/parts/call.h"
#include "chat/received_rows.h"
#include "chat/core/chat_menus.h"
#include "chat/core/chat_payload.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/core/login_reply.h"
#include "main/open_chat.h"
#include "main/peer_message.h"
#include "model/crowd_notice.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "net/message_payload.h"
#include "platform/message_queue.h"
#include "platform/timers.h"
#include "platform/gtk/window_shot.h"
#include "platform/window_handles.h"
#include "ui/img_border.h"
#include "ui/param_blocks.h"
#include "util/session_globals.h"
#include "util/xxtea.h"

#include "tests/support/crowd_rows.h"
#include "tests/support/main_loop.h"
#include "tests/support/main_stand_in.h"
#include "tests/support/page_painted.h"
#include "tests/support/queue_mark.h"

namespace {

constexpr int64_t kMe = 123456;
constexpr int64_t kPeer = 8888888;

using testloop::RunUntil;

void RunFor(int ms) { RunUntil([] { return false; }, ms); }

// What was posted, clicked or delivered before is handled.
void Settle() { ASSERT_TRUE(testsupport::QueuePassed()); }

// A script's value in the page, as text.
std::string Eval(chat::CPalvoChat* w, const std::string& js) {
    return w->CallScriptFunction("eval", {js}).AsText();
}

std::string ArtifactsDir() {
    std::string dir = std::string(PALVO_SOURCE_DIR) + "/tests/artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

// The window's own pixels, whatever lies on top of it.
void Shot(ui::CPalvoBaseHtml* w, const std::string& name) {
    // Give the web process time to paint what the page changed.
    ASSERT_TRUE(RunUntil([&] { return testsupport::PagePainted(w); }));
    GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(w->GetGtkWindow()));
    ASSERT_NE(pb, nullptr);
    EXPECT_TRUE(shot::SavePng(pb, ArtifactsDir() + "/" + name));
    g_object_unref(pb);
    testsupport::ForgetPainted(w);
}

class ChatWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::Session().g_n64UserID = kMe;
        util::Process().g_strUserID = std::to_string(kMe);
        model::Session().g_strNickname = "阿明";
        model::Session().g_strHistoryKey = "[11,22,33,44]";
        const uint32_t key[4] = {11, 22, 33, 44};
        std::memcpy(model::Session().g_nHistoryKey, key, sizeof(key));
        model::Session().g_Options.palvo_opt_classic_chat_ui = 1;
        model::RemoveContact(kPeer);
        model::ContactRecord c;
        c.m_n64ContactID = kPeer;
        c.m_strNickname = "小红";
        c.m_bOnline = 1;
        c.m_enumOnlineStatus = 0;
        model::ContactVectorPushBack(model::Lists().g_vecContacts, c);
        std::filesystem::remove(chat::SessionHistory().PathOf(kPeer));
        mainwnd::RegisterChatMethods();
    }

    void TearDown() override {
        for (ui::CPalvoBaseHtml* w : std::vector<ui::CPalvoBaseHtml*>(ui::ChatWindowList))
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        RunUntil([] { return ui::ChatWindowList.empty(); }, 5000);
        RunFor(200);
    }

    // The crowd's window once its page has started.
    chat::CPalvoChat* OpenCrowd(int64_t crowdId) {
        mainwnd::OpenCrowdChatWindow(crowdId);
        chat::CPalvoChat* w = nullptr;
        EXPECT_TRUE(RunUntil([&] {
            w = mainwnd::FindChatWindow(crowdId, chat::CHAT_CROWD);
            return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
        }));
        return w;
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

    // A text from the peer, enciphered as its client sends it (the contact's key is zero).
    static std::unique_ptr<model::MessageRecord> FromPeer(const std::string& text, uint8_t type = 2) {
        auto r = std::make_unique<model::MessageRecord>(net::InitMessageRecord());
        r->m_byType = type;
        r->m_n64SenderID = kPeer;
        r->m_nMsgID = 4242;
        const std::vector<uint8_t> p = chat::BuildChatPayload(text, {}, 0, 0);
        std::memcpy(r->m_abyPayload.data(), p.data(), p.size());
        uint32_t words[16];
        std::memcpy(words, r->m_abyPayload.data(), 64);
        const uint32_t zero[4] = {0, 0, 0, 0};
        util::XxteaCode(words, 16, zero);
        std::memcpy(r->m_abyPayload.data(), words, 64);
        return r;
    }

    static int HistoryRecords() {
        std::vector<model::MessageRecord> all;
        chat::SessionHistory().ReadHistory(kPeer, 0, all, false, true, nullptr, 0);
        return static_cast<int>(all.size());
    }

    static void Type(chat::CPalvoChat* w, const std::string& jsText) {
        Eval(w, "$('#local_textbox').text(" + jsText + "); 1");
    }

    static void ClickSend(chat::CPalvoChat* w) {
        Eval(w, "document.getElementById('ok_btn').click(); 1");
        Settle();
    }
};

TEST_F(ChatWindowTest, OpensOncePerContactWithItsStartArguments) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Single()->LastInitArgs().size(), 155u);
    EXPECT_EQ(w->Single()->LastInitArgs()[144], std::to_string(kPeer));
    EXPECT_EQ(w->Single()->LastInitArgs()[146], "小红");
    mainwnd::OpenContactChatWindow(kPeer, {});
    Settle();
    EXPECT_EQ(ui::ChatWindowList.size(), 1u);
    EXPECT_EQ(mainwnd::FindChatWindow(kPeer, chat::CHAT_CROWD), nullptr);
}

// Stands in for the main window: what the crowd window asks of it.
struct CrowdMainStandIn : testwin::MainWindowStandIn {
    struct Seen {
        uint32_t msg = 0;
        int64_t id = 0, member = 0;
        std::string text;
    };
    std::vector<Seen> seen;

    CrowdMainStandIn()
        : MainWindowStandIn([this](platform::Message& m) -> int64_t {
            Seen s;
            s.msg = m.msg;
            if (m.msg == platform::WM_CROWDDELMEMBER) {
                if (auto p = m.Take<ui::IdPair>()) s.id = p->m_n64CrowdID, s.member = p->m_n64MemberID;
            } else if (m.msg == platform::WM_UPDATEINNERNICKNAME) {
                if (auto p = m.Take<ui::IdText>()) s.id = p->m_n64ID, s.text = p->m_strText;
            } else if (auto id = m.Take<int64_t>()) {
                s.id = *id;
            }
            seen.push_back(s);
            return 0;
        }) {}
    std::vector<Seen> Of(uint32_t msg) const {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.msg == msg) out.push_back(s);
        return out;
    }
};

TEST_F(ChatWindowTest, CrowdWindowShowsItsMembersAsText) {
    constexpr int64_t kCrowd = 900123;
    CrowdMainStandIn main;
    constexpr int64_t kBad = 7777777;
    const std::string hostile = "<img src=x onerror=\"window.__pwned=1\">坏人";
    model::CrowdRecord crowd;
    crowd.m_n64CrowdID = kCrowd;
    crowd.m_n64OwnerID = kMe;
    crowd.m_strCrowdName = "<b>读书会</b>";
    crowd.m_strReadme = "每周六见";
    crowd.m_strPortraitFile = "2";
    crowd.m_bDataReceived = 1;
    model::ContactRecord red;
    red.m_n64ContactID = kPeer;
    red.m_strNickname = "小红";
    red.m_strCrowdNickname = "红红";
    red.m_bOnline = 1;
    red.m_enumOnlineStatus = 2;
    model::ContactRecord bad;
    bad.m_n64ContactID = kBad;
    bad.m_strNickname = hostile;
    crowd.m_vecMembers = {red, bad};
    {
        std::lock_guard lock(model::g_csGlobal);
        model::Lists().g_vecCreatedCrowds.push_back(crowd);
    }

    chat::CPalvoChat* w = OpenCrowd(kCrowd);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(RunUntil([&] { return gtk_window_is_active(w->GetGtkWindow()); }));
    EXPECT_EQ(w->Crowd()->LastInitArgs().size(), 150u);
    EXPECT_EQ(std::string(gtk_window_get_title(w->GetGtkWindow())), "<b>读书会</b> (900123)");
    EXPECT_EQ(Eval(w, "$('#peer_name').text()"), "<b>读书会</b>");
    EXPECT_EQ(Eval(w, "$('#peer_name b').length"), "0");
    EXPECT_EQ(Eval(w, "$('#crowd_panel').is(':visible')"), "true");
    EXPECT_EQ(Eval(w, "$('#action_delmember').css('display') !== 'none'"), "true");  // the owner
    // The setup menus act on one contact: not offered in a crowd.
    EXPECT_EQ(Eval(w, "$('#a_setup:visible, #a_sysmenu_setup:visible').length"), "0");
    // The other members in the crowd's order, counted so: the user is no row
    // of his own, to be picked for a whisper or a removal.
    EXPECT_EQ(Eval(w, "$('#crowd_members .crowd_member').length"), "2");
    EXPECT_EQ(Eval(w, "$('#crowd_members_count').text()"), "(2)");
    EXPECT_EQ(Eval(w, "$('#crowd_members .crowd_member[member_id=\"" + std::to_string(kMe) + "\"]').length"), "0");
    EXPECT_EQ(Eval(w, "$('#crowd_members .crowd_member').eq(0).attr('member_id')"), std::to_string(kPeer));
    EXPECT_EQ(Eval(w, "$('#crowd_members .member_name').eq(0).text()"), "红红");
    EXPECT_EQ(Eval(w, "$('#crowd_members .member_name').eq(1).text()"), hostile);
    EXPECT_EQ(Eval(w, "$('#crowd_members img[src=x]').length"), "0");
    EXPECT_EQ(Eval(w, "String(window.__pwned)"), "undefined");
    EXPECT_EQ(Eval(w, "$('#crowd_members .crowd_member').eq(1).hasClass('member_offline')"), "true");

    // The six-second refresh brings states and names without rebuilding the list.
    Eval(w, "$('#crowd_members .crowd_member').eq(0).click(); 1");
    {
        std::lock_guard lock(model::g_csGlobal);
        model::CrowdRecord* c = model::FindCrowd(kCrowd);
        ASSERT_NE(c, nullptr);
        model::ContactRecord* m = model::FindMember(*c, kBad);
        ASSERT_NE(m, nullptr);
        m->m_bOnline = 1;
        m->m_enumOnlineStatus = 0;
    }
    ASSERT_TRUE(RunUntil([&] {
        return Eval(w, "$('#crowd_members .crowd_member').eq(1).hasClass('member_offline')") == "false";
    }, 9000));
    EXPECT_EQ(Eval(w, "fnGeCrowdSelectedMemberID()"), std::to_string(kPeer));
    Shot(w, "chat_crowd_window.png");

    // A member leaving, coming back and renaming shows at once, as text.
    const std::string badRow = "$('#crowd_members .crowd_member[member_id=\"" + std::to_string(kBad) + "\"]')";
    w->Crowd()->OnCrowdMemberDeleted(kBad);
    EXPECT_EQ(Eval(w, badRow + ".length"), "0");
    EXPECT_EQ(Eval(w, "$('#crowd_members_count').text()"), "(1)");
    w->Crowd()->OnCrowdMemberAttended(kCrowd, kBad);
    EXPECT_EQ(Eval(w, badRow + ".find('.member_name').text()"), hostile);
    EXPECT_EQ(Eval(w, "$('#crowd_members_count').text()"), "(2)");
    {
        std::lock_guard lock(model::g_csGlobal);
        model::FindMember(*model::FindCrowd(kCrowd), kBad)->m_strCrowdNickname = "<i>新名</i>";
    }
    w->Crowd()->UpdateMemberInnerNickname(kBad);
    EXPECT_EQ(Eval(w, badRow + ".find('.member_name').text()"), "<i>新名</i>");
    EXPECT_EQ(Eval(w, badRow + ".find('i').length"), "0");
    // Nobody that is not in the crowd is added.
    w->Crowd()->OnCrowdMemberAttended(kCrowd, 5550001);
    EXPECT_EQ(Eval(w, "$('#crowd_members .crowd_member').length"), "2");

    // The owner's delete: nothing selected only tells so; a selected member is asked about first.
    Eval(w, "$('#crowd_members .crowd_member').removeClass('selected'); 1");
    Eval(w, "document.getElementById('action_delmember').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#local_tip').is(':visible')") == "true"; }));
    EXPECT_EQ(Eval(w, "$('#dlg_confirm').length"), "0");
    Eval(w, badRow + ".click(); document.getElementById('action_delmember').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#dlg_confirm[dlg_id=alert_del_cfm]').length") == "1"; }));
    EXPECT_EQ(Eval(w, "$('#dlg_confirm .dlg_text').text()"), "您要删除该成员，是否确认？<i>新名</i>");
    // The dialog leaves the list in sight: the member asked about and all the
    // rows the count names.
    EXPECT_EQ(Eval(w, testsupport::kCrowdRowsOnShowJs), "2");
    Shot(w, "chat_crowd_delete_member.png");
    Eval(w, "document.getElementById('alert_del_cfm_ok').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, badRow + ".length") == "0"; }));
    EXPECT_EQ(Eval(w, "$('#dlg_confirm').length"), "0");
    ASSERT_TRUE(RunUntil([&] { return !main.Of(platform::WM_CROWDDELMEMBER).empty(); }));
    EXPECT_EQ(main.Of(platform::WM_CROWDDELMEMBER)[0].id, kCrowd);
    EXPECT_EQ(main.Of(platform::WM_CROWDDELMEMBER)[0].member, kBad);

    // The notice box and the album of a live crowd; the set-up dialog holds the own nickname.
    Eval(w, "document.getElementById('a_crowdsetup').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#crowd_inner_nickname').length") == "1"; }));
    EXPECT_EQ(Eval(w, "$('#dlg_confirm .dlg_text').text()"), "群内昵称:");
    Shot(w, "chat_crowd_setup.png");
    Eval(w, "$('#dlg_confirm .dlg_cancel').click(); 1");
    Eval(w, "document.getElementById('a_crowdnotice').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#crowd_notice_box').is(':visible')") == "true"; }));
    EXPECT_EQ(Eval(w, "$('#crowd_notice_text').text()"), "暂无群公告");
    EXPECT_EQ(Eval(w, "$('#crowd_notice_unread').is(':visible')"), "false");

    // A second open brings the same window forward.
    mainwnd::OpenCrowdChatWindow(kCrowd);
    Settle();
    EXPECT_EQ(ui::ChatWindowList.size(), 1u);
    {
        std::lock_guard lock(model::g_csGlobal);
        auto& v = model::Lists().g_vecCreatedCrowds;
        v.erase(std::remove_if(v.begin(), v.end(), [](const model::CrowdRecord& c) { return c.m_n64CrowdID == kCrowd; }),
                v.end());
    }
}

// A crowd's picture shows at the page's start from whichever folder holds it:
// the shared one or the temporary one as well as the per-user one.
TEST_F(ChatWindowTest, TheCrowdPictureShowsFromEveryFolderThatHoldsIt) {
    constexpr int64_t kCrowd = 900777;
    CrowdMainStandIn main;
    const struct Case {
        const char* folder;
        std::string path;
    } cases[] = {
        {"shared", model::GetCrowdPortraitPath(kCrowd)},
        {"temporary", model::GetTempPortraitPath(kCrowd)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_FALSE(c.path.empty());
        std::filesystem::create_directories(std::filesystem::path(c.path).parent_path());
        GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 40);
        gdk_pixbuf_fill(pb, 0xff000000u);  // red
        ASSERT_TRUE(gdk_pixbuf_save(pb, c.path.c_str(), "png", nullptr, nullptr));
        g_object_unref(pb);
        model::CrowdRecord crowd;
        crowd.m_n64CrowdID = kCrowd;
        crowd.m_n64OwnerID = kMe;
        crowd.m_strCrowdName = "画展";
        crowd.m_strPortraitFile = "crowd_picture.png";
        crowd.m_bDataReceived = 1;
        {
            std::lock_guard lock(model::g_csGlobal);
            model::Lists().g_vecCreatedCrowds.push_back(crowd);
        }
        chat::CPalvoChat* w = OpenCrowd(kCrowd);
        ASSERT_NE(w, nullptr);
        // That picture itself (40 x 40), loaded, not the default one.
        const std::string name = std::filesystem::path(c.path).filename().string();
        EXPECT_TRUE(RunUntil([&] {
            return Eval(w, "(function(){var p=$('#peer_portrait')[0];return String(p.complete&&p.naturalWidth==40&&"
                           "p.naturalHeight==40&&p.src.indexOf('" + name + "')>=0);})()") == "true";
        })) << Eval(w, "$('#peer_portrait').attr('src')");
        Shot(w, std::string("crowd_picture_") + c.folder + ".png");
        platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        ASSERT_TRUE(RunUntil([] { return ui::ChatWindowList.empty(); }));
        std::filesystem::remove(c.path);
        std::lock_guard lock(model::g_csGlobal);
        auto& v = model::Lists().g_vecCreatedCrowds;
        v.erase(std::remove_if(v.begin(), v.end(), [](const model::CrowdRecord& r) { return r.m_n64CrowdID == kCrowd; }),
                v.end());
    }
}

TEST_F(ChatWindowTest, CrowdWindowAsksTheMainWindowForWhatItCannotDoItself) {
    constexpr int64_t kCrowd = 900555;
    CrowdMainStandIn main;
    model::CrowdRecord crowd;
    crowd.m_n64CrowdID = kCrowd;
    crowd.m_n64OwnerID = kPeer;
    crowd.m_strCrowdName = "远方";
    {
        std::lock_guard lock(model::g_csGlobal);
        model::Lists().g_vecAttendedCrowds.push_back(crowd);
    }
    // A crowd known from the login only: its members are asked for when the window opens.
    chat::CPalvoChat* w = OpenCrowd(kCrowd);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(RunUntil([&] { return !main.Of(platform::WM_GETCROWDDATA).empty(); }));
    EXPECT_EQ(main.Of(platform::WM_GETCROWDDATA)[0].id, kCrowd);
    EXPECT_EQ(Eval(w, "$('#action_delmember').css('display')"), "none");
    EXPECT_EQ(Eval(w, "$('#peer_status_info').text()"), "");

    // The data came with the join: the first full list announces the user,
    // once, and the description shows under the name without a reopen.
    model::ContactRecord red;
    red.m_n64ContactID = kPeer;
    red.m_strCrowdNickname = "红红";
    {
        std::lock_guard lock(model::g_csGlobal);
        model::CrowdRecord* c = model::FindCrowd(kCrowd);
        c->m_bDataReceived = 1;
        c->m_bJoinPending = 1;
        c->m_vecMembers = {red};
        c->m_strReadme = "每周<b>读</b>一本书";
    }
    w->Crowd()->OnCrowdDataArrived();
    w->Crowd()->ShowCrowdMembers(false);
    ASSERT_TRUE(RunUntil([&] { return !main.Of(platform::WM_CROWDANNOUNCE).empty(); }));
    Settle();
    ASSERT_EQ(main.Of(platform::WM_CROWDANNOUNCE).size(), 1u);
    EXPECT_EQ(main.Of(platform::WM_CROWDANNOUNCE)[0].id, kCrowd);
    EXPECT_EQ(Eval(w, "$('#crowd_members_count').text()"), "(1)");
    EXPECT_EQ(Eval(w, "$('#peer_status_info').text()"), "每周<b>读</b>一本书");
    EXPECT_EQ(Eval(w, "$('#peer_name').text()"), "远方");

    // A new notice is marked until it is read.
    model::SetCrowdNotice(kCrowd, "今晚<b>八点</b>", 1715767200);
    w->Crowd()->UpdateCrowdNoticeReadNotify();
    EXPECT_EQ(Eval(w, "$('#crowd_notice_unread').is(':visible')"), "true");
    Eval(w, "document.getElementById('a_crowdnotice').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#crowd_notice_box').is(':visible')") == "true"; }));
    EXPECT_EQ(Eval(w, "$('#crowd_notice_text').text()"), "今晚<b>八点</b>");
    EXPECT_EQ(Eval(w, "$('#crowd_notice_unread').is(':visible')"), "false");
    EXPECT_EQ(model::IsCrowdNoticeRead(kCrowd), 1);
    Shot(w, "chat_crowd_notice.png");

    // Not the owner: a shown button and a forged OK remove nobody.
    Eval(w, "$('#action_delmember').show(); $('#crowd_members .crowd_member[member_id=\"" + std::to_string(kPeer) +
                "\"]').click(); document.getElementById('action_delmember').click(); 1");
    Eval(w, "$('<a id=\"alert_del_cfm_ok\"></a>').appendTo('body'); document.getElementById('alert_del_cfm_ok').click(); 1");
    Settle();
    EXPECT_EQ(Eval(w, "$('#dlg_confirm').length"), "0");
    EXPECT_TRUE(main.Of(platform::WM_CROWDDELMEMBER).empty());
    EXPECT_EQ(Eval(w, "$('#crowd_members .crowd_member').length"), "1");

    // The quick reply goes into the crowd's input box as into a contact's,
    // at the caret (here the end, where typing the draft left it), the draft
    // kept.
    model::Session().g_Options.palvo_opt_quickreplymsg = "马上回来";
    Eval(w, "$('#local_textbox').text('mine'); fnFocusLocalBox(true); document.getElementById('a_quickreply').click(); 1");
    EXPECT_TRUE(RunUntil([&] { return Eval(w, "$('#local_textbox').text()") == "mine马上回来"; }))
        << Eval(w, "$('#local_textbox').text()");
    model::Session().g_Options.palvo_opt_quickreplymsg.clear();

    // The album: the crowd's home page while the user is in it.
    Eval(w, "document.getElementById('a_crowdalbum').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return !main.Of(platform::WM_VISITHOMEPAGE).empty(); }));
    EXPECT_EQ(main.Of(platform::WM_VISITHOMEPAGE)[0].id, kCrowd);

    // The own nickname goes to the main window; the list, which holds only
    // the others, stays as it was.
    Eval(w, "document.getElementById('a_crowdsetup').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#crowd_inner_nickname').length") == "1"; }));
    Eval(w, "$('#crowd_inner_nickname').val('新名'); document.getElementById('crowd_setup_ok').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return !main.Of(platform::WM_UPDATEINNERNICKNAME).empty(); }));
    Settle();
    ASSERT_EQ(main.Of(platform::WM_UPDATEINNERNICKNAME).size(), 1u);
    EXPECT_EQ(main.Of(platform::WM_UPDATEINNERNICKNAME)[0].id, kCrowd);
    EXPECT_EQ(main.Of(platform::WM_UPDATEINNERNICKNAME)[0].text, "新名");
    EXPECT_EQ(model::GetCrowdSelfNickname(kCrowd), "新名");
    EXPECT_EQ(Eval(w, "$('#crowd_members .member_name').map(function(){return $(this).text();}).get().join(',')"), "红红");
    {
        std::lock_guard lock(model::g_csGlobal);
        auto& v = model::Lists().g_vecAttendedCrowds;
        v.erase(std::remove_if(v.begin(), v.end(), [](const model::CrowdRecord& c) { return c.m_n64CrowdID == kCrowd; }),
                v.end());
    }
}

TEST_F(ChatWindowTest, ReceivedTextIsShownAsTextAndStored) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    const std::string hostile = "<img src=x onerror=\"window.__pwned=1\"><script>window.__pwned=2</script>你好";
    mainwnd::OnPeerMessage(FromPeer(hostile));
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#remote_textbox_inner .msg_row').length") == "1"; }));
    RunFor(500);
    EXPECT_EQ(Eval(w, "String(window.__pwned)"), "undefined");
    EXPECT_EQ(Eval(w, "$('#remote_textbox_inner img[src=x], #remote_textbox_inner script').length"), "0");
    EXPECT_NE(Eval(w, "$('#remote_textbox_inner .msg_box').text()").find(hostile), std::string::npos);
    EXPECT_EQ(HistoryRecords(), 1);
    // From a stranger, and typing notices without a window: nothing.
    auto stranger = FromPeer("spam");
    stranger->m_n64SenderID = 777;
    mainwnd::OnPeerMessage(std::move(stranger));
    Settle();
    EXPECT_EQ(Eval(w, "$('#remote_textbox_inner .msg_row').length"), "1");
    Shot(w, "chat_window_received.png");
}

// The auto reply of a locked or idle user answers a text, and a mobile text
// while the mobile service is off when the window is open; a mobile text
// without a window, or one the mobile service delivers, gets none.
TEST_F(ChatWindowTest, TextsThatGetTheAutoReply) {
    mainwnd::PeerActionRows rows;
    rows.On(chat::PeerAction::ShowInWindow, [](model::MessageRecord&) {});
    rows.On(chat::PeerAction::StoreAndNotify, [](model::MessageRecord&) {});
    int answered = 0;
    rows.OnTextReceived([&](model::MessageRecord&) { ++answered; });
    const struct Case {
        bool window;
        uint8_t type;
        int enableMob;
        int answered;
    } cases[] = {
        {false, 2, 0, 1}, {false, 47, 0, 0}, {false, 47, 1, 0},
        {true, 2, 0, 1},  {true, 47, 0, 1},  {true, 47, 1, 0},
    };
    const int keptMob = model::Session().g_bEnableMob;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.window ? " with its window" : " without a window") + " mobile " +
                     std::to_string(c.enableMob));
        if (c.window) { ASSERT_NE(Open(), nullptr); }
        model::Session().g_bEnableMob = c.enableMob;
        answered = 0;
        mainwnd::OnPeerMessage(FromPeer("在吗", c.type), rows);
        EXPECT_EQ(answered, c.answered);
    }
    model::Session().g_bEnableMob = keptMob;
}

// While the peer's video request rings, its lines go to its speech box
// beside the window too; the refusal takes the box away with the request.
// An audio request leaves the lines in the conversation only.
TEST_F(ChatWindowTest, LinesWhileAVideoRequestRingsGoToTheSpeechBox) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    chat::CallPart* call = w->CallState();
    ASSERT_NE(call, nullptr);
    const struct Case {
        bool audio;
        const char* line;
        bool boxed;
    } cases[] = {{false, "先看一下", true}, {true, "听得见吗", false}};
    int rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio ? "audio" : "video");
        ASSERT_TRUE(chat::ShowCallRequest(*w, c.audio));
        ASSERT_EQ(Eval(w, c.audio ? "$('#avr_accept_audio').length" : "$('#avr_accept_video').length"), "1");
        auto line = FromPeer(c.line);
        line->m_nMsgID += static_cast<uint32_t>(rows);
        mainwnd::OnPeerMessage(std::move(line));
        ++rows;
        ASSERT_TRUE(RunUntil([&] {
            return Eval(w, std::string("String($('#remote_textbox_inner').text().indexOf('") + c.line + "') >= 0)") ==
                   "true";
        }));
        Settle();
        if (c.boxed) {
            ASSERT_TRUE(RunUntil([&] {
                chat::CPalvoAVChatbox* box = call->ChatboxPeer();
                return box && box->m_bDocComplete && box->IsMapped() &&
                       box->CallScriptFunction("eval", {"$('#msg').text()"}).AsText() == c.line;
            }));
            ui::CPalvoBaseHtml* box = call->ChatboxPeer();
            ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(box->GetGtkWindow())) > 1; }));
            Shot(box, "chat_window_ringing_speech_box.png");
        } else {
            EXPECT_EQ(call->ChatboxPeer(), nullptr);
        }
        Eval(w, "document.getElementById('avr_cancel').click(); 1");
        Settle();
        EXPECT_EQ(call->Machine().State(), chat::CallState::Idle);
        EXPECT_TRUE(RunUntil([&] { return call->ChatboxPeer() == nullptr && call->ChatboxSelf() == nullptr; }));
    }
}

TEST_F(ChatWindowTest, SendsWithinTheLimitOnly) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    // Empty: nothing is sent.
    ClickSend(w);
    EXPECT_EQ(HistoryRecords(), 0);
    // Chinese text with an emoticon.
    Eval(w, "$('#local_textbox').html('你好<img id=\"123456789\" filepath=\"res:/gif/#401\" src=\"palvo://app/gif/401\">吗'); 1");
    ClickSend(w);
    ASSERT_TRUE(RunUntil([&] { return HistoryRecords() == 1; }));
    EXPECT_EQ(Eval(w, "$('#remote_textbox_inner .msg_row[b_peersaid=0]').length"), "1");
    EXPECT_EQ(Eval(w, "$('#remote_textbox_inner .msg_row img[id=123456789]').length"), "1");
    // Exactly at the limit: sent whole.
    Type(w, "new Array(4801).join('长')");
    ClickSend(w);
    ASSERT_TRUE(RunUntil([&] { return HistoryRecords() == 2; }));
    std::vector<model::MessageRecord> all;
    chat::SessionHistory().ReadHistory(kPeer, 0, all, false, true, nullptr, 0);
    EXPECT_EQ(chat::CharCount(chat::ParseChatPayload(all.back().m_abyPayload.data(), 9840).text), 4800u);
    // One over: the user is told, nothing is sent and the text stays.
    Type(w, "new Array(4802).join('长')");
    ClickSend(w);
    EXPECT_EQ(HistoryRecords(), 2);
    EXPECT_EQ(Eval(w, "$('#local_textbox').text().length"), "4801");
    EXPECT_NE(Eval(w, "$('body').text()").find("消息过长"), std::string::npos);
    // The peer has no addresses here: the texts wait on the pending list.
    std::lock_guard lock(model::g_csGlobal);
    EXPECT_EQ(model::GetContactCopy(kPeer).m_vecPendingMsgIds.size(), 2u);
}

TEST_F(ChatWindowTest, TypingNoticeShowsForTwoSeconds) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    mainwnd::OnPeerMessage(FromPeer("", 29));
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#writting_indicator').is(':visible')") == "true"; }));
    RunFor(1500);
    mainwnd::OnPeerMessage(FromPeer("", 29));  // a second notice restarts the two seconds
    RunFor(1000);
    EXPECT_EQ(Eval(w, "$('#writting_indicator').is(':visible')"), "true");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#writting_indicator').is(':visible')") == "false"; }, 3000));
}

TEST_F(ChatWindowTest, PartTimersDieWithTheWindow) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    // The stale check runs from the start; a typing notice starts its two seconds.
    mainwnd::OnPeerMessage(FromPeer("", 29));
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#writting_indicator').is(':visible')") == "true"; }));
    ASSERT_TRUE(w->IsTimerRunning(chat::TIMER_STALECHECK));
    ASSERT_TRUE(w->IsTimerRunning(chat::TIMER_WRITTINGNOTIFY));
    Shot(w, "chat_window_typing.png");
    mainwnd::OnPeerMessage(FromPeer("", 29));  // two more seconds: still running when the window closes
    ASSERT_TRUE(w->IsTimerRunning(chat::TIMER_WRITTINGNOTIFY));
    const ui::HWND h = w->GetSafeHwnd();
    platform::PostMessage(h, platform::WM_CLOSEHTML);
    ASSERT_TRUE(RunUntil([] { return ui::ChatWindowList.empty(); }, 1500));
    EXPECT_FALSE(platform::IsWindow(h));
    // Neither timer is left to tick for the gone window (KillTimer finds none).
    EXPECT_FALSE(platform::KillTimer(h, chat::TIMER_WRITTINGNOTIFY));
    EXPECT_FALSE(platform::KillTimer(h, chat::TIMER_STALECHECK));
}

TEST_F(ChatWindowTest, HistoryViewPagesThroughTheFile) {
    for (int i = 0; i < 25; ++i) {
        model::MessageRecord r = net::InitMessageRecord();
        r.m_byType = 2;
        r.m_n64SenderID = i % 2 ? kPeer : kMe;
        r.m_nMsgID = 100 + i;
        r.m_n64Time = 1700000000 + i;
        const std::vector<uint8_t> p = chat::BuildChatPayload("记录 " + std::to_string(i), {}, 0, 0);
        std::memcpy(r.m_abyPayload.data(), p.data(), p.size());
        ASSERT_TRUE(chat::SessionHistory().AppendHistory(kPeer, r));
    }
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    w->Conversation().OnViewHistoryCmd();
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#history_box .msg_row').length") == "5"; }));
    EXPECT_NE(Eval(w, "$('#history_box').text()").find("记录 24"), std::string::npos);
    EXPECT_EQ(w->Conversation().m_nHistoryPage, 3);
    // The page's selector goes through the external object.
    Eval(w, "window.external.fnHistoryShowPage('1', '" + std::to_string(kPeer) + "'); 1");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#history_box .msg_row').length") == "10"; }));
    EXPECT_NE(Eval(w, "$('#history_box').text()").find("记录 0"), std::string::npos);
    Shot(w, "chat_window_history.png");
    w->Conversation().OnClearHistoryConfirmed();
    EXPECT_EQ(chat::SessionHistory().GetHistoryPageCount(kPeer), 0);
}

// A crowd text of a member, enciphered with the member's (zero) key.
std::unique_ptr<model::MessageRecord> FromMember(int64_t member, int64_t crowd, const std::string& text, int whisper,
                                                 uint32_t msgId) {
    auto r = std::make_unique<model::MessageRecord>(net::InitMessageRecord());
    r->m_byType = 15;
    r->m_n64SenderID = member;
    r->m_n64CrowdID = crowd;
    r->m_nMsgID = msgId;
    const std::vector<uint8_t> p = chat::BuildChatPayload(text, {}, 0, whisper);
    std::memcpy(r->m_abyPayload.data(), p.data(), p.size());
    uint32_t words[16];
    std::memcpy(words, r->m_abyPayload.data(), 64);
    const uint32_t zero[4] = {0, 0, 0, 0};
    util::XxteaCode(words, 16, zero);
    std::memcpy(r->m_abyPayload.data(), words, 64);
    return r;
}

TEST_F(ChatWindowTest, CrowdTextsWhispersAndTheCrowdHistory) {
    constexpr int64_t kCrowd = 900777, kBlue = 7777777, kOtherCrowd = 900778;
    const std::string hostile = "<img src=x onerror=\"window.__pwned=1\"><script>window.__pwned=2</script>群里";
    model::CrowdRecord crowd;
    crowd.m_n64CrowdID = kCrowd;
    crowd.m_n64OwnerID = kPeer;
    crowd.m_strCrowdName = "读书会";
    crowd.m_bDataReceived = 1;
    model::ContactRecord red;
    red.m_n64ContactID = kPeer;
    red.m_strNickname = "小红";
    red.m_strCrowdNickname = "红红";
    model::ContactRecord blue;
    blue.m_n64ContactID = kBlue;
    blue.m_strNickname = "<i>小蓝</i>";
    crowd.m_vecMembers = {red, blue};
    model::CrowdRecord other;
    other.m_n64CrowdID = kOtherCrowd;
    other.m_vecMembers = {red};
    {
        std::lock_guard lock(model::g_csGlobal);
        model::Lists().g_vecAttendedCrowds.push_back(crowd);
        model::Lists().g_vecAttendedCrowds.push_back(other);
    }
    std::filesystem::remove(chat::CrowdHistory().PathOf(kCrowd));
    model::Session().g_SysInfo.enable_crowd = 1;
    // Twelve earlier texts: the window opens with the last five.
    for (int i = 0; i < 12; ++i) {
        auto r = FromMember(kPeer, kCrowd, "旧" + std::to_string(i), 0, 300 + i);
        uint32_t words[16];
        std::memcpy(words, r->m_abyPayload.data(), 64);
        const uint32_t zero[4] = {0, 0, 0, 0};
        util::XxteaCode(words, -16, zero);
        std::memcpy(r->m_abyPayload.data(), words, 64);
        r->m_byType = 2;
        ASSERT_TRUE(chat::CrowdHistory().AppendHistory(kCrowd, *r));
    }
    auto rows = [](chat::CPalvoChat* w) { return Eval(w, "String($('#remote_textbox_inner .msg_row').length)"); };

    mainwnd::OpenCrowdChatWindow(kCrowd);
    chat::CPalvoChat* w = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        w = mainwnd::FindChatWindow(kCrowd, chat::CHAT_CROWD);
        return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
    }));
    ASSERT_TRUE(RunUntil([&] { return gtk_window_is_active(w->GetGtkWindow()); }));
    EXPECT_EQ(rows(w), "5");
    EXPECT_NE(Eval(w, "$('#remote_textbox_inner').text()").find("旧11"), std::string::npos);
    EXPECT_EQ(Eval(w, "$('#remote_textbox_inner').text()").find("旧6"), std::string::npos);

    // A member's text: shown under the member's crowd name, as text, and kept.
    mainwnd::OnPeerMessage(FromMember(kPeer, kCrowd, hostile, 0, 400));
    ASSERT_TRUE(RunUntil([&] { return rows(w) == "6"; }));
    EXPECT_NE(Eval(w, "$('#remote_textbox_inner .msg_box').last().text()").find(hostile), std::string::npos);
    EXPECT_EQ(Eval(w, "$('#remote_textbox_inner .msg_label_box').last().contents().first().text()"), "红红\u00a0");
    EXPECT_EQ(Eval(w, "String(window.__pwned)"), "undefined");
    EXPECT_EQ(chat::CrowdHistory().GetHistoryPageCount(kCrowd), 2);
    // Not in the one-to-one history, and not from a crowd the sender is not in.
    EXPECT_EQ(HistoryRecords(), 0);
    mainwnd::OnPeerMessage(FromMember(kBlue, kOtherCrowd, "走错群", 0, 401));
    Settle();
    EXPECT_EQ(rows(w), "6");

    // A whisper from a member who is not selected: no row, only the mark; the
    // lines show, as text, once that member is selected.
    mainwnd::OnPeerMessage(FromMember(kBlue, kCrowd, hostile, 1, 402));
    ASSERT_TRUE(RunUntil([&] {
        return Eval(w, "String($('#crowd_members .crowd_member[member_id=\"" + std::to_string(kBlue) +
                           "\"]').hasClass('has_whisper'))") == "true";
    }));
    EXPECT_EQ(rows(w), "6");
    Eval(w, "$('#crowd_members .crowd_member[member_id=\"" + std::to_string(kBlue) + "\"]').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return !Eval(w, "$('#whisper_lines').text()").empty(); }));
    EXPECT_EQ(Eval(w, "$('#whisper_lines').text()"), hostile);
    EXPECT_EQ(Eval(w, "String($('#whisper_lines img, #whisper_lines script').length)"), "0");
    EXPECT_EQ(Eval(w, "$('#whisper_target').text()"), "<i>小蓝</i>");
    EXPECT_EQ(Eval(w, "String(window.__pwned)"), "undefined");
    EXPECT_EQ(chat::CrowdHistory().GetHistoryPageCount(kCrowd), 2);  // whispers stay out of it
    w->Crowd()->OnWhisperToggleClick();
    EXPECT_EQ(Eval(w, "$('#action_whisper').text()"), "关闭私聊");
    Shot(w, "chat_crowd_whisper.png");

    // The history pages through the crowd's file, from the page's selector too.
    w->Conversation().OnViewHistoryCmd();
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "String($('#history_box .msg_row').length)") == "3"; }));
    Eval(w, "window.external.fnHistoryShowPage('1', '" + std::to_string(kCrowd) + "'); 1");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "String($('#history_box .msg_row').length)") == "10"; }));
    EXPECT_NE(Eval(w, "$('#history_box').text()").find("旧0"), std::string::npos);
    Shot(w, "chat_crowd_history.png");

    std::filesystem::remove(chat::CrowdHistory().PathOf(kCrowd));
    std::lock_guard lock(model::g_csGlobal);
    auto& v = model::Lists().g_vecAttendedCrowds;
    v.erase(std::remove_if(v.begin(), v.end(), [](const model::CrowdRecord& c) {
                return c.m_n64CrowdID == kCrowd || c.m_n64CrowdID == kOtherCrowd;
            }),
            v.end());
}

TEST_F(ChatWindowTest, RestoredCrowdRowsNameSendersWhoAreNoLongerMembers) {
    // Rows restored from the crowd's history name their sender as the crowd
    // does, else as the contact list does (a member who left, or one the
    // member list has not brought yet), else by id; never "0".
    constexpr int64_t kCrowd = 900779, kOldFriend = 6660001, kStranger = 6660002;
    model::CrowdRecord crowd;
    crowd.m_n64CrowdID = kCrowd;
    crowd.m_n64OwnerID = kPeer;
    crowd.m_strCrowdName = "读书会";
    crowd.m_bDataReceived = 1;
    model::ContactRecord red;
    red.m_n64ContactID = kPeer;
    red.m_strNickname = "小红";
    red.m_strCrowdNickname = "红红";
    crowd.m_vecMembers = {red};
    model::ContactRecord oldFriend;
    oldFriend.m_n64ContactID = kOldFriend;
    oldFriend.m_strNickname = "老朋友";
    {
        std::lock_guard lock(model::g_csGlobal);
        model::Lists().g_vecAttendedCrowds.push_back(crowd);
        model::Lists().g_vecContacts.push_back(oldFriend);
    }
    std::filesystem::remove(chat::CrowdHistory().PathOf(kCrowd));
    model::Session().g_SysInfo.enable_crowd = 1;
    int32_t msgId = 500;
    for (int64_t sender : {kPeer, kOldFriend, kStranger}) {
        auto r = FromMember(sender, kCrowd, "话" + std::to_string(sender), 0, msgId++);
        uint32_t words[16];
        std::memcpy(words, r->m_abyPayload.data(), 64);
        const uint32_t zero[4] = {0, 0, 0, 0};
        util::XxteaCode(words, -16, zero);
        std::memcpy(r->m_abyPayload.data(), words, 64);
        r->m_byType = 2;
        ASSERT_TRUE(chat::CrowdHistory().AppendHistory(kCrowd, *r));
    }

    mainwnd::OpenCrowdChatWindow(kCrowd);
    chat::CPalvoChat* w = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        w = mainwnd::FindChatWindow(kCrowd, chat::CHAT_CROWD);
        return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
    }));
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "String($('#remote_textbox_inner .msg_row').length)") == "3"; }));
    EXPECT_EQ(Eval(w, "$('#remote_textbox_inner .msg_label_box').map(function () {"
                      " return $(this).contents().first().text(); }).get().join('|')"),
              "红红\u00a0|老朋友\u00a0|" + std::to_string(kStranger) + "\u00a0");
    Shot(w, "chat_crowd_restored_senders.png");

    std::filesystem::remove(chat::CrowdHistory().PathOf(kCrowd));
    std::lock_guard lock(model::g_csGlobal);
    auto& v = model::Lists().g_vecAttendedCrowds;
    v.erase(std::remove_if(v.begin(), v.end(), [](const model::CrowdRecord& c) { return c.m_n64CrowdID == kCrowd; }),
            v.end());
    auto& contacts = model::Lists().g_vecContacts;
    contacts.erase(std::remove_if(contacts.begin(), contacts.end(),
                                  [](const model::ContactRecord& c) { return c.m_n64ContactID == kOldFriend; }),
                   contacts.end());
}

TEST_F(ChatWindowTest, QuietConversationClearsAndItsLinkOpensTheHistory) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    mainwnd::OnPeerMessage(FromPeer("旧消息"));
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#remote_textbox_inner .msg_row').length") == "1"; }));
    // 30 minutes of quiet are not enough; 31 are, at every later tick.
    w->Conversation().m_n64LastMsgTime = model::Now() - chat::kStaleSeconds;
    w->Conversation().OnStaleCheck();
    EXPECT_EQ(Eval(w, "$('#remote_textbox_inner .msg_row').length"), "1");
    w->Conversation().m_n64LastMsgTime = model::Now() - 31 * 60;
    w->Conversation().OnStaleCheck();
    EXPECT_EQ(Eval(w, "$('#remote_textbox_inner .msg_row').length"), "0");
    EXPECT_EQ(Eval(w, "$('#show_historymsgs').length"), "1");
    // The link is a click of the page: it reaches the window and opens the view.
    Eval(w, "document.getElementById('show_historymsgs').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#history_box .msg_row').length") == "1"; }));
    EXPECT_EQ(w->Conversation().m_nHistoryPage, 1);
}

TEST(ChatWindowPartsTest, TheModePicksThePartsAndTheirRows) {
    struct Case {
        int mode;
        bool single, crowd, conference, call, merge;
        int width;
        uint32_t border;
    } cases[] = {
        {chat::CHAT_SINGLE, true, false, false, true, true, chat::kChatWidth, ui::IDB_BORDER_DEFAULT},
        {chat::CHAT_CROWD, false, true, false, false, false, chat::kCrowdWidth, chat::IDB_BORDER_CROWD},
        {chat::CHAT_CONFERENCE, false, false, true, true, false, chat::kChatWidth, ui::IDB_BORDER_DEFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        chat::CPalvoChat w(c.mode);
        EXPECT_EQ(w.Single() != nullptr, c.single);
        EXPECT_EQ(w.Crowd() != nullptr, c.crowd);
        EXPECT_EQ(w.Conference() != nullptr, c.conference);
        EXPECT_EQ(w.CallState() != nullptr, c.call);
        EXPECT_EQ(w.Merge() != nullptr, c.merge);
        EXPECT_EQ(w.Mode().Width(), c.width);
        EXPECT_EQ(w.m_nBorderBitmapID, c.border);
        // The border picture is one of the program's: the shadow frame shows.
        ui::CImgBorderDlg border(nullptr);
        border.LoadBorderImage(w.m_nBorderBitmapID);
        EXPECT_GT(border.m_nImageWidth, 0);
        EXPECT_GT(border.m_nImageHeight, 0);
        // Every chat has the conversation's rows; the call box's tick only comes with a call.
        EXPECT_NE(w.Maps().FindTimer(chat::TIMER_STALECHECK), nullptr);
        EXPECT_NE(w.Maps().FindTimer(chat::TIMER_WRITTINGNOTIFY), nullptr);
        EXPECT_NE(w.Maps().FindClick("ok_btn"), nullptr);
        EXPECT_NE(w.Maps().FindClick("a_quickreply"), nullptr);
        EXPECT_EQ(w.Maps().FindTimer(chat::TIMER_CONFWORDS) != nullptr, c.conference);
        EXPECT_EQ(w.Maps().FindMessage(platform::WM_AVCHATBOXTICK) != nullptr, c.call);
    }
}

// The custom skins are the hooks the window was made with: its menu's
// commands ask them, and a window made without any finds no custom skin and
// chooses no picture.
// The crowd window's shadow, scaled as the window scales it, lies all
// around the window with its offsets on every side.
TEST(ChatWindowPartsTest, TheCrowdShadowLiesAroundTheCrowdWindow) {
    chat::CPalvoChat w(chat::CHAT_CROWD);
    ui::CImgBorderDlg border(nullptr);
    border.LoadBorderImage(w.m_nBorderBitmapID);
    const int paintedW = static_cast<int>(border.m_nImageWidth * w.m_fBorderScaleX);
    const int paintedH = static_cast<int>(border.m_nImageHeight * w.m_fBorderScaleY);
    EXPECT_GE(paintedW, w.Mode().Width() + 2 * w.m_nBorderOffsetX);
    EXPECT_LE(paintedW, w.Mode().Width() + 2 * w.m_nBorderOffsetX + 4);
    EXPECT_GE(paintedH, chat::kChatHeight + 2 * w.m_nBorderOffsetY);
    EXPECT_LE(paintedH, chat::kChatHeight + 2 * w.m_nBorderOffsetY + 4);
}

TEST(ChatWindowPartsTest, SkinsAreTheHooksTheWindowWasMadeWith) {
    std::vector<std::string> calls;
    chat::ChatSkinHooks hooks;
    hooks.applyCustSkin = [&] {
        calls.push_back("apply");
        return std::string("/skins/a.png");
    };
    hooks.pickSkinFile = [&] {
        calls.push_back("pick");
        return std::string("/pictures/b.png");
    };
    hooks.addCustSkin = [&](const std::string& path, std::string* copied) {
        calls.push_back("add " + path);
        *copied = "/skins/b.png";
        return true;
    };
    hooks.clearCustSkins = [&] {
        calls.push_back("clear");
        return 0;
    };
    chat::CPalvoChat w(chat::CHAT_SINGLE, {}, hooks);
    EXPECT_EQ(w.Skins()->CustSkinFile(), "/skins/a.png");
    EXPECT_TRUE(w.OnCommand(chat::ID_CHATSKIN_ADD));
    EXPECT_TRUE(w.OnCommand(chat::ID_CHATSKIN_CLEARCUSTOM));
    EXPECT_EQ(calls, (std::vector<std::string> {"apply", "pick", "add /pictures/b.png", "clear"}));

    chat::CPalvoChat bare(chat::CHAT_CROWD);
    EXPECT_EQ(bare.Skins()->CustSkinFile(), "");
    EXPECT_TRUE(bare.OnCommand(chat::ID_CHATSKIN_ADD));
    EXPECT_TRUE(bare.OnCommand(chat::ID_CHATSKIN_CLEARCUSTOM));
}

TEST(ChatListHelpersTest, ImageSizeAndVersion) {
    struct Case {
        const char* name;
        int w, h;
    } cases[] = {{"abc.jpg_640x480", 640, 480}, {"photo.jpg", 0, 0}, {"a.jpg_120x", 120, 0}, {"x.jpg_x90", 0, 0}};
    for (const Case& c : cases) {
        int w = -1, h = -1;
        mainwnd::ParseImageSizeFromName(c.name, &w, &h);
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
    }
    EXPECT_TRUE(mainwnd::IsVersionOlder("1.56", "1.6"));
    EXPECT_FALSE(mainwnd::IsVersionOlder("1.56", "1.56"));
    EXPECT_TRUE(mainwnd::IsVersionOlder("1.9", "1.10") == false);
}

}  // namespace
