// The main window as a shell of controllers: every message and timer the
// window answers has exactly one row (two controllers claiming one id would
// abort at construction), commands reach their controller, and the info
// window is held by handle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chat/core/call_wiring.h"
#include "chat/core/offer_state.h"
#include "main/core/main_menus.h"
#include "main/core/tray_menu.h"
#include "main/av_setup_controller.h"
#include "main/chat_skins.h"
#include "main/chats_controller.h"
#include "main/conference_controller.h"
#include "main/contacts_controller.h"
#include "main/crowds_controller.h"
#include "main/desktop_controller.h"
#include "main/gifts_controller.h"
#include "main/login_controller.h"
#include "main/menus_controller.h"
#include "main/palvo_dlg.h"
#include "main/presence_controller.h"
#include "main/profile_controller.h"
#include "main/service_controller.h"
#include "main/session_wiring.h"
#include "main/session_controller.h"
#include "main/tray_controller.h"
#include "model/globals.h"
#include "model/link_state.h"
#include "model/temp_files.h"
#include "net/engine_runtime.h"
#include "platform/window_handles.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "ui/base_html.h"
#include "ui/external_object.h"
#include "ui/script_value.h"

namespace mainwnd {
namespace {

constexpr int64_t kCachedUser = 4242424;
constexpr const char* kCachedProfile = R"({"user_id":"4242424","nickname":"阿四"})";

// What a page other than the main one (a chat or space window's: only the
// shared methods) is answered.
std::string OtherPageAsks(const char* method, int64_t id) {
    ui::CImpIDispatch other;
    return other.InvokeJson(method, "[\"" + std::to_string(id) + "\"]");
}

TEST(MainControllers, EveryMessageAndTimerOfTheWindowHasARow) {
    CPalvoDlg dlg;
    const ui::WindowMaps& maps = dlg.Maps();
    const uint32_t messages[] = {
        platform::WM_APPEXIT,           platform::WM_READYFORLOGIN,     platform::WM_LOGINSUCCESS,
        platform::WM_HEARTBEATRECEIVED, platform::WM_USERACTIVITY,      platform::WM_STARTMSGENGINE,
        platform::WM_STOPMSGENGINE,     platform::WM_MSGENGINEFAILED,   platform::WM_CONTACTOFFLINE,
        platform::WM_CONTACTSCOMMDATAFETCHED, platform::WM_LINKDETECTFINISHED, platform::WM_PORTRAITSUPDATED,
        platform::WM_GROUPMEMBERSCFGCANCELED, platform::WM_GETSESSIONKEY, platform::WM_PEERMESSAGE,
        platform::WM_COMMAND,           platform::WM_CLOSE,             platform::WM_ALBUMFULLSCREENVIEW,
        platform::WM_CLOSEIMGVIEWER,    platform::WM_CLOSENOTICE,       platform::WM_CONTACTMENU,
        platform::WM_CONTACTLINKED,     platform::WM_PORTMAP_NOTIFY,
    };
    for (uint32_t m : messages) EXPECT_NE(maps.FindMessage(m), nullptr) << "message " << m;
    const uint32_t timers[] = {TIMER_HOUSEKEEPING, TIMER_DUPLOGINEXIT, TIMER_KEEPSERVERLINKALIVE, TIMER_FINALEXIT,
                               TIMER_CLOSECHILDDLG, TIMER_CHATOPENING, TIMER_ALBUMVIEWER, TIMER_CLIPBOARDUSERID,
                               TIMER_ADDRUPDATE, TIMER_LINKDETECT, TIMER_CANCELDOWNLOAD};
    for (uint32_t t : timers) EXPECT_NE(maps.FindTimer(t), nullptr) << "timer " << t;
    const char* clicks[] = {"a_sysmenu_min", "a_sysmenu_close", "a_login_status_item", "sf_contacts",
                            "sf_search",     "sf_nav",          "sf_system",           "reg_now",
                            "forget_pwd",    "a_more",          "a_sysmenu_skin",      "new_release_tip",
                            "notice_tip"};
    for (const char* c : clicks) EXPECT_NE(maps.FindClick(c), nullptr) << "click " << c;
}

// The window's hooks are the ones it was made with, and the program's own
// leave no session work undone (an empty hook silently does nothing).
TEST(MainControllers, HooksAreTheOnesTheWindowWasMadeWith) {
    const SessionHooks own = MakeSessionHooks();
    const std::pair<const char*, bool> wired[] = {
        {"startHeartBeat", bool(own.startHeartBeat)},
        {"startLinkDetect", bool(own.startLinkDetect)},
        {"stopLinkDetect", bool(own.stopLinkDetect)},
        {"startPendingResend", bool(own.startPendingResend)},
        {"updateTransferAddresses", bool(own.updateTransferAddresses)},
        {"keepServerLinkAlive", bool(own.keepServerLinkAlive)},
        {"startLanPresence", bool(own.startLanPresence)},
        {"startNetworkMonitor", bool(own.startNetworkMonitor)},
        {"startPortRetrieval", bool(own.startPortRetrieval)},
        {"startLoopbackReceivers", bool(own.startLoopbackReceivers)},
        {"updateChatPeerState", bool(own.updateChatPeerState)},
        {"wireEngine", bool(own.wireEngine)},
        {"runtime", own.runtime != nullptr},
        {"targets", bool(own.targets)},
    };
    for (const auto& [name, set] : wired) EXPECT_TRUE(set) << name;

    std::vector<std::string> calls;
    SessionHooks hooks;
    hooks.keepServerLinkAlive = [&] { calls.push_back("keepalive"); };
    hooks.startLinkDetect = [&](int32_t kind, int64_t id) {
        calls.push_back("detect " + std::to_string(kind) + " " + std::to_string(id));
    };
    CPalvoDlg dlg(hooks);
    for (uint32_t t : {TIMER_KEEPSERVERLINKALIVE, TIMER_LINKDETECT}) {
        const auto* row = dlg.Maps().FindTimer(t);
        ASSERT_NE(row, nullptr) << t;
        (*row)();
    }
    EXPECT_EQ(calls, (std::vector<std::string> {"keepalive", "detect 3 0"}));
}

// Every address the window opens goes to the opener it was made with: its
// own buttons, and the pages' links and folders handed to it (WM_OPENURL).
TEST(MainControllers, AddressesOpenWithTheOpenerTheWindowWasMadeWith) {
    std::vector<std::string> opened;
    CPalvoDlg dlg({}, DefaultFilePickers(), {[&](const std::string& url) { opened.push_back(url); }});
    const auto* click = dlg.Maps().FindClick("reg_now");
    ASSERT_NE(click, nullptr);
    (*click)();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("http://", 0), 0u) << opened[0];
    EXPECT_EQ(opened[0].substr(opened[0].size() - 4), "?p=1") << opened[0];

    const auto* row = dlg.Maps().FindMessage(platform::WM_OPENURL);
    ASSERT_NE(row, nullptr);
    platform::Message m;
    m.msg = platform::WM_OPENURL;
    m.payload = platform::MakePayload<std::string>("file:///tmp/received");
    (*row)(m);
    EXPECT_EQ(opened, (std::vector<std::string> {opened[0], "file:///tmp/received"}));

    // Swapped mid-run, as the program's tests do: the controllers open with the new one.
    std::vector<std::string> later;
    dlg.Urls().openUrl = [&](const std::string& url) { later.push_back(url); };
    (*click)();
    EXPECT_EQ(later.size(), 1u);
    EXPECT_EQ(opened.size(), 2u);
}

// What the window hands out is each feature's own controller: a face wired
// to the wrong one (or left out) would send a page method or a peer message
// to a controller that does not own it.
TEST(MainControllers, EachFaceIsTheControllerThatOwnsTheFeature) {
    CPalvoDlg dlg;
    const MainFaces& f = dlg.Faces();
    const struct {
        const void* face;
        const void* owner;
        const char* name;
    } rows[] = {
        {f.info, static_cast<InfoCard*>(&dlg.Get<DesktopController>()), "info"},
        {f.desktop, static_cast<DesktopView*>(&dlg.Get<DesktopController>()), "desktop"},
        {f.crowds, static_cast<CrowdLists*>(&dlg.Get<CrowdsController>()), "crowds"},
        {f.tray, static_cast<TrayIconView*>(&dlg.Get<TrayController>()), "tray"},
        {f.groups, static_cast<GroupMembers*>(&dlg.Get<ContactsController>()), "groups"},
        {f.gifts, static_cast<GiftsShown*>(&dlg.Get<GiftsController>()), "gifts"},
        {f.profile, static_cast<ProfileForms*>(&dlg.Get<ProfileController>()), "profile"},
        {f.profiles, static_cast<UserProfiles*>(&dlg.Get<ServiceController>()), "profiles"},
        {f.skins, static_cast<SysSkins*>(&dlg.Get<MenusController>()), "skins"},
        {f.lock, static_cast<LockCover*>(&dlg.Get<SessionController>()), "lock"},
        {f.chats, static_cast<ChatOpener*>(&dlg.Get<ChatsController>()), "chats"},
        {f.camera, static_cast<CameraSnapshot*>(&dlg.Get<AvSetupController>()), "camera"},
        {f.sound, static_cast<MessageSound*>(&dlg.Get<AvSetupController>()), "sound"},
        {f.conference, static_cast<ConferenceWindows*>(&dlg.Get<ConferenceController>()), "conference"},
        {f.peerActions, &dlg.PeerActions(), "peerActions"},
        {f.pickers, &dlg.Pickers(), "pickers"},
    };
    for (const auto& r : rows) {
        EXPECT_NE(r.face, nullptr) << r.name;
        EXPECT_EQ(r.face, r.owner) << r.name;
    }
    // An info card set through the face is the one the desktop holds.
    const platform::HWND card = platform::RegisterWindow([](platform::Message&) -> int64_t { return 0; });
    f.info->SetInfoDlg(card);
    EXPECT_EQ(dlg.Get<DesktopController>().InfoDlg(), card);
    f.info->SetInfoDlg(platform::kNoWindow);
    platform::UnregisterWindow(card);
    // A window never shown is not the live main window: the other windows'
    // pages find nothing to reach, even for a profile it has cached.
    model::GetCachedProfile(kCachedUser);
    model::StoreCachedProfile(kCachedUser, kCachedProfile);
    EXPECT_EQ(OtherPageAsks("fnGetUserProfile", kCachedUser), ui::ScriptValue::Text("").ToReplyJson());
}

// The tray menu says whether the window is locked: while the main page is
// not loaded it cannot ask, and no menu is offered.
TEST(MainControllers, NoTrayMenuWhileTheMainPageIsNotLoaded) {
    CPalvoDlg dlg;
    ASSERT_EQ(dlg.m_bDocComplete, 0);
    EXPECT_TRUE(dlg.Get<TrayController>().CurrentMenu().empty());
}

// The other windows' pages (chat, space) reach the profiles of the main
// window once it is shown, and nothing once it has gone; the main page asks
// its own window from the start.
TEST(MainControllers, OtherPagesAskTheProfilesOfTheShownWindowWhileItLives) {
    platform::RunPendingForTests();  // this thread is the UI thread
    model::GetCachedProfile(kCachedUser);
    model::StoreCachedProfile(kCachedUser, kCachedProfile);
    const std::string cached = ui::ScriptValue::Text(kCachedProfile).ToReplyJson();
    const std::string none = ui::ScriptValue::Text("").ToReplyJson();
    {
        CPalvoDlg dlg;
        ui::CImpIDispatch shared;
        ui::SetSharedExternal(&shared);
        ui::CImpIDispatch* mainPage = dlg.GetExternal();
        ASSERT_NE(mainPage, nullptr);
        EXPECT_EQ(mainPage->InvokeJson("fnGetUserProfile", "[\"" + std::to_string(kCachedUser) + "\"]"), cached);
        ui::SetSharedExternal(nullptr);
        EXPECT_EQ(OtherPageAsks("fnGetUserProfile", kCachedUser), none);
        dlg.Get<ServiceController>().OnWindowCreated();
        EXPECT_EQ(OtherPageAsks("fnGetUserProfile", kCachedUser), cached);
    }
    EXPECT_EQ(OtherPageAsks("fnGetUserProfile", kCachedUser), none);
}

// A chat window asks for a skin picture with the choosers of the main window
// that opened it, as they are when asked (a test swaps them mid-run), and
// gets none once that window has gone: the chat window may outlive it.
TEST(MainControllers, AChatWindowsSkinPictureComesFromItsMainWindowWhileItLives) {
    chat::ChatSkinHooks hooks;
    {
        CPalvoDlg dlg({}, {nullptr, [] { return std::string("/tmp/first.png"); }});
        hooks = MainChatSkinHooks(dlg.PickersWhileAlive());
        ASSERT_TRUE(hooks.pickSkinFile);
        EXPECT_EQ(hooks.pickSkinFile(), "/tmp/first.png");
        dlg.Pickers().skinFile = [] { return std::string("/tmp/second.png"); };
        EXPECT_EQ(hooks.pickSkinFile(), "/tmp/second.png");
    }
    EXPECT_EQ(hooks.pickSkinFile(), "");
}

TEST(MainControllers, EveryExternalMethodHasAHandler) {
    CPalvoDlg dlg;
    for (const ui::ExternalMethod& m : ui::kExternalMethods)
        EXPECT_TRUE(dlg.HasPageHandler(m.name)) << m.name;
}

// A method that only does its work answers nothing: the page's call gives
// undefined, as for any call without a result ({} on the bridge).
TEST(MainControllers, MethodsWithoutAnAnswerLeaveTheResultEmpty) {
    platform::RunPendingForTests();
    CPalvoDlg dlg;
    ui::CImpIDispatch shared;
    ui::SetSharedExternal(&shared);
    ui::CImpIDispatch* page = dlg.GetExternal();
    ASSERT_NE(page, nullptr);
    model::UserOptions options;
    std::string nickname;
    {
        std::lock_guard lock(model::g_csGlobal);
        options = model::Session().g_Options;
        nickname = model::Session().g_strNickname;
    }
    const model::UserOptions& o = options;
    const std::string sameOptions = "[" + std::to_string(o.privacy_addascontact_type) + ",\"\",\"\"," +
                                    std::to_string(o.palvo_opt_idleminutes) + "," +
                                    std::to_string(o.palvo_opt_idleswitchstatus) + ",\"\"," +
                                    std::to_string(o.privacy_openscope) + ",\"\"," +
                                    std::to_string(o.palvo_opt_msg_sound) + "," +
                                    std::to_string(o.palvo_opt_classic_chat_ui) + "," +
                                    std::to_string(o.palvo_opt_classic_chat_time) + "," +
                                    std::to_string(o.palvo_opt_alwaystopmost) + "," +
                                    std::to_string(o.palvo_opt_min_lock) + "," +
                                    std::to_string(o.palvo_opt_autohidenav) + "," +
                                    std::to_string(o.palvo_opt_videofullsize) + "]";
    // No main window takes the posted blocks: each is freed at the post.
    const std::pair<const char*, std::string> calls[] = {
        {"fnBaseInfoSetted", "[\"/no/such/portrait.jpg\",1,\"" + nickname + "\",0,0,0,0,0,0,0]"},
        {"fnInitBaseInfoCancel", "[]"},
        {"fnSetupBaseinfo", "[]"},
        {"fnOptionsChanged", sameOptions},
        {"fnUpdateUserProfile", "[\"{}\"]"},
        {"fnVisitContactHomepage", "[\"20240001\"]"},
        {"fnDelTempImgFile", "[\"/no/such/picture.jpg\"]"},
        {"fnSendGifstOK", "[\"{}\",1,\"[2]\",\"20240001\",5]"},
        {"fnSendGifts", "[\"20240001\"]"},
        {"fnGiftsView", "[0,\"20240001\",\"[]\"]"},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(page->InvokeJson(name, args), "{}") << name;
    platform::RunPendingForTests();
    ui::SetSharedExternal(nullptr);
    std::lock_guard lock(model::g_csGlobal);
    model::Session().g_Options = options;
}

// The key the program asks of its page is the page's text or nothing: a
// page that cannot answer (not loaded, reloading) gives an empty key, not
// the "0" of a refused call.
TEST(MainControllers, NoSessionKeyWhileThePageCannotAnswer) {
    CPalvoDlg dlg;
    {
        std::lock_guard lock(model::g_csGlobal);
        model::Session().g_strWebSessionKey = "an older key";
    }
    const auto* row = dlg.Maps().FindMessage(platform::WM_GETSESSIONKEY);
    ASSERT_NE(row, nullptr);
    platform::Message m;
    m.msg = platform::WM_GETSESSIONKEY;
    (*row)(m);
    std::lock_guard lock(model::g_csGlobal);
    EXPECT_EQ(model::Session().g_strWebSessionKey, "");
    EXPECT_EQ(dlg.GetEncryptedSessionKey(true), "");
}

TEST(MainControllers, CommandsReachTheControllerThatOwnsThem) {
    CPalvoDlg dlg;
    const int32_t before = model::OnlineStatus();
    EXPECT_TRUE(dlg.OnCommand(ID_STATUS_BUSY));
    EXPECT_EQ(model::OnlineStatus(), 2);
    EXPECT_TRUE(dlg.OnCommand(ID_TRAY_ONLINE));
    EXPECT_EQ(model::OnlineStatus(), 0);
    EXPECT_TRUE(dlg.OnCommand(ID_SKIN_ADD));
    EXPECT_TRUE(dlg.OnCommand(ID_CONTACTS_FRIENDS));
    // "关于(&A)" and the navigation kinds answer even before the page is there.
    EXPECT_TRUE(dlg.OnCommand(ID_SYS_ABOUT));
    EXPECT_TRUE(dlg.OnCommand(ID_NAV_FIRST));
    EXPECT_FALSE(dlg.OnCommand(1));
    model::SetOnlineStatus(before);
}

void CollectIds(const std::vector<ui::MenuItem>& items, std::vector<uint32_t>& out) {
    for (const ui::MenuItem& i : items) {
        if (i.id) out.push_back(i.id);
        CollectIds(i.submenu, out);
    }
}

// Every entry of every menu the main window shows reaches a command row: a
// controller that forgot to bind one leaves a menu entry that does nothing.
TEST(MainControllers, EveryMainMenuEntryHasACommandRow) {
    CPalvoDlg dlg;
    const std::vector<MenuGroup> groups = {{0, "同学"}, {3, "同事"}};
    std::vector<uint32_t> ids;
    CollectIds(BuildSystemMenu(), ids);
    CollectIds(BuildNavMenu(), ids);
    CollectIds(BuildSearchMenu(true), ids);
    CollectIds(BuildContactsMenu(groups, true, true), ids);
    CollectIds(BuildLoginStatusMenu(0), ids);
    CollectIds(BuildSelfMenu(), ids);
    CollectIds(BuildPasteMenu(std::string("1"), false), ids);
    for (int32_t view : {0, 1, 2, 3, 4}) {
        ContactMenuInput in;
        in.view = view;
        in.groups = groups;
        CollectIds(BuildContactMenu(in), ids);
    }
    ContactMenuInput found;
    found.searchResult = true;
    CollectIds(BuildContactMenu(found), ids);
    for (const platform::TrayMenuItem& t : BuildTrayMenu({}))
        if (t.id) ids.push_back(t.id);
    ASSERT_GT(ids.size(), 40u);
    for (uint32_t id : ids) EXPECT_NE(dlg.Maps().FindCommand(id), nullptr) << "command " << id;
}

// Each action a peer message can be decided to has its row once the
// controllers are bound; crowd notices and received texts have theirs.
TEST(MainControllers, EveryPeerActionHasARow) {
    CPalvoDlg dlg;
    const PeerActionRows& rows = dlg.PeerActions();
    for (int a = static_cast<int>(chat::PeerAction::ShowTyping); a <= static_cast<int>(chat::kLastPeerAction);
         ++a)
        EXPECT_NE(rows.Find(static_cast<chat::PeerAction>(a)), nullptr) << "action " << a;
    EXPECT_EQ(rows.Find(chat::PeerAction::Drop), nullptr);
    EXPECT_NE(rows.CrowdNotice(), nullptr);
    EXPECT_NE(rows.TextReceived(), nullptr);
}

TEST(MainControllersDeathTest, ASecondPeerActionRowAbortsNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            net::EngineRuntime rt;
            PeerActionRows rows;
            static const MainFaces noMainWindow;
            BindConversationRows(rows, chat::NoCallWiring(rt), noMainWindow);
            rows.On(chat::PeerAction::FileOffer, [](model::MessageRecord&) {});
        },
        "second row for action 7");
    EXPECT_DEATH(
        {
            PeerActionRows rows;
            rows.OnTextReceived([](model::MessageRecord&) {});
            rows.OnTextReceived([](model::MessageRecord&) {});
        },
        "second row for received texts");
}

// The exit road runs each controller's own exit once: the desktop's open
// info window is asked to close before the stop signal goes up.
TEST(MainControllers, TheExitRoadRunsEachControllersExitOnce) {
    platform::RunPendingForTests();  // this thread is the UI thread
    CPalvoDlg dlg;
    std::vector<uint32_t> got;
    bool stopRaisedAtClose = true;
    const platform::HWND info = platform::RegisterWindow([&](platform::Message& m) -> int64_t {
        got.push_back(m.msg);
        stopRaisedAtClose = platform::AppStop().IsRaised();
        return 0;
    });
    dlg.Get<DesktopController>().SetInfoDlg(info);
    dlg.OnAppExit();
    EXPECT_EQ(got, std::vector<uint32_t>{platform::WM_CLOSEHTML});
    EXPECT_FALSE(stopRaisedAtClose);
    EXPECT_EQ(dlg.Get<DesktopController>().InfoDlg(), platform::kNoWindow);
    EXPECT_TRUE(platform::AppStop().IsRaised());
    dlg.Get<DesktopController>().SetInfoDlg(info);
    dlg.OnAppExit();  // the road is taken once
    EXPECT_EQ(got.size(), 1u);
    dlg.Get<DesktopController>().SetInfoDlg(platform::kNoWindow);
    platform::UnregisterWindow(info);
    platform::AppStop().ResetForTesting();
}

// The conversations' offers end with the session: a new login (a new main
// window) shows none of the last user's bars or transfers, whatever state
// each was in.
TEST(MainControllers, ANewSessionInheritsNoOfferOfTheLast) {
    platform::RunPendingForTests();  // this thread is the UI thread
    const int64_t kShown = 8888888, kSent = 7777777, kRunning = 6666666, kAside = 5555555;
    std::shared_ptr<const chat::CallWiring> last;  // as a window of the last session may still hold it
    {
        CPalvoDlg dlg;
        last = dlg.Calls();
        chat::ConversationOffers& offers = *dlg.Calls()->offers;
        offers.For(kShown).PeerOffer("a.txt");
        offers.For(kSent).OwnOffer("b.txt", 1000);
        offers.For(kRunning).PeerOffer("c.txt");
        offers.For(kRunning).Accept(3, 1000);
        offers.For(kAside).OwnOffer("d.txt", 1000);
        offers.For(kAside).SetAside(1000, 30);
        ASSERT_EQ(offers.For(kRunning).State(), chat::OfferState::Running);
    }
    CPalvoDlg next;
    for (int64_t id : {kShown, kSent, kRunning, kAside})
        EXPECT_EQ(next.Calls()->offers->Find(id), nullptr) << id;
    for (int64_t id : {kShown, kSent, kRunning, kAside})
        EXPECT_EQ(last->offers->Find(id), nullptr) << id;
}

// The engine's wake for late crowd members (an engine hook made with the
// session) reaches the crowds controller of the window while it lives, and
// does nothing once that window is gone.
TEST(MainControllers, TheLateCrowdWakeReachesOnlyALiveWindow) {
    platform::RunPendingForTests();  // this thread is the UI thread
    net::EngineRuntime rt;
    SessionHooks hooks;
    hooks.runtime = &rt;
    hooks.targets = std::make_shared<SessionTargets>();
    WireSessionEngine(rt, hooks.targets);
    ASSERT_TRUE(rt.Wiring().lateCrowdSendWake);
    {
        CPalvoDlg dlg(hooks);
        EXPECT_TRUE(hooks.targets->lateCrowdSendWake);
        rt.Wiring().lateCrowdSendWake();
    }
    EXPECT_FALSE(hooks.targets->lateCrowdSendWake);
    rt.Wiring().lateCrowdSendWake();
}

// An address change stops the contacts' link-detection run, also when a
// crowd's or the retry queue's run was started after it; those go on.
TEST(MainControllers, TheAddressChangeStopsTheContactsLinkRun) {
    std::vector<std::pair<int32_t, std::shared_ptr<std::atomic<bool>>>> runs;
    SessionHooks h;
    WireLinkDetectHooks(h, [&runs](const net::LinkDetectParams& p) {
        runs.emplace_back(p.kind, std::make_shared<std::atomic<bool>>(false));
        return runs.back().second;
    });
    h.startLinkDetect(0, 0);
    h.startLinkDetect(2, 8001);
    h.startLinkDetect(3, 0);
    h.stopLinkDetect();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(*runs[0].second) << "the contacts' run goes on";
    EXPECT_FALSE(*runs[1].second);
    EXPECT_FALSE(*runs[2].second);
    // The change's own run is the one the next change stops.
    h.startLinkDetect(0, 0);
    h.startLinkDetect(2, 8002);
    h.stopLinkDetect();
    EXPECT_TRUE(*runs[3].second);
    EXPECT_FALSE(*runs[4].second);
}

// A message to a stranger carries my online seconds and my membership's
// end, as the session keeps them.
TEST(MainControllers, TheStrangerMessageAsksTheSessionsOnlineTimeAndMembership) {
    net::EngineRuntime rt;
    WireSessionEngine(rt, std::make_shared<SessionTargets>());
    const net::StrangerHooks& h = rt.Wiring().stranger;
    ASSERT_TRUE(h.onlineSeconds);
    ASSERT_TRUE(h.paidMemberValidTime);
    model::LoginReplyValues& r = model::Session().m_loginReply;
    const model::LoginReplyValues kept = r;
    r.g_n64OnlineSeconds = 7261;
    r.g_n64PaidMemberValidTime = 1'900'000'000;
    EXPECT_EQ(h.onlineSeconds(), 7261);
    EXPECT_EQ(h.paidMemberValidTime(), 1'900'000'000);
    r = kept;
}

// The last step sweeps what the run listed (the transfers' controller owns
// the temporary files) before the host is told to close, and only then.
TEST(MainControllers, TheFinalStepSweepsTheRunsFilesThenClosesTheHost) {
    platform::RunPendingForTests();  // this thread is the UI thread
    CPalvoDlg dlg;
    char dir[] = "/tmp/palvo-final-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string listed = std::string(dir) + "/portrait.jpg";
    std::FILE* f = std::fopen(listed.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    model::AddTempFile(listed);
    bool goneAtClose = false;
    int closes = 0;
    const platform::HWND host = platform::RegisterWindow([&](platform::Message& m) -> int64_t {
        if (m.msg == platform::WM_HOSTCLOSE) {
            ++closes;
            goneAtClose = !std::filesystem::exists(listed);
        }
        return 0;
    });
    const platform::HWND keptHost = platform::Windows().g_hWndApp.exchange(host);
    dlg.FinalExit();
    platform::RunPendingForTests();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(goneAtClose);
    platform::Windows().g_hWndApp = keptHost;
    platform::UnregisterWindow(host);
    std::filesystem::remove_all(dir);
}

// A main window and a stand-in info card that records what it is sent.
class DesktopInfoWindow : public ::testing::Test {
protected:
    void SetUp() override { platform::RunPendingForTests(); }  // this thread is the UI thread
    CPalvoDlg dlg;
    DesktopController& desk = dlg.Get<DesktopController>();
    std::vector<uint32_t> got;
    platform::HWND info = platform::RegisterWindow([this](platform::Message& m) -> int64_t {
        got.push_back(m.msg);
        return 0;
    });
};

TEST_F(DesktopInfoWindow, OnlyALiveHandleIsAskedToClose) {

    desk.SetInfoDlg(info);
    desk.CloseInfoDlg();
    EXPECT_EQ(got, std::vector<uint32_t>{platform::WM_CLOSEHTML});
    EXPECT_EQ(desk.InfoDlg(), platform::kNoWindow);

    // The info window closed on its own: its handle is dropped untouched.
    got.clear();
    desk.SetInfoDlg(info);
    platform::UnregisterWindow(info);
    desk.CloseInfoDlg();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(desk.InfoDlg(), platform::kNoWindow);
    desk.CloseInfoDlg();  // nothing held: nothing happens
}

// A portrait run ends in a redraw; the hover on a crowd that started the run
// (by asking for the crowd's data) must still see its card. Other redraws
// close it.
TEST_F(DesktopInfoWindow, APortraitRunsRedrawKeepsTheCardOtherRedrawsCloseIt) {
    dlg.m_bDocComplete = true;
    const int32_t view = model::Session().g_nDesktopView;
    model::Session().g_nDesktopView = 5;  // the navigation view: drawn by its own handler

    desk.SetInfoDlg(info);
    desk.OnPortraitsUpdated();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(desk.InfoDlg(), info);

    desk.RefreshDesktop(5, 1);
    EXPECT_EQ(got, std::vector<uint32_t>{platform::WM_CLOSEHTML});
    EXPECT_EQ(desk.InfoDlg(), platform::kNoWindow);

    model::Session().g_nDesktopView = view;
    dlg.m_bDocComplete = false;
    platform::UnregisterWindow(info);
}

}  // namespace
}  // namespace mainwnd
