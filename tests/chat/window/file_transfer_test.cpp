// File offers and transfers in the chat window on its real page, against a
// fake engine port: an offer from the peer is shown (its folder name as
// text), accepting, refusing and cancelling reach the engine with the right
// records, progress and completion rows follow the main window's reports,
// and an arrived inline picture replaces its placeholder. Pictures of the
// window go to tests/artifacts.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "chat/core/chat_menus.h"
#include "chat/core/chat_payload.h"
#include "chat/core/file_offer.h"
#include "chat/parts/file_notes.h"
#include "chat/core/call_state.h"
#include "chat/core/call_wiring.h"
#include "chat/core/file_transfers.h"
#include "chat/core/offer_state.h"
#include "chat/core/transfer_notes.h"
#include "chat/palvo_chat.h"
#include "chat/parts/call.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/main_faces.h"
#include "main/menus_controller.h"
#include "main/merge_controller.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "main/transfers_controller.h"
#include "model/globals.h"
#include "model/link_state.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "net/message_payload.h"
#include "net/wire.h"
#include "platform/idle_time.h"
#include "platform/gtk/window_shot.h"
#include "platform/wm_messages.h"
#include "util/gtk/chooser.h"
#include "util/session_globals.h"
#include "util/xxtea.h"

#include "tests/support/main_loop.h"
#include "tests/support/main_stand_in.h"
#include "tests/support/page_painted.h"
#include "tests/support/queue_mark.h"

namespace {

constexpr int64_t kMe = 123456;
constexpr int64_t kPeer = 8888888;
constexpr uint32_t kOfferMsgId = 5150;
constexpr int16_t kPeerOfferSlot = 7;

using testloop::RunUntil;

void RunFor(int ms) { RunUntil([] { return false; }, ms); }

// What was posted, clicked or delivered before is handled.
void Settle() { ASSERT_TRUE(testsupport::QueuePassed()); }

// Whether `act` starts the desktop's idle time again (and with it the
// screen saver's countdown), as a person's touch of the mouse does.
bool WakesTheDesktop(const std::function<void()>& act) {
    RunFor(1200);
    const int64_t before = platform::SystemIdleMs();
    EXPECT_GE(before, 1000) << "the display reports no idle time";
    act();
    return RunUntil([&] { return platform::SystemIdleMs() < before - 500; });
}

std::string Eval(chat::CPalvoChat* w, const std::string& js) { return w->CallScriptFunction("eval", {js}).AsText(); }

std::string ArtifactsDir() {
    std::string dir = std::string(PALVO_SOURCE_DIR) + "/tests/artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

void Shot(chat::CPalvoChat* w, const std::string& name) {
    ASSERT_TRUE(RunUntil([&] { return testsupport::PagePainted(w); }));
    GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(w->GetGtkWindow()));
    ASSERT_NE(pb, nullptr);
    EXPECT_TRUE(shot::SavePng(pb, ArtifactsDir() + "/" + name));
    g_object_unref(pb);
    testsupport::ForgetPainted(w);
}

// What the window asked of the engine.
struct FakeTransfers : chat::FileTransferPort {
    struct Sent {
        uint8_t type;
        std::vector<uint8_t> record;
    };
    std::vector<Sent> sent;
    std::vector<std::vector<chat::OfferedFile>> fileOffers;
    std::vector<std::vector<uint8_t>> offerRecords;
    std::vector<std::string> folderOffers;
    std::vector<uint16_t> started, closed;
    struct Registration {
        int64_t peer;
        uint32_t msgId;
        std::string path;
        int64_t total;
        bool folder;
    };
    std::vector<Registration> registered;
    int registerSlot = 12;
    int offerSlot = 5;
    int direction = 1;

    bool SendRecord(int64_t, uint8_t type, const std::vector<uint8_t>& record) override {
        sent.push_back({type, record});
        return true;
    }
    int OfferFiles(int64_t, const std::vector<uint8_t>& record, const std::vector<chat::OfferedFile>& files,
                   int64_t) override {
        offerRecords.push_back(record);
        fileOffers.push_back(files);
        return offerSlot;
    }
    int OfferFolder(int64_t, const std::vector<uint8_t>& record, const std::string& folder) override {
        offerRecords.push_back(record);
        folderOffers.push_back(folder);
        return offerSlot;
    }
    bool IsMyOfferTo(uint16_t slot, int64_t peer) override { return slot == offerSlot && peer == kPeer; }
    void StartFilesSend(uint16_t slot) override { started.push_back(slot); }
    bool CloseTask(uint16_t slot) override {
        closed.push_back(slot);
        return true;
    }
    int SlotDirection(uint16_t) override { return direction; }
    chat::TransferWatch watch;
    chat::TransferWatch Watch(uint16_t) override { return watch; }
    int RegisterReceived(int64_t peer, uint32_t msgId, const std::string& path, int64_t total, bool folder) override {
        registered.push_back({peer, msgId, path, total, folder});
        return registerSlot;
    }
    const Sent* LastOfType(uint8_t type) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->type == type) return &*it;
        return nullptr;
    }
};

class FileTransferWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::Session().g_n64UserID = kMe;
        util::Process().g_strUserID = std::to_string(kMe);
        model::Session().g_Options.palvo_opt_classic_chat_ui = 1;
        model::RemoveContact(kPeer);
        model::ContactRecord c;
        c.m_n64ContactID = kPeer;
        c.m_strNickname = "小红";
        c.m_bOnline = 1;
        model::ContactVectorPushBack(model::Lists().g_vecContacts, c);
        std::filesystem::remove(chat::SessionHistory().PathOf(kPeer));
        mainwnd::RegisterChatMethods();
        mainwnd::RegisterTransferMethods();
        m_rows = std::make_unique<mainwnd::PeerActionRows>();
        static const mainwnd::MainFaces noMainWindow;
        mainwnd::BindConversationRows(*m_rows, m_calls, noMainWindow);
        m_dir = std::filesystem::temp_directory_path() / ("palvo_ft_" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        chat::SetPathChooser([this](chat::ChooseWhat what, chat::CPalvoChat&) {
            m_asked.push_back(what);
            return m_choice;
        });
    }

    void TearDown() override {
        mainwnd::g_bMergeChatWindows = 0;
        model::SetNowForTesting(0);
        for (ui::CPalvoBaseHtml* w : std::vector<ui::CPalvoBaseHtml*>(ui::ChatWindowList)) {
            if (auto* c = dynamic_cast<chat::CPalvoChat*>(w)) c->Conversation().m_bCloseConfirmed = 1;
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        }
        RunUntil([] { return ui::ChatWindowList.empty(); }, 5000);
        RunFor(200);
        // Each test starts from conversations with nothing owed.
        m_calls->offers->Clear();
        chat::SetPathChooser(nullptr);
        std::filesystem::remove_all(m_dir);
    }

    // `pickers`: the main window's file dialogs the window is given.
    chat::CPalvoChat* Open(std::weak_ptr<const mainwnd::FilePickers> pickers = {}) {
        mainwnd::OpenContactChatWindow(kPeer, {.calls = m_calls, .pickers = pickers});
        chat::CPalvoChat* w = nullptr;
        EXPECT_TRUE(RunUntil([&] {
            w = mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE);
            return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
        }));
        EXPECT_TRUE(w && RunUntil([&] { return gtk_window_is_active(w->GetGtkWindow()); }));
        return w;
    }

    // A message from the peer as its client sends it: the record in the
    // payload, the first 64 bytes enciphered (the contact's key is zero).
    static std::unique_ptr<model::MessageRecord> FromPeer(uint8_t type, const std::vector<uint8_t>& record,
                                                          uint32_t msgId = 4242) {
        auto r = std::make_unique<model::MessageRecord>(net::InitMessageRecord());
        r->m_byType = type;
        r->m_n64SenderID = kPeer;
        r->m_nMsgID = msgId;
        r->m_wPeerSlot = static_cast<uint16_t>(kPeerOfferSlot);
        std::memcpy(r->m_abyPayload.data(), record.data(), record.size());
        uint32_t words[16];
        std::memcpy(words, r->m_abyPayload.data(), 64);
        const uint32_t zero[4] = {0, 0, 0, 0};
        util::XxteaCode(words, 16, zero);
        std::memcpy(r->m_abyPayload.data(), words, 64);
        return r;
    }

    static std::vector<uint8_t> Offer(const std::string& root, uint32_t count, uint64_t total) {
        chat::FileOfferRecord o;
        o.kind = root.empty() ? chat::FileOfferRecord::kFiles : chat::FileOfferRecord::kFolder;
        o.fileCount = count;
        o.totalBytes = total;
        o.rootName = root;
        return o.Write();
    }

    static bool TranMode(chat::CPalvoChat* w) { return Eval(w, "fnIsFileTranMode()") == "true"; }
    static std::string SysLines(chat::CPalvoChat* w) {
        return Eval(w, "$('.sys_msg .sys_msg_text').map(function(){return $(this).text();}).get().join('|')");
    }
    static void Click(chat::CPalvoChat* w, const std::string& id) {
        Eval(w, "document.getElementById('" + id + "').click(); 1");
        Settle();
    }

    // The peer's window merged with a second conversation, which is shown.
    struct MergedWithOther {
        static constexpr int64_t kOther = 20240001;
        explicit MergedWithOther(FileTransferWindowTest& t) {
            model::RemoveContact(kOther);
            model::ContactRecord other;
            other.m_n64ContactID = kOther;
            other.m_strNickname = "Carol";
            model::ContactVectorPushBack(model::Lists().g_vecContacts, other);
            mainwnd::RegisterMergeMethods();
            chat::CPalvoChat* w = t.Open();
            if (!w) return;
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_MERGE_WINDOWS);
            if (!RunUntil([&] { return w->Merge()->IsMerged(); })) return;
            mainwnd::OpenContactChatWindow(kOther, {});
            if (RunUntil([&] { return w->PeerID() == kOther; })) window = w;
        }
        void Show(int64_t id) {
            Eval(window, "$('.merge_item[contact_id=" + std::to_string(id) + "]').click();1");
            EXPECT_TRUE(RunUntil([&] { return window->PeerID() == id; }));
            Settle();
        }
        testwin::MainWindowStandIn main{[](platform::Message& m) -> int64_t {
            if (m.msg == platform::WM_MERGEITEMCLICK)
                if (auto id = m.Take<int64_t>()) mainwnd::OnMergeItemClick(*id);
            return 0;
        }};
        chat::CPalvoChat* window = nullptr;
    };

    FakeTransfers m_engine;
    net::EngineRuntime m_rt;
    // What the windows and the conversation rows are given: the fake pool.
    const std::shared_ptr<const chat::CallWiring> m_calls =
        std::make_shared<const chat::CallWiring>(chat::CallWiring {.files = &m_engine, .runtime = m_rt});
    std::unique_ptr<mainwnd::PeerActionRows> m_rows;
    // A message from the peer, as the engine hands it to the main window.
    void Deliver(std::unique_ptr<model::MessageRecord> r) { mainwnd::OnPeerMessage(std::move(r), *m_rows); }
    std::filesystem::path m_dir;
    std::vector<std::string> m_choice;
    std::vector<chat::ChooseWhat> m_asked;
};

TEST_F(FileTransferWindowTest, OfferIsShownAsTextAndAcceptedIntoTheChosenFolder) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    const std::string hostile = "<img src=x onerror=\"window.pwned=1\">照片";
    Deliver(FromPeer(chat::kTypeFileOffer, Offer(hostile, 2501, 5000000000ull), kOfferMsgId));
    Settle();
    ASSERT_EQ(Eval(w, "fnIsFTWaitBarRecv()"), "true");
    EXPECT_EQ(Eval(w, "$('#waitbar_filerecv .waitbar_tip').text()"), "文件发送请求，是否接受？");
    EXPECT_EQ(Eval(w, "$('#waitbar_filerecv .waitbar_line').text()"), "(文件夹:" + hostile + ",2501个文件,4.66GB)");
    EXPECT_EQ(Eval(w, "$('#waitbar_filerecv img').length"), "0");
    EXPECT_EQ(Eval(w, "String(window.pwned)"), "undefined");
    EXPECT_EQ(Eval(w, "$('#waitbar_filerecv').attr('peer_swpindex')"), "7");
    Shot(w, "chat_file_offer.png");

    // Save elsewhere: the chooser's folder, the offer's root under it.
    m_choice = {m_dir.string()};
    Click(w, "fr_saveas");
    ASSERT_TRUE(RunUntil([&] { return !m_engine.registered.empty(); }));
    const auto& reg = m_engine.registered.front();
    EXPECT_EQ(reg.peer, kPeer);
    EXPECT_EQ(reg.msgId, kOfferMsgId);
    EXPECT_EQ(reg.path, m_dir.string() + "/" + hostile + "/");
    EXPECT_EQ(reg.total, 5000000000LL);
    EXPECT_TRUE(reg.folder);
    EXPECT_TRUE(std::filesystem::is_directory(reg.path));
    const auto* accept = m_engine.LastOfType(chat::kTypeFileAccept);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->record, (chat::FileAcceptRecord{static_cast<uint16_t>(kPeerOfferSlot), kOfferMsgId}.Write()));
    EXPECT_EQ(w->Files()->Slot(), std::optional<uint16_t>(12));
    EXPECT_EQ(Eval(w, "fnIsFTWaitBarRecv()"), "false");
    EXPECT_TRUE(TranMode(w));

    // A long receive keeps the desktop awake: each progress report, and the
    // watchdog's tick.
    EXPECT_TRUE(WakesTheDesktop([&] { mainwnd::OnFileRecvProgress(kPeer, 42); }));
    Settle();
    EXPECT_EQ(Eval(w, "$('#ft_progress .ft_percent').text()"), "42%");
    EXPECT_TRUE(WakesTheDesktop([&] {
        platform::Message tick;
        tick.msg = platform::WM_TIMER;
        tick.wParam = chat::TIMER_RECVWATCHDOG;
        w->WindowProc(tick);
    }));
    Shot(w, "chat_file_receiving.png");

    mainwnd::OnFileRecvDone(kPeer, reg.path, *m_calls);
    Settle();
    EXPECT_FALSE(TranMode(w));
    EXPECT_NE(SysLines(w).find("文件已接收"), std::string::npos);
    EXPECT_EQ(Eval(w, "$('.sys_msg .sys_msg_link').length"), "1");
    EXPECT_EQ(w->Files()->Slot(), std::nullopt);
    Shot(w, "chat_file_received.png");

    // Its link has the main window open that folder, and only an existing folder.
    std::vector<std::string> opened;
    testwin::MainWindowStandIn main([&](platform::Message& m) -> int64_t {
        if (m.msg == platform::WM_OPENURL)
            if (auto url = m.Take<std::string>()) opened.push_back(*url);
        return 0;
    });
    Eval(w, "$('.sys_msg .sys_msg_link')[0].click(); 1");
    ASSERT_TRUE(RunUntil([&] { return !opened.empty(); }));
    EXPECT_FALSE(mainwnd::OpenReceivedFolder((m_dir / "missing").string()));
    EXPECT_FALSE(mainwnd::OpenReceivedFolder("relative/dir"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("file:///", 0), 0u);
}

TEST_F(FileTransferWindowTest, AnOfferThatArrivedBeforeTheWindowOpensIsShownWithTheSecondsLeft) {
    auto r = FromPeer(chat::kTypeFileOffer, Offer("", 1, 100), kOfferMsgId);
    const int64_t arrived = model::Now();
    r->m_n64Time = arrived - 30;
    Deliver(std::move(r));
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(Eval(w, "fnIsFTWaitBarRecv()"), "true");
    const int left = std::stoi(Eval(w, "$('#waitbar_filerecv .waitbar_seconds').text()"));
    // Time is under test: the wait counts on from the offer's own time, less
    // however long the window took to open.
    const int opening = static_cast<int>(model::Now() - arrived);
    EXPECT_GE(left, 60 - opening - 2) << "opened in " << opening << " s";
    EXPECT_LE(left, 60);
    EXPECT_EQ(Eval(w, "$('#waitbar_filerecv').attr('msg_id')"), std::to_string(kOfferMsgId));
    // Answered once, it is not offered again.
    Click(w, "fr_cancel");
    EXPECT_EQ(model::GetContactCopy(kPeer).m_LastMessage.m_byType, 0x7E);
}

// With no window showing the conversation, the engine's end of a transfer is
// kept only for a conversation set aside (merged), and read on its return.
TEST_F(FileTransferWindowTest, ReportsWithoutAWindowAreKeptOnlyForMergedChats) {
    struct Case {
        const char* name;
        bool setAside;
        bool received;  // a reception ended, else a send at 100
        std::string line;
    } cases[] = {
        {"send done, never set aside: nothing kept", false, false, ""},
        {"send done, set aside: its line", true, false, "Note:文件已发送"},
        {"received, never set aside: nothing kept", false, true, ""},
        {"received, set aside: its line and the folder", true, true, "Note:文件已接收@/tmp/in/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls->offers->Clear();
        chat::OfferMachine& m = m_calls->offers->For(kPeer);
        if (c.received) {
            m.Accept(3, 0);
        } else {
            m.OwnOffer("", 0);
            m.PeerAccept(3, true, 0);
        }
        if (c.setAside) m.SetAside(0, 0);
        if (c.received) mainwnd::OnFileRecvDone(kPeer, "/tmp/in/", *m_calls);
        else mainwnd::OnFileSendProgress(kPeer, 100, *m_calls);
        std::string kept;
        for (const chat::OfferAction& a : m.Return(0, {}).actions)
            if (a.effect == chat::OfferEffect::NoteLine) kept = "Note:" + a.text + (a.param.empty() ? "" : "@" + a.param);
        EXPECT_EQ(kept, c.line);
    }
    m_calls->offers->Clear();
}

TEST_F(FileTransferWindowTest, RefusingAndBadRootNamesSendTheRefusal) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    Deliver(FromPeer(chat::kTypeFileOffer, Offer("", 3, 1536), kOfferMsgId));
    Settle();
    EXPECT_EQ(Eval(w, "$('#waitbar_filerecv .waitbar_line').text()"), "(3个文件,1.50KB)");
    Click(w, "fr_cancel");
    // A refusal by hand leaves no line on the refusing side.
    EXPECT_EQ(SysLines(w), "");
    const auto* refusal = m_engine.LastOfType(chat::kTypeRequestCancel);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->record, chat::RequestCancelRecord{}.Write());
    EXPECT_FALSE(TranMode(w));
    EXPECT_TRUE(m_engine.registered.empty());

    // A root name that would climb out of the folder is never created: the
    // user is told and the peer gets the refusal at once.
    m_engine.sent.clear();
    Deliver(FromPeer(chat::kTypeFileOffer, Offer("..", 1, 10), kOfferMsgId + 1));
    Settle();
    Click(w, "fr_accept");
    EXPECT_TRUE(m_engine.registered.empty());
    EXPECT_NE(m_engine.LastOfType(chat::kTypeRequestCancel), nullptr);
    EXPECT_EQ(m_engine.LastOfType(chat::kTypeFileAccept), nullptr);
    EXPECT_FALSE(TranMode(w));
}

// A save-as answered once the offer was refused accepts nothing: its click
// queued behind the refusal's (or a folder chosen after the bar ran out)
// registers no reception, sends no acceptance and leaves the window free for
// the next offer, which is shown.
TEST_F(FileTransferWindowTest, SaveAsAfterTheRefusalAcceptsNothing) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    Deliver(FromPeer(chat::kTypeFileOffer, Offer("", 3, 1536), kOfferMsgId));
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "fnIsFTWaitBarRecv()") == "true"; }));
    m_choice = {m_dir.string()};
    // Both clicks before the window handles either.
    Eval(w, "document.getElementById('fr_cancel').click();document.getElementById('fr_saveas').click();1");
    ASSERT_TRUE(RunUntil([&] { return !m_asked.empty(); }));
    EXPECT_NE(m_engine.LastOfType(chat::kTypeRequestCancel), nullptr);
    EXPECT_TRUE(m_engine.registered.empty());
    EXPECT_EQ(m_engine.LastOfType(chat::kTypeFileAccept), nullptr);
    EXPECT_FALSE(TranMode(w));
    Deliver(FromPeer(chat::kTypeFileOffer, Offer("", 1, 100), kOfferMsgId + 1));
    EXPECT_TRUE(RunUntil([&] { return Eval(w, "fnIsFTWaitBarRecv()") == "true"; }));
}

// The peer's call request ends once on this side, whichever end comes first.
// Its bar's own time: this side reads that the request timed out, and the
// peer's withdrawal that crossed it on the wire changes nothing. The peer's
// withdrawal first: that is read, and the time-out click the page had sent
// just before asks nothing of the peer. Late cancel clicks of every request
// bar, whose bar is gone, send nothing.
TEST_F(FileTransferWindowTest, ACallRequestEndsOnceWhicheverEndComesFirst) {
    const struct {
        const char* name;
        bool ownTimeFirst;
        const char* line;
        size_t refusals;
    } cases[] = {{"own time first", true, chat::kLineRequestTimedOut, 1},
                 {"peer's withdrawal first", false, chat::kLinePeerWithdrew, 0}};
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    uint32_t msgId = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Eval(w, "$('.sys_msg').remove(); 1");
        Deliver(FromPeer(net::TYPE_AUDIOCHATREQUEST, chat::CallMediaRecord {1}.Write(), ++msgId));
        ASSERT_TRUE(RunUntil([&] { return Eval(w, "fnIsAVWaitBarRecv()") == "true"; }));
        m_engine.sent.clear();
        auto withdrawal = [&] {
            Deliver(FromPeer(chat::kTypeRequestCancel, chat::RequestCancelRecord {}.Write(), ++msgId));
        };
        if (c.ownTimeFirst) {
            // The count-down's last second, then the page's own time-out click.
            Eval(w, "g_nWaitBarLeft = 0; 1");
            ASSERT_TRUE(RunUntil([&] { return m_engine.LastOfType(chat::kTypeRequestCancel) != nullptr; }));
            Shot(w, "call_request_timed_out_callee.png");
            withdrawal();
        } else {
            withdrawal();
            w->OnHtmlElementClick("avr_cancel");
        }
        Settle();
        EXPECT_EQ(SysLines(w), c.line);
        EXPECT_EQ(m_engine.sent.size(), c.refusals);
        EXPECT_EQ(w->CallState()->Machine().State(), chat::CallState::Idle);
        EXPECT_EQ(Eval(w, "$('.waitbar').length"), "0");
    }
    m_engine.sent.clear();
    for (const char* id : {"cancel_btn", "avr_cancel", "fr_cancel"}) w->OnHtmlElementClick(id);
    EXPECT_TRUE(m_engine.sent.empty());
}

// A file offer that nobody answers ends on either side's bar: both count the
// same 90 s, so the offering side's withdrawal and the receiving side's
// refusal may cross on the wire and each find no bar left. Whatever the
// order, this side reads one line: its own bar's time-out, or the peer's
// cancel where that came first (and then the time-out click the page had
// sent just before asks nothing of the peer). Withdrawn by hand, the offer
// is said to be withdrawn; refused by hand, it leaves no line. A set of
// files offered by the peer is named as its bar names it (count and size):
// its offer carries no file names.
TEST_F(FileTransferWindowTest, AnUnansweredFileOfferEndsWithOneLineInEveryOrder) {
    enum End { OwnTime, OwnTimeThenPeer, PeerThenOwnTime, ByHand };
    const struct {
        const char* name;
        bool offering;
        End end;
        std::string line;
        size_t cancels;
    } cases[] = {
        {"offering: own time first", true, OwnTime, "请求已超时：a.txt", 1},
        {"offering: own time, the peer's refusal crossing it", true, OwnTimeThenPeer, "请求已超时：a.txt", 1},
        {"offering: the peer's refusal first", true, PeerThenOwnTime, "对方现在不方便：a.txt", 0},
        {"offering: withdrawn by hand", true, ByHand, "文件发送请求已取消：a.txt", 1},
        {"receiving: own time first", false, OwnTime, "请求已超时：1个文件,0.00KB", 1},
        {"receiving: own time, the peer's withdrawal crossing it", false, OwnTimeThenPeer,
         "请求已超时：1个文件,0.00KB", 1},
        {"receiving: the peer's withdrawal first", false, PeerThenOwnTime, "对方取消了文件发送请求：1个文件,0.00KB", 0},
        {"receiving: refused by hand", false, ByHand, "", 1},
    };
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    std::ofstream(m_dir / "a.txt") << "a";
    uint32_t msgId = kOfferMsgId;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Eval(w, "$('.sys_msg').remove(); 1");
        const char* bar = c.offering ? "fnIsFTWaitBarSend()" : "fnIsFTWaitBarRecv()";
        const char* cancel = c.offering ? "cancel_btn" : "fr_cancel";
        if (c.offering) w->Files()->OfferFiles({(m_dir / "a.txt").string()});
        else Deliver(FromPeer(chat::kTypeFileOffer, Offer("", 1, 1), ++msgId));
        ASSERT_TRUE(RunUntil([&] { return Eval(w, bar) == "true"; }));
        m_engine.sent.clear();
        auto peerCancels = [&] {
            Deliver(FromPeer(chat::kTypeRequestCancel, chat::RequestCancelRecord{}.Write(), ++msgId));
        };
        if (c.end == OwnTime || c.end == OwnTimeThenPeer) {
            // The count-down's last second, then the page's own time-out click.
            Eval(w, "g_nWaitBarLeft = 0; 1");
            ASSERT_TRUE(RunUntil([&] { return m_engine.LastOfType(chat::kTypeRequestCancel) != nullptr; }));
            if (c.offering && c.end == OwnTime) Shot(w, "file_offer_timed_out_sender.png");
            if (c.end == OwnTimeThenPeer) peerCancels();
        } else if (c.end == PeerThenOwnTime) {
            peerCancels();
            w->OnHtmlElementClick(cancel);
        } else {
            Click(w, cancel);
        }
        Settle();
        EXPECT_EQ(SysLines(w), c.line);
        EXPECT_EQ(m_engine.sent.size(), c.cancels);
        EXPECT_EQ(Eval(w, "$('.waitbar').length"), "0");
        EXPECT_FALSE(TranMode(w));
    }
}

// A conversation set aside in the merged window while its file offer waits
// (or its transfer runs): what the peer sends meanwhile, or the offer's own
// time, ends it there as the shown one would end, and coming back reads the
// line its bar would have left, with what was typed whole and the caret
// where it was. An offer that ran out starts nothing on a late acceptance;
// a withdrawal, which ends only requests, leaves a running transfer running.
// A send that goes on to its end names what it carried, ended set aside or
// shown.
TEST_F(FileTransferWindowTest, AnOfferEndedWhileSetAsideLeavesItsLineAndTheDraft) {
    MergedWithOther merged(*this);
    chat::CPalvoChat* w = merged.window;
    ASSERT_NE(w, nullptr);
    std::ofstream(m_dir / "a.txt") << "a";
    m_engine.direction = 0;
    uint32_t msgId = kOfferMsgId;
    const std::vector<uint8_t> accept = chat::FileAcceptRecord{5, 1}.Write();
    const std::vector<uint8_t> cancel = chat::RequestCancelRecord{}.Write();
    const struct {
        const char* name;
        bool accepted;  // the peer accepted while shown: the transfer runs
        int away;       // seconds the conversation is set aside
        uint8_t peerSends;  // meanwhile (0: nothing)
        bool doneAway;  // the send reaches 100 % while set aside
        std::string line;
        size_t sent;
        bool running;  // its transfer runs on the return, its progress shown
    } cases[] = {
        {"the peer refuses", false, 10, chat::kTypeRequestCancel, false, "对方现在不方便：a.txt", 0, false},
        // Ran out while away: the line, and no late withdrawal to the peer.
        {"its own time runs out", false, 100, 0, false, "请求已超时：a.txt", 0, false},
        {"its own time, then the peer's refusal", false, 100, chat::kTypeRequestCancel, false, "请求已超时：a.txt", 0,
         false},
        {"its own time, then the peer's late acceptance", false, 100, chat::kTypeFileAccept, false,
         "请求已超时：a.txt", 0, false},
        {"the peer cancels the running transfer", true, 10, chat::kTypeTransferCancel, false,
         "对方取消了文件接收：a.txt", 0, false},
        {"the peer withdraws a request while the transfer runs", true, 10, chat::kTypeRequestCancel, false, "", 0,
         true},
        {"the peer accepts in time", false, 10, chat::kTypeFileAccept, false, "", 0, true},
        {"the peer accepts in time, the send ends set aside", false, 10, chat::kTypeFileAccept, true,
         "文件已发送：a.txt", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        merged.Show(kPeer);
        Eval(w, "$('.sys_msg').remove(); 1");
        w->Files()->OfferFiles({(m_dir / "a.txt").string()});
        ASSERT_TRUE(RunUntil([&] { return Eval(w, "fnIsFTWaitBarSend()") == "true"; }));
        if (c.accepted) {
            Deliver(FromPeer(chat::kTypeFileAccept, accept, ++msgId));
            ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#ft_progress').length") == "1"; }));
        }
        Eval(w, "var b=document.getElementById('local_textbox');b.textContent='写给小红的草稿';"
                "var r=document.createRange();r.setStart(b.firstChild,3);r.collapse(true);"
                "var s=window.getSelection();s.removeAllRanges();s.addRange(r);g_rangeLocal=r.cloneRange();1");
        merged.Show(MergedWithOther::kOther);
        m_engine.sent.clear();
        m_engine.started.clear();
        m_engine.closed.clear();
        model::SetNowForTesting(model::Now() + c.away);
        if (c.peerSends)
            Deliver(FromPeer(c.peerSends, c.peerSends == chat::kTypeFileAccept ? accept : cancel, ++msgId));
        if (c.doneAway) mainwnd::OnFileSendProgress(kPeer, 100, *m_calls);
        Settle();
        EXPECT_EQ(m_engine.started.size(), c.peerSends == chat::kTypeFileAccept && c.away < 90 ? 1u : 0u);
        EXPECT_EQ(m_engine.closed.size(), c.peerSends == chat::kTypeTransferCancel ? 1u : 0u);
        merged.Show(kPeer);
        model::SetNowForTesting(0);
        EXPECT_EQ(SysLines(w), c.line);
        EXPECT_EQ(Eval(w, "$('#local_textbox').text()"), "写给小红的草稿");
        EXPECT_EQ(Eval(w, "String(fnMergeCurrentCaret(fnLocalBox()))"), "3");
        EXPECT_EQ(Eval(w, "$('.waitbar').length"), "0");
        EXPECT_EQ(Eval(w, "$('#ft_progress').length"), c.running ? "1" : "0");
        EXPECT_EQ(m_engine.sent.size(), c.sent);
        if (c.peerSends == chat::kTypeRequestCancel && c.away < 90 && !c.accepted)
            Shot(w, "merged_offer_refused_while_away.png");
        if (c.peerSends == chat::kTypeTransferCancel) Shot(w, "merged_transfer_cancelled_while_away.png");
        if (c.doneAway) Shot(w, "merged_send_done_while_away.png");
        if (c.running) {
            // Shown again, it ends as a shown send ends.
            mainwnd::OnFileSendProgress(kPeer, 100, *m_calls);
            EXPECT_TRUE(RunUntil([&] { return Eval(w, "$('#ft_progress').length") == "0"; }));
            EXPECT_EQ(SysLines(w), "文件已发送：a.txt");
        }
        Eval(w, "$('#local_textbox').text('');1");
        merged.Show(MergedWithOther::kOther);
    }
}

// The peer's offer that came while the conversation was set aside is shown
// on the way back, and what was typed there comes back with it; withdrawn
// meanwhile, it leaves the line its bar would have left, as a call request
// withdrawn meanwhile does. A call request kept meanwhile is shown again, and
// a request whose time ran out while away is gone: no bar, no line, and no
// refusal to the peer, whose own bar ended it.
TEST_F(FileTransferWindowTest, AnOfferThatCameWhileSetAsideComesBackWithTheDraft) {
    MergedWithOther merged(*this);
    chat::CPalvoChat* w = merged.window;
    ASSERT_NE(w, nullptr);
    uint32_t msgId = kOfferMsgId;
    const struct {
        const char* name;
        bool call;  // a call request instead of a file offer
        std::string root;
        bool withdrawn;
        int away;  // seconds before the return
        const char* bar;
        const char* callBar;
        std::string line;
        const char* shot;
    } cases[] = {
        {"shown on the return", false, "", false, 0, "true", "false", "", nullptr},
        {"withdrawn meanwhile", false, "照片", true, 0, "false", "false", "对方取消了文件发送请求：照片 (文件夹)",
         "merged_peer_offer_withdrawn_while_away.png"},
        {"a call request withdrawn meanwhile", true, "", true, 0, "false", "false", chat::kLinePeerWithdrew,
         "merged_call_request_withdrawn_while_away.png"},
        {"a call request shown on the return", true, "", false, 0, "false", "true", "",
         "merged_call_request_shown_on_return.png"},
        {"an offer that ran out meanwhile", false, "", false, 100, "false", "false", "",
         "merged_peer_offer_ran_out_while_away.png"},
        {"a call request that ran out meanwhile", true, "", false, 100, "false", "false", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        merged.Show(kPeer);
        Eval(w, "$('.sys_msg').remove(); $('#local_textbox').text('还没写完的话');1");
        merged.Show(MergedWithOther::kOther);
        if (c.call) Deliver(FromPeer(net::TYPE_AUDIOCHATREQUEST, chat::CallMediaRecord{1}.Write(), ++msgId));
        else Deliver(FromPeer(chat::kTypeFileOffer, Offer(c.root, 1, 100), ++msgId));
        if (c.withdrawn) Deliver(FromPeer(chat::kTypeRequestCancel, chat::RequestCancelRecord{}.Write()));
        Settle();
        m_engine.sent.clear();
        model::SetNowForTesting(model::Now() + c.away);
        merged.Show(kPeer);
        model::SetNowForTesting(0);
        if (c.away) {
            // A bar that came back would end a second later: none does.
            RunFor(1500);
            EXPECT_EQ(m_engine.LastOfType(chat::kTypeRequestCancel), nullptr);
        }
        EXPECT_EQ(Eval(w, "fnIsFTWaitBarRecv()"), c.bar);
        EXPECT_EQ(Eval(w, "fnIsAVWaitBarRecv()"), c.callBar);
        EXPECT_EQ(Eval(w, "$('#local_textbox').text()"), "还没写完的话");
        EXPECT_EQ(SysLines(w), c.line);
        if (c.shot) Shot(w, c.shot);
        if (!strcmp(c.bar, "true")) Click(w, "fr_cancel");
        if (!strcmp(c.callBar, "true")) Click(w, "avr_cancel");
    }
}

// Either side ends a running transfer; the line names it: a set of files
// by the names of the files that began arriving, before that as its offer
// bar named it (count and size).
TEST_F(FileTransferWindowTest, CancelFromEitherSide) {
    struct Case {
        const char* name;
        bool byPeer;
        int direction;
        const char* line;
        bool sendsCancel;
        std::vector<std::string> begun;  // the files the engine began receiving
    } cases[] = {
        {"I cancel a reception", false, 1, "文件接收已取消：1个文件,0.10KB", true, {}},
        {"I cancel a reception whose file began arriving", false, 1, "文件接收已取消：报告.pdf", true, {"报告.pdf"}},
        {"I cancel a send", false, 0, "文件发送已取消：1个文件,0.10KB", true, {}},
        {"the peer cancels my reception", true, 1, "对方取消了文件发送：1个文件,0.10KB", false, {}},
        {"the peer cancels my reception of two files", true, 1, "对方取消了文件发送：a.bin、b.bin", false,
         {"a.bin", "b.bin"}},
        {"the peer cancels my send", true, 0, "对方取消了文件接收：1个文件,0.10KB", false, {}},
        {"the peer cancels what never became a transfer", true, 2, "", false, {}},
    };
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine.sent.clear();
        m_engine.closed.clear();
        m_engine.direction = c.direction;
        m_engine.watch.names = c.begun;
        Eval(w, "$('.sys_msg').remove(); 1");
        Deliver(FromPeer(chat::kTypeFileOffer, Offer("", 1, 100), kOfferMsgId));
        Settle();
        // The lines name it as its bar does.
        EXPECT_EQ(Eval(w, "$('#waitbar_filerecv .waitbar_line').text()"), "(" + chat::TransferNameOfOffer(1, 100) + ")");
        Click(w, "fr_accept");
        ASSERT_TRUE(TranMode(w));
        ASSERT_FALSE(m_engine.registered.empty());
        // Taken into a dated folder of "received", made for it.
        const std::string into = m_engine.registered.back().path;
        EXPECT_TRUE(std::filesystem::is_directory(into));
        if (c.byPeer) Deliver(FromPeer(chat::kTypeTransferCancel, chat::RequestCancelRecord{}.Write()));
        else Click(w, "ft_cancel");
        Settle();
        EXPECT_EQ(m_engine.closed, std::vector<uint16_t>{12});
        EXPECT_FALSE(TranMode(w));
        EXPECT_EQ(SysLines(w), c.line);
        EXPECT_EQ(m_engine.LastOfType(chat::kTypeTransferCancel) != nullptr, c.sendsCancel);
        // Nothing arrived: no empty folder stays behind.
        EXPECT_FALSE(std::filesystem::exists(into)) << into;
    }
    m_engine.watch.names.clear();
    // A folder cancelled mid-way: the engine made the folders of what came
    // (now empty, the part file dropped); the dated folder goes with them,
    // while a file that did arrive stays where it is.
    for (const bool arrived : {false, true}) {
        SCOPED_TRACE(arrived ? "a file arrived" : "nothing arrived");
        m_engine.closed.clear();
        m_engine.direction = 1;
        Deliver(FromPeer(chat::kTypeFileOffer, Offer("photos", 3, 300), kOfferMsgId));
        Settle();
        Click(w, "fr_accept");
        ASSERT_TRUE(TranMode(w));
        const std::filesystem::path into = std::filesystem::path(m_engine.registered.back().path).parent_path();
        const std::filesystem::path dated = into.parent_path();
        ASSERT_EQ(into.filename(), "photos");
        ASSERT_TRUE(std::filesystem::is_directory(into));
        std::filesystem::create_directories(into / "2024" / "june");
        if (arrived) std::ofstream(into / "2024" / "a.jpg") << "jpeg";
        Click(w, "ft_cancel");
        Settle();
        EXPECT_FALSE(TranMode(w));
        if (arrived) {
            EXPECT_TRUE(std::filesystem::exists(into / "2024" / "a.jpg"));
            EXPECT_FALSE(std::filesystem::exists(into / "2024" / "june"));
            std::filesystem::remove_all(dated);
        } else {
            EXPECT_FALSE(std::filesystem::exists(dated)) << dated;
        }
    }
    // A confirmed close while a reception runs cancels it, and the peer hears of it.
    m_engine.sent.clear();
    m_engine.closed.clear();
    m_engine.direction = 1;
    Deliver(FromPeer(chat::kTypeFileOffer, Offer("", 1, 100), kOfferMsgId));
    Settle();
    Click(w, "fr_accept");
    w->RequestClose(0);
    Settle();
    EXPECT_NE(mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE), nullptr) << "closing asks first";
    Click(w, "keywork_cfm_ok");
    ASSERT_TRUE(RunUntil([] { return mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE) == nullptr; }));
    EXPECT_EQ(m_engine.closed, std::vector<uint16_t>{12});
    EXPECT_NE(m_engine.LastOfType(chat::kTypeTransferCancel), nullptr);
    w = Open();
    ASSERT_NE(w, nullptr);
    // Nothing shown: a peer's cancel changes nothing.
    m_engine.closed.clear();
    Deliver(FromPeer(chat::kTypeTransferCancel, chat::RequestCancelRecord{}.Write()));
    EXPECT_TRUE(m_engine.closed.empty());
}

TEST_F(FileTransferWindowTest, ReceiverEndsWithWritingOrWithAFailure) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    // A received folder: its merged files are written, then it is received.
    Deliver(FromPeer(chat::kTypeFileOffer, Offer("docs", 2500, 1 << 20), kOfferMsgId));
    Settle();
    m_choice = {m_dir.string()};
    Click(w, "fr_saveas");
    ASSERT_TRUE(TranMode(w));
    m_engine.watch = {true, true, false, false, 3, {}};
    mainwnd::OnFolderReceived(kPeer, (m_dir / "docs").string(), 4, *m_calls);
    // The writing tick (once a second) shows one file of four written.
    EXPECT_TRUE(RunUntil([&] { return Eval(w, "$('#ft_writing .ft_percent').text()") == "25%"; }))
        << Eval(w, "$('#ft_writing .ft_percent').text()");
    Shot(w, "chat_file_writing.png");
    m_engine.watch = {true, true, true, false, 0, {}};
    ASSERT_TRUE(RunUntil([&] { return !TranMode(w); }));
    EXPECT_EQ(SysLines(w), "文件已接收：docs (文件夹)");

    // A disk that fills: both sides hear of it and nothing is left running.
    Eval(w, "$('.sys_msg').remove(); 1");
    m_engine.sent.clear();
    m_engine.closed.clear();
    Deliver(FromPeer(chat::kTypeFileOffer, Offer("", 1, 100), kOfferMsgId + 1));
    Settle();
    Click(w, "fr_accept");
    ASSERT_TRUE(TranMode(w));
    mainwnd::OnFileRecvFailed(kPeer, mainwnd::RecvFailureLine(1), true, *m_calls);
    Settle();
    EXPECT_FALSE(TranMode(w));
    EXPECT_EQ(SysLines(w), "文件接收异常：磁盘空间不足：1个文件,0.10KB");
    EXPECT_EQ(m_engine.closed, std::vector<uint16_t>{12});
    EXPECT_NE(m_engine.LastOfType(chat::kTypeTransferCancel), nullptr);
    // A late report for a transfer that already ended changes nothing.
    mainwnd::OnFileRecvFailed(kPeer, "文件接收异常", true, *m_calls);
    EXPECT_EQ(m_engine.closed.size(), 1u);

    // A reception that stopped moving is given up by the watchdog; each of
    // its ticks keeps the desktop awake meanwhile (its idle time starts again).
    Eval(w, "$('.sys_msg').remove(); 1");
    Deliver(FromPeer(chat::kTypeFileOffer, Offer("", 1, 100), kOfferMsgId + 2));
    Settle();
    Click(w, "fr_accept");
    m_engine.watch = {true, true, false, false, 0, {}};
    // Each tick keeps the desktop from idling (screen saver, blanking)
    // while the reception runs, without moving the pointer.
    RunFor(1200);
    const int64_t idleBefore = platform::SystemIdleMs();
    if (idleBefore >= 0) {
        EXPECT_GE(idleBefore, 1000);
    }
    w->Files()->OnRecvWatchdog();
    if (idleBefore >= 0) {
        EXPECT_TRUE(RunUntil([&] { return platform::SystemIdleMs() < idleBefore - 500; }))
            << "the watchdog's tick starts the idle time again";
    }
    EXPECT_TRUE(TranMode(w));
    m_engine.watch.timedOut = true;
    w->Files()->OnRecvWatchdog();
    EXPECT_FALSE(TranMode(w));
    EXPECT_EQ(SysLines(w), "文件接收异常：1个文件,0.10KB");
}

// A merged file whose entries could not be written ends in a failure; the
// writing notice and the final notice may come before or after it. Every
// order leaves no bar behind and the window takes the next offer.
TEST_F(FileTransferWindowTest, AMergedFileFailureEndsTheReceiveInEveryOrder) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    const std::string folder = (m_dir / "docs").string();
    enum End { Writing, Failed, Received };
    // The writer posts its failure before it counts itself out, so a final
    // "received" can only follow the failure, never precede it.
    const std::vector<std::vector<End>> orders = {{Writing, Failed}, {Failed, Writing}, {Failed, Received}};
    uint32_t msgId = kOfferMsgId + 10;
    for (const auto& order : orders) {
        SCOPED_TRACE(order.size() * 10 + order.front());
        Eval(w, "$('.sys_msg').remove(); 1");
        Deliver(FromPeer(chat::kTypeFileOffer, Offer("docs", 3, 300), msgId++));
        Settle();
        ASSERT_TRUE(Eval(w, "fnIsFTWaitBarRecv()") == "true") << "the offer shows";
        m_choice = {m_dir.string()};
        Click(w, "fr_saveas");
        ASSERT_TRUE(TranMode(w));
        m_engine.watch = {true, true, true, false, 1, {}};
        for (End e : order) {
            if (e == Writing) mainwnd::OnFolderReceived(kPeer, folder, 1, *m_calls);
            if (e == Failed) mainwnd::OnFileRecvFailed(kPeer, "文件接收异常", false, *m_calls);
            if (e == Received) mainwnd::OnFileRecvDone(kPeer, folder, *m_calls);
            Settle();
        }
        m_engine.watch = {true, true, true, false, 0, {}};
        RunFor(1300);  // a writing tick that was due has run
        EXPECT_FALSE(TranMode(w));
        EXPECT_EQ(Eval(w, "$('#ft_writing, #ft_progress').length"), "0");
        const std::string lines = SysLines(w);
        EXPECT_NE(lines.find("文件接收异常"), std::string::npos) << lines;
    }
    // And the next offer is shown.
    Deliver(FromPeer(chat::kTypeFileOffer, Offer("", 1, 100), msgId++));
    Settle();
    EXPECT_EQ(Eval(w, "fnIsFTWaitBarRecv()"), "true");
    Shot(w, "chat_file_after_merged_failure.png");
}

TEST_F(FileTransferWindowTest, OfferingFilesThenSendingUntilDone) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    std::ofstream(m_dir / "a.txt") << "hello";
    std::ofstream(m_dir / "空.txt") << "";
    m_choice = {(m_dir / "a.txt").string(), (m_dir / "空.txt").string()};
    platform::PostMessage(w->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_SENDFILES);
    ASSERT_TRUE(RunUntil([&] { return !m_engine.fileOffers.empty(); }));
    ASSERT_EQ(m_engine.fileOffers[0].size(), 2u);
    EXPECT_EQ(m_engine.fileOffers[0][1].relName, "空.txt");
    EXPECT_EQ(m_engine.fileOffers[0][0].size, 5);
    const auto offer = chat::FileOfferRecord::Read(m_engine.offerRecords[0].data(), m_engine.offerRecords[0].size());
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->kind, chat::FileOfferRecord::kFiles);
    EXPECT_EQ(offer->fileCount, 2u);
    EXPECT_EQ(offer->totalBytes, 5u);
    Settle();
    EXPECT_EQ(Eval(w, "fnIsFTWaitBarSend()"), "true");
    Shot(w, "chat_file_offered.png");

    // An answer naming a slot that is not my offer to this peer starts nothing.
    Deliver(FromPeer(chat::kTypeFileAccept, chat::FileAcceptRecord{9, 1}.Write()));
    EXPECT_TRUE(m_engine.started.empty());
    EXPECT_EQ(Eval(w, "fnIsFTWaitBarSend()"), "true");
    Deliver(FromPeer(chat::kTypeFileAccept, chat::FileAcceptRecord{5, 1}.Write()));
    Settle();
    EXPECT_EQ(m_engine.started, std::vector<uint16_t>{5});
    EXPECT_EQ(Eval(w, "fnIsFTWaitBarSend()"), "false");

    mainwnd::OnFileSendProgress(kPeer, 99, *m_calls);
    Settle();
    EXPECT_EQ(Eval(w, "$('#ft_progress .ft_percent').text()"), "99%");
    Shot(w, "chat_file_sending.png");
    mainwnd::OnFileSendProgress(kPeer, 100, *m_calls);
    Settle();
    EXPECT_FALSE(TranMode(w));
    // The note names what went and stays in the conversation.
    EXPECT_EQ(SysLines(w), "文件已发送：a.txt、空.txt");
    EXPECT_EQ(Eval(w, "$('.sys_msg a').length"), "0");

    // More than a thousand files: the alert, nothing offered.
    m_choice.assign(1001, (m_dir / "a.txt").string());
    platform::PostMessage(w->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_SENDFILES);
    Settle();
    EXPECT_EQ(m_engine.fileOffers.size(), 1u);
    EXPECT_NE(SysLines(w).find("您一次最多可以发送 1000 个文件"), std::string::npos);
}

TEST_F(FileTransferWindowTest, FolderOfferAndThePeersRefusal) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    std::filesystem::create_directories(m_dir / "相册");
    m_choice = {(m_dir / "相册").string() + "/"};
    platform::PostMessage(w->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_SENDFOLDER);
    ASSERT_TRUE(RunUntil([&] { return !m_engine.folderOffers.empty(); }));
    EXPECT_EQ(m_engine.folderOffers[0], (m_dir / "相册").string());
    const auto offer = chat::FileOfferRecord::Read(m_engine.offerRecords[0].data(), m_engine.offerRecords[0].size());
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->kind, chat::FileOfferRecord::kFolder);
    EXPECT_EQ(offer->rootName, "相册");
    Settle();
    Deliver(FromPeer(chat::kTypeRequestCancel, chat::RequestCancelRecord{}.Write()));
    Settle();
    EXPECT_EQ(Eval(w, "fnIsFTWaitBarSend()"), "false");
    EXPECT_EQ(SysLines(w), "对方现在不方便：相册 (文件夹)");

    // Withdrawing my own offer tells the peer.
    m_engine.sent.clear();
    m_choice = {(m_dir / "相册").string()};
    platform::PostMessage(w->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_SENDFOLDER);
    ASSERT_TRUE(RunUntil([&] { return m_engine.folderOffers.size() == 2; }));
    Settle();
    Click(w, "cancel_btn");
    EXPECT_NE(m_engine.LastOfType(chat::kTypeRequestCancel), nullptr);
    EXPECT_FALSE(TranMode(w));

    // An offer the engine could not send (the peer cannot be reached right
    // now) waits for no answer and says so.
    m_engine.offerSlot = -1;
    std::ofstream(m_dir / "b.txt") << "b";
    for (const auto& [cmd, pick] : {std::pair{chat::ID_SENDFOLDER, m_dir / "相册"}, {chat::ID_SENDFILES, m_dir / "b.txt"}}) {
        m_choice = {pick.string()};
        const size_t before = m_engine.offerRecords.size();
        platform::PostMessage(w->GetSafeHwnd(), platform::WM_COMMAND, nullptr, cmd);
        ASSERT_TRUE(RunUntil([&] { return m_engine.offerRecords.size() == before + 1; }));
        Settle();
        EXPECT_EQ(Eval(w, "fnIsFTWaitBarSend()"), "false");
        EXPECT_FALSE(TranMode(w));
        EXPECT_TRUE(SysLines(w).ends_with(pick.filename().string() == "b.txt" ? "文件发送已取消：b.txt"
                                                                                : "文件发送已取消：相册 (文件夹)"))
            << SysLines(w);
    }
}

TEST_F(FileTransferWindowTest, ArrivedPictureReplacesItsPlaceholder) {
    chat::CPalvoChat* w = Open();
    ASSERT_NE(w, nullptr);
    // A text with two pictures that are not here yet: placeholders.
    std::vector<chat::LocalImage> imgs(2);
    imgs[0].id = 111111111;
    imgs[0].pos = 2;
    imgs[0].filepath = "/nowhere/a.png";
    imgs[1].id = 222222222;
    imgs[1].pos = 4;
    imgs[1].filepath = "/nowhere/b.png";
    auto r = std::make_unique<model::MessageRecord>(net::InitMessageRecord());
    r->m_byType = 2;
    r->m_n64SenderID = kPeer;
    r->m_nMsgID = 777;
    const std::vector<uint8_t> p = chat::BuildChatPayload("看看图片", imgs, 2, 0);
    std::memcpy(r->m_abyPayload.data(), p.data(), p.size());
    uint32_t words[16];
    std::memcpy(words, r->m_abyPayload.data(), 64);
    const uint32_t zero[4] = {0, 0, 0, 0};
    util::XxteaCode(words, 16, zero);
    std::memcpy(r->m_abyPayload.data(), words, 64);
    Deliver(std::move(r));
    Settle();
    EXPECT_EQ(Eval(w, "$('img.img_placeholder').length"), "2");

    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 500, 120);
    gdk_pixbuf_fill(pb, 0x2b8fdcff);
    const std::string png = (m_dir / "111111111.png").string();
    ASSERT_TRUE(gdk_pixbuf_save(pb, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(pb);
    mainwnd::OnPortraitReceived(kPeer, 111111111, png);
    // A file that is not there is not reported at all.
    mainwnd::OnPortraitReceived(kPeer, 222222222, (m_dir / "gone.png").string());
    Settle();
    EXPECT_EQ(Eval(w, "$('#111111111').hasClass('external_img')"), "true");
    EXPECT_EQ(Eval(w, "$('#111111111')[0].style.width"), "370px");
    EXPECT_EQ(Eval(w, "$('img.img_placeholder').length"), "1");
    // An unreadable picture gets the not-found picture.
    std::ofstream(m_dir / "bad.png") << "not a picture";
    EXPECT_FALSE(w->Conversation().ProcessInlineImgArrived(222222222, (m_dir / "bad.png").string()));
    EXPECT_EQ(Eval(w, "$('#222222222').hasClass('img_notfound')"), "true");
    Shot(w, "chat_inline_images_arrived.png");
}

// How the program ends a chat window while one of its choosers is up: the
// forced exit after a login elsewhere, or a posted close (a crowd quit).
enum class Road { ForcedExit, PostedClose };

// Watches for the first file chooser on the screen; once it is there, ends
// the window by `road` from the chooser's own loop, as the program's messages
// do, and looks at the chooser once that close has been handled.
class CloseUnderChooser {
public:
    CloseUnderChooser(chat::CPalvoChat* w, Road road) : m_hWnd(w->GetSafeHwnd()), m_road(road) {
        m_nHook = g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, OnMapped, this, nullptr);
        m_hMark = platform::RegisterWindow([this](platform::Message&) -> int64_t {
            AfterClose();
            return 0;
        });
    }
    ~CloseUnderChooser() {
        g_signal_remove_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), m_nHook);
        platform::UnregisterWindow(m_hMark);
        if (m_pDialog) g_object_unref(m_pDialog);
    }

    bool seen = false;            // a chooser came on the screen
    bool closeHandled = false;    // the window's close went through
    bool shownAfterClose = false; // the chooser was still there then
    bool destroyed = false;       // the chooser is gone for good

private:
    static gboolean OnMapped(GSignalInvocationHint*, guint, const GValue* params, gpointer self) {
        auto* t = static_cast<CloseUnderChooser*>(self);
        GObject* widget = static_cast<GObject*>(g_value_get_object(&params[0]));
        if (t->seen || !GTK_IS_FILE_CHOOSER_DIALOG(widget)) return TRUE;
        t->seen = true;
        t->m_pDialog = GTK_WIDGET(g_object_ref(widget));
        g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                             static_cast<CloseUnderChooser*>(p)->destroyed = true;
                         }), t);
        g_idle_add(CloseNow, t);
        return TRUE;
    }

    static gboolean CloseNow(gpointer self) {
        auto* t = static_cast<CloseUnderChooser*>(self);
        if (t->m_road == Road::ForcedExit) {
            mainwnd::g_bForceClose = 1;
            EXPECT_TRUE(mainwnd::CloseAllChatWindows());
            mainwnd::g_bForceClose = 0;
        } else {
            platform::PostMessage(t->m_hWnd, platform::WM_CLOSEHTML);
        }
        // Behind the close in the one queue: handled once the close was.
        platform::PostMessage(t->m_hMark, platform::WM_USER);
        return G_SOURCE_REMOVE;
    }

    void AfterClose() {
        closeHandled = true;
        shownAfterClose = m_pDialog && gtk_widget_get_visible(m_pDialog);
        // A chooser left behind is answered as a person would, so that the
        // test goes on to its checks.
        if (shownAfterClose) gtk_dialog_response(GTK_DIALOG(m_pDialog), GTK_RESPONSE_CANCEL);
    }

    platform::HWND m_hWnd;
    Road m_road;
    gulong m_nHook = 0;
    platform::HWND m_hMark = platform::kNoWindow;
    GtkWidget* m_pDialog = nullptr;
};

// Every chooser of the chat window, each ended by one of the program's
// roads: the chooser leaves the screen with the window, the handler that
// opened it returns without touching the window, and the program goes on.
TEST_F(FileTransferWindowTest, TheWindowsEndTakesItsOpenChooserWithIt) {
    struct Case {
        const char* what;
        uint32_t msg;
        int64_t command;
        Road road;
    } cases[] = {
        {"发送文件(&T)...", platform::WM_COMMAND, chat::ID_SENDFILES, Road::ForcedExit},
        {"发送文件夹(&F)...", platform::WM_COMMAND, chat::ID_SENDFOLDER, Road::PostedClose},
        {"另存为 (the offer's folder)", platform::WM_FILERECVSAVEAS, 0, Road::ForcedExit},
        {"发送图片", platform::WM_CHOOSEINLINEIMG, 0, Road::PostedClose},
        {"另存(&S)... (a picture)", platform::WM_COMMAND, chat::ID_IMG_SAVEAS, Road::ForcedExit},
        {"添加皮肤(&A)...", platform::WM_COMMAND, chat::ID_CHATSKIN_ADD, Road::PostedClose},
    };
    // The main window's own skin picture dialog, as the program gives it.
    auto pickers = std::make_shared<mainwnd::FilePickers>();
    pickers->skinFile = mainwnd::PickSkinFileDialog;
    chat::SetPathChooser(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chat::CPalvoChat* w = Open(pickers);
        ASSERT_NE(w, nullptr);
        CloseUnderChooser watch(w, c.road);
        platform::PostMessage(w->GetSafeHwnd(), c.msg, nullptr, c.command);
        // Comes true only once the handler that ran the chooser returned:
        // its chooser's loop holds this one until then.
        ASSERT_TRUE(RunUntil([&] { return watch.closeHandled && watch.destroyed && ui::ChatWindowList.empty(); }));
        EXPECT_TRUE(watch.seen);
        EXPECT_FALSE(watch.shownAfterClose) << "the chooser stayed on the screen after its window ended";
        EXPECT_EQ(util::RunningChooserCount(), 0u);
        EXPECT_EQ(mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE), nullptr);
    }
    // The program goes on: the conversation opens again and its page answers.
    chat::CPalvoChat* again = Open(pickers);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Eval(again, "1+1"), "2");
}

}  // namespace

// Each chooser's title says what the chosen paths are for: the receiver's
// save-as chooser is not the one that picks a folder to send.
TEST(ChooserTitleTest, EachChooserSaysWhatItDoes) {
    EXPECT_STREQ(chat::ChooserTitle(chat::ChooseWhat::Files), "请选择要发送的文件");
    EXPECT_STREQ(chat::ChooserTitle(chat::ChooseWhat::Folder), " 请选择要发送的文件夹.");
    EXPECT_STREQ(chat::ChooserTitle(chat::ChooseWhat::SaveFolder), "请选择保存文件的文件夹");
    EXPECT_STREQ(chat::ChooserTitle(chat::ChooseWhat::Image), "请选择要发送的图片");
}
