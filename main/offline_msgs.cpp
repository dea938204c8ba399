/*
 * Feeds stored offline messages to the main window and turns them into notices and history there.
 * A worker walks its own copy of the list, fetches portraits that are not on disk and posts each
 * hand-over to the window instead of touching it directly. On the UI thread the window drops what
 * it cannot or should not show, passes one kind on as a peer message, and records the rest. Each
 * run has its own end event, which the next start sets. A second handler passes messages for
 * strangers to the page.
 */
#include "main/offline_msgs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "chat/session_history.h"
#include "main/core/crowd_join.h"
#include "main/core/offline_notify.h"
#include "main/core/stranger_offline.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "model/globals.h"
#include "main/core/portraits_http.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/wm_messages.h"
#include "util/md5.h"

namespace mainwnd {

namespace {

// The error_code overload keeps a failing file system query from throwing; such a failure, like an
// empty path, counts as not there and leads to a download.
bool FileThere(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

// Without a block the message goes out bare, as the gifts notice does.
void Post(uint32_t msg, std::unique_ptr<StrangerMsg> block = nullptr) {
    if (block) platform::PostMessage(platform::Windows().g_hMainWnd.load(), msg, std::move(block));
    else platform::PostMessage(platform::Windows().g_hMainWnd.load(), msg);
}

}  // namespace

void OfflineMsgsNotify::Start() {
    platform::AssertOnUiThread();
    // Ends the earlier run before the empty check, so a start with no messages still stops it.
    if (m_ended) m_ended->Set();
    // Shared with the worker, which keeps its own event alive after m_ended has moved on to a
    // newer run.
    auto ended = std::make_shared<platform::ManualResetEvent>(false);
    m_ended = ended;
    if (g_vecOfflineMsgs.empty()) return;
    // The list is copied into the closure on the UI thread, so later changes to the global do not
    // reach the worker.
    platform::StartThread("offline-msgs", [ended, msgs = g_vecOfflineMsgs] {
        const auto stopped = [ended] { return platform::AppStop().IsRaised() || ended->IsSet(); };
        OfflineNotifyEnv env;
        env.closing = stopped;
        env.isContact = [](int64_t id) { return model::IsContact(id); };
        env.ensureSenderPortrait = [](const StrangerMsg& m) {
            if (FileThere(model::GetPortraitFileToShow(m.m_n64SenderID))) return;
            // The remote name joins id and portrait with a dot: sender 1234 with portrait "a.jpg"
            // asks for "1234.a.jpg", along with the MD5 of "1234".
            const std::string id = std::to_string(m.m_n64SenderID);
            model::DownloadTempPortrait(DownloadPortraitFile, m.m_strFsDomain, id + "." + m.m_strPortrait, util::Md5Hex(id), 0);
        };
        env.ensureCrowdPortrait = [](const StrangerMsg& m) {
            if (FileThere(model::GetContactPortraitPath(m.m_n64CrowdID))) return;
            const std::string id = std::to_string(m.m_n64CrowdID);
            // The file service keeps crowd portraits apart from users' (type 1).
            model::DownloadContactPortrait(DownloadPortraitFile, m.m_strCrowdFsDomain, id + "." + m.m_strCrowdPortrait, util::Md5Hex(id), 1);
        };
        env.handOver = [](const StrangerMsg& m, OfflineHandOver how) {
            switch (how) {
            case OfflineHandOver::PeerMessage: {
                // Only type and sender travel in this record; the message's other fields are not
                // carried over.
                auto r = std::make_unique<model::MessageRecord>();
                r->m_byType = m.m_nType;
                r->m_n64SenderID = m.m_n64SenderID;
                platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_PEERMESSAGE, std::move(r));
                break;
            }
            case OfflineHandOver::GiftsNotice: Post(platform::WM_NEWGIFTSNOTICE); break;
            // The window receives its own copy, because the message is handled after this call and
            // the worker's list may be gone by then.
            case OfflineHandOver::OfflineMsg: Post(platform::WM_OFFLINEMSG, std::make_unique<StrangerMsg>(m)); break;
            }
        };
        // The gap ends at once when a newer run or the exit ends this one,
        // so that the exit's bounded join is not held up.
        env.sleep = [ended](int ms) { ended->Wait(static_cast<uint32_t>(ms)); };
        RunOfflineMsgsNotify(msgs, env);
    });
}

// Takes ownership of the block and returns 0 on every path. A message that arrives before the page
// is loaded is dropped, not queued.
int64_t OnOfflineMsg(const MainFaces& faces, std::unique_ptr<StrangerMsg> block) {
    if (!block) return 0;
    const StrangerMsg m = *block;
    block.reset();
    auto* main = ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd);
    if (!main || !main->m_bPageLoaded) return 0;
    if (!IsOfflineKindShown(m.m_nType)) return 0;
    // From someone who is already a contact, type 13 goes the way of a peer message and returns
    // here, so this function adds no notice or history for it.
    if (m.m_nType == 13 && model::IsContact(m.m_n64SenderID)) {
        auto r = std::make_unique<model::MessageRecord>();
        r->m_byType = m.m_nType;
        r->m_n64SenderID = m.m_n64SenderID;
        platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_PEERMESSAGE, std::move(r));
        return 0;
    }
    // The sender names the crowd: an application to a crowd of someone else,
    // or an acceptance the service's crowd lists do not confirm, is not shown.
    if (!IsOfflineCrowdMsgShown(m.m_nType, m.m_n64CrowdID,
                                model::IsCrowdOwner(m.m_n64CrowdID, model::Session().g_n64UserID),
                                model::IsKnownCrowd(m.m_n64CrowdID)))
        return 0;
    const model::MessageRecord r = BuildOfflineMessageRecord(m);
    NotifyNewMessage(faces, r, &m);
    // Filed under the sender's id, for crowd messages too.
    chat::SessionHistory().AppendHistory(m.m_n64SenderID, r);
    return 0;
}

void BindOfflineMsgs(ui::WindowMaps& maps, const MainFaces& faces) {
    // Captures faces by reference, so it must outlive the window's message map.
    maps.OnMessage(platform::WM_OFFLINEMSG, [&faces](platform::Message& msg) -> int64_t {
        return OnOfflineMsg(faces, msg.Take<StrangerMsg>());
    });
    // A message no link reached: the web service keeps it for the user.
    maps.OnMessage(platform::WM_STRANGEROFFLINEMSG, [](platform::Message& msg) -> int64_t {
        // Taken before the checks, so the request is released even when the page cannot be called.
        const auto req = msg.Take<net::StrangerRequest>();
        auto* main = ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd);
        if (!req || !main || !main->m_bPageLoaded) return 0;
        // No arguments means the request is not passed to the page.
        if (const auto args = StrangerOfflineArgs(*req)) main->Call("fnSendStrangerOfflineMessage", *args);
        return 0;
    });
}

}  // namespace mainwnd
