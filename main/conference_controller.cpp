/*
 * Runs the main window's side of conferences: opening the window, inviting attenders, applying
 * what peers report, and delaying the exit until the last endings are acknowledged. The window is
 * remembered by its handle alone and looked up at each use, so a closed one reads as none. A
 * peer's message is checked first and then goes to the running conference or to the stored records
 * in chat::Conferences(). Page calls are posted to the main window and handled in the messages
 * bound by Bind. TheAvSession() holds the single call or conference that may run, and opening asks
 * it first.
 */
#include "main/conference_controller.h"

#include <mutex>

#include "chat/core/call_state.h"
#include "chat/core/conference_state.h"
#include "chat/palvo_chat.h"
#include "main/chat_skins.h"
#include "main/contacts_controller.h"
#include "main/core/main_menus.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "media/av_peers.h"
#include "model/contact_record.h"
#include "model/globals.h"
#include "model/pending_messages.h"
#include "model/record_lists.h"
#include "net/message_payload.h"
#include "net/msg_sender.h"
#include "net/transfer_task.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "platform/wm_messages.h"
#include "ui/external_object.h"
#include "util/log.h"
#include "util/text.h"

namespace mainwnd {

namespace {

int64_t MyId() { return model::Session().g_n64UserID.load(); }

// How often the exit looks again for unacknowledged endings; kExitCallEndsWaitMs limits the whole
// wait.
constexpr uint32_t kExitCallEndsPollMs = 50;

// A hang-up (25) or a conference's end or departure (40) not yet
// acknowledged by its receiver.
bool CallEndsInFlight() {
    return net::MessagesInFlight(
        [](uint8_t type) { return type == chat::TYPE_CALLHANGUP || type == chat::TYPE_CONFERENCECHANGE; });
}

// The running conference's part; none while the window left open shows a
// conference that ended (the messages of other conferences then apply to
// their stored records).
chat::ConferencePart* CurrentConference(const ConferenceWindows* windows) {
    chat::CPalvoChat* w = windows ? windows->CurrentConferenceWindow() : nullptr;
    chat::ConferencePart* conf = w ? w->Conference() : nullptr;
    return conf && !conf->Finished() ? conf : nullptr;
}

}  // namespace

void ConferenceController::PromptOneSession() { m_desktop.PromptGlobalErr(chat::kLineOneSession, 0); }

// The handle can outlast its window, so it is resolved afresh and the class, the conference part
// and the closing flag are tested each time. A window whose conference has ended still counts
// here; CurrentConference is the narrower question.
chat::CPalvoChat* ConferenceController::CurrentConferenceWindow() const {
    if (m_hConferenceWnd == platform::kNoWindow) return nullptr;
    auto* w = dynamic_cast<chat::CPalvoChat*>(ui::CPalvoBaseHtml::FromHwnd(m_hConferenceWnd));
    if (!w || !w->Conference() || w->m_bClosing) return nullptr;
    return w;
}

// With confId 0 a new conference is made and audio chooses its medium. With any other id the
// stored record decides the medium and the argument is overwritten. The result is false when a
// session already runs, the id is unknown or the window does not open.
bool ConferenceController::OpenConferenceWindow(uint32_t confId, bool audio) {
    // Asked before anything is built, so a refusal leaves neither a record nor a window behind.
    if (chat::TheAvSession().Current()) {
        PromptOneSession();
        return false;
    }
    const bool create = confId == 0;
    if (!create) {
        const chat::ConferenceRecord* r = chat::Conferences().Find(confId);
        // Only a conference whose invitation arrived here opens.
        if (!r) return false;
        audio = r->Audio();
    }
    auto* w = new chat::CPalvoChat(chat::CHAT_CONFERENCE, chat::ChatOpenParams{}, MainChatSkinHooks(Dlg().PickersWhileAlive()), Dlg().Calls());
    // Kind 3 keeps this window out of the lookups in chat_list.cpp that require kind 2.
    w->WindowKind = 3;
    chat::ConferencePart* part = w->Conference();
    if (create) {
        chat::ConferenceRecord r;
        r.m_nMedia = audio ? 1 : 0;
        r.m_n64CreatorID = MyId();
        // A fresh message id doubles as the conference id. The creator is the first attender, and
        // the record is stored before the window starts, so a failure has to take it out again
        // below.
        r.m_nConfID = net::NewMsgId();
        chat::AddIdToList(r, MyId());
        chat::Conferences().Add(r);
        confId = r.m_nConfID;
    }
    // Set before Create runs, so that whatever the window does while being created finds its
    // medium, role and id in place.
    part->m_nConfMedia = audio ? 1 : 0;
    part->m_bConfCreator = create ? 1 : 0;
    part->m_nConfID = static_cast<int>(confId);
    const bool opened = chat::TheAvSession().StartWithWindow(
        w, [w] { return w->Create(ui::IDD_PALVO_DIALOG, platform::Windows().g_hWndApp); });
    if (!opened) {
        // An invited conference keeps its record, so the user can try to open it again; one just
        // created has no other use.
        if (create) chat::Conferences().Erase(confId);
        // Without a handle the object is freed here. With one it still belongs to a native window
        // and must not be deleted under it.
        if (w->GetSafeHwnd() == platform::kNoWindow) delete w;
        // Only a session that runs is worth the prompt: a window that failed
        // to open is no session conflict.
        if (chat::TheAvSession().Current()) PromptOneSession();
        return false;
    }
    // Stored after success only, so a failed start does not leave a handle to a window that never
    // ran.
    m_hConferenceWnd = w->GetSafeHwnd();
    return true;
}

void ConferenceController::OnExitAsked() {
    const void* host = chat::TheAvSession().Current();
    if (!host) return;
    // The session's host is the window of the call or the conference.
    const auto* w = static_cast<const chat::CPalvoChat*>(host);
    const platform::HWND hwnd = w->GetSafeHwnd();
    if (ui::CPalvoBaseHtml::FromHwnd(hwnd) != w) return;
    // Sent rather than posted, so the window has handled the close when this returns and the exit
    // can go on from the result.
    platform::SendMessage(hwnd, platform::WM_CLOSEHTML);
}

// True tells the caller to stop its exit, because resume will be called later from the timer. The
// first call hangs up and, if an ending is still on its way, stores resume. A call during the wait
// gets true again and its own resume is not kept. After the wait m_exitDone is empty while the
// start time stays set, so the next call gets false and the exit passes.
bool ConferenceController::HoldsExit(const std::function<void()>& resume) {
    if (m_exitHoldStartMs != 0) return static_cast<bool>(m_exitDone);  // waiting, or waited already
    // Hanging up comes first, because the message it sends is one of those CallEndsInFlight then
    // looks for.
    if (chat::ConferencePart* c = CurrentConference(this)) c->HangUpConference(true);
    if (!CallEndsInFlight()) return false;
    // The start time is also the mark that a hold has begun, which is why it is not cleared when
    // the wait ends.
    m_exitHoldStartMs = platform::GetClock().NowMs();
    m_exitDone = resume;
    Dlg().StartTimer(TIMER_EXITCALLENDS, kExitCallEndsPollMs);
    return true;
}

// Goes on as soon as nothing is in flight, or when the time is up even if something still is; the
// log line is written just in the second case.
void ConferenceController::OnExitCallEndsTimer() {
    const bool waited = platform::GetClock().NowMs() - m_exitHoldStartMs >= kExitCallEndsWaitMs;
    if (!waited && CallEndsInFlight()) return;
    Dlg().StopTimer(TIMER_EXITCALLENDS);
    if (waited) util::WriteLog("exit: the end of the call or conference still on its way is given up");
    // Moved out and emptied before the call, because done() may run the exit again and enter
    // HoldsExit, which must then find no callback and answer false.
    auto done = std::move(m_exitDone);
    m_exitDone = nullptr;
    if (done) done();
}

void ConferenceController::OnAppExit() {
    // The window is looked up before the handle is cleared, since the lookup needs it. From then
    // on this controller reports no conference window, even though the posted close has yet to
    // run.
    chat::CPalvoChat* w = CurrentConferenceWindow();
    m_hConferenceWnd = platform::kNoWindow;
    if (w) platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
}

void ConferenceController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    maps.OnTimer(TIMER_EXITCALLENDS, [this] { OnExitCallEndsTimer(); });
    BindPeerRows(Dlg().PeerActions());
    // A positive lParam is the id of an earlier invitation to send again; 0 or less makes a new
    // one.
    maps.OnMessage(platform::WM_CONFERENCEINVITE, [this](platform::Message& m) -> int64_t {
        auto id = m.Take<int64_t>();
        if (id) OnConferenceInvite(*id, static_cast<uint32_t>(m.lParam > 0 ? m.lParam : 0));
        return 0;
    });
    // The conference is looked up when the message arrives, not when the page posted it. If it has
    // ended in between, the request is dropped; the same holds for the words below.
    maps.OnMessage(platform::WM_CONFERENCEDELATTENDER, [this](platform::Message& m) -> int64_t {
        auto id = m.Take<int64_t>();
        if (chat::ConferencePart* c = CurrentConference(this); c && id) c->DeleteConferenceAttender(*id);
        return 0;
    });
    maps.OnMessage(platform::WM_CONFERENCESENDWORDS, [this](platform::Message& m) -> int64_t {
        auto words = m.Take<std::string>();
        if (chat::ConferencePart* c = CurrentConference(this); c && words) c->SendConferenceWords(*words);
        return 0;
    });
    maps.OnMessage(platform::WM_ADDCONTACTSNOPROMPT, [this](platform::Message& m) -> int64_t {
        auto ids = m.Take<std::string>();
        // The page does the work, so ids that arrive before it has loaded are dropped.
        if (ids && Dlg().m_bDocComplete)
            Dlg().Call("fnAddContactsSubmitToServer", {*ids, "", "8", "NO_PROMPT_ADDCONTACT_RESULT"});
        return 0;
    });
}

void ConferenceController::RegisterExternalMethods() {
    static std::once_flag once;
    // One registration serves the whole process, so the handlers capture no controller. They post
    // to the handle of the current main window, and Bind's handlers take over from there.
    std::call_once(once, [] {
        auto post = [](uint32_t msg, int64_t id) {
            platform::PostMessage(platform::Windows().g_hMainWnd.load(), msg, std::make_unique<int64_t>(id));
        };
        ui::RegisterExternalMethod("fnConferenceInviteAttender", [post](const ui::ExternalArgs& a) {
            post(platform::WM_CONFERENCEINVITE, a.Id(1));
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnConferenceCreatorDelAttender", [post](const ui::ExternalArgs& a) {
            post(platform::WM_CONFERENCEDELATTENDER, a.Id(1));
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnConferenceSendWords", [](const ui::ExternalArgs& a) {
            platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_CONFERENCESENDWORDS,
                                  platform::MakePayload<std::string>(a.Text(1)));
            return ui::ScriptValue();
        });
    });
}

void ConferenceController::BindCommands(ui::WindowMaps& maps) {
    maps.OnCommand(ID_NEW_VIDEOCONF, [this] { OpenConferenceWindow(0, false); });
    maps.OnCommand(ID_NEW_AUDIOCONF, [this] { OpenConferenceWindow(0, true); });
}

// Adds the invitee to the stored record and sends him that whole record. A new invitation is also
// kept as a pending message; a resend goes out under its old id and makes no second entry.
void ConferenceController::OnConferenceInvite(int64_t invitee, uint32_t resendMsgId) {
    chat::ConferencePart* conf = CurrentConference(this);
    // Only the creator invites: an invitee's invitation would be refused by
    // every receiver anyway.
    if (!conf || !conf->m_bConfCreator || conf->Finished() || invitee <= 0 || invitee == MyId()) return;
    const uint32_t confId = static_cast<uint32_t>(conf->m_nConfID);
    const uint8_t type = conf->IsAudioConference() ? net::TYPE_CONFERENCEAUDIONOTIFY : net::TYPE_CONFERENCEVIDEONOTIFY;
    // Added before the record is read back, so the copy that is sent already lists the invitee,
    // and a missing entry shows that there was no room.
    chat::Conferences().AddAttender(confId, invitee);
    const chat::ConferenceRecord r = chat::Conferences().Get(confId);
    if (!chat::HasAttender(r, invitee)) return;  // the list is full
    chat::AddOrUpdateAVPeer(invitee);
    net::TransferTask task;
    if (resendMsgId > 0) task.m_nMsgID = resendMsgId;
    const std::vector<uint8_t> rec = r.Write();
    // The buffer has a fixed size and starts zeroed; SetPayload gets both that size and the
    // record's real length.
    uint8_t buf[net::kPayloadBufferSize] = {};
    std::copy(rec.begin(), rec.end(), buf);
    if (!net::SetPayload(task, buf, sizeof(buf), static_cast<int>(rec.size()), type, false)) return;
    // Sending needs a receiver that could be added from the contact's record. The pending entry
    // below is made either way and holds its own copy of the task.
    if (net::AddReceiver(task, model::GetContactCopy(invitee))) net::StartMsgSendNoWait(Dlg().EngineRt(), task);
    if (resendMsgId == 0) {
        model::PendingMessage pm;
        pm.m_nMsgID = static_cast<int32_t>(task.m_nMsgID);
        pm.m_byType = type;
        pm.m_n64ReceiverID = invitee;
        pm.m_pTask = std::make_shared<const net::TransferTask>(task);
        model::AddPendingMessage(invitee, pm);
    }
}

// A refusal is rewritten as the sender's departure and judged by the same rule as a real one. The
// running conference applies the result. Without one, the stored list loses the sender, provided
// no session runs and the verdict is that an attender left.
void OnConferenceRefused(const MainFaces& faces, int64_t sender, uint32_t confId) {
    const chat::ConferenceChange c = chat::RefusalAsDeparture(sender, confId);
    const chat::ConferenceRecord* r = chat::Conferences().Find(confId);
    // An unknown conference is judged with creator 0, an id that no user has.
    const auto effect = chat::DecideConferenceChange(c, sender, MyId(), r ? r->m_n64CreatorID : 0);
    if (chat::ConferencePart* conf = CurrentConference(faces.conference))
        conf->FinishConference(c, effect);
    else if (!chat::TheAvSession().Current() && effect == chat::ConferenceChangeEffect::AttenderLeft)
        chat::Conferences().RemoveAttender(confId, sender);
}

void OnConferenceInvitationAccepted(const MainFaces& faces, int64_t id) {
    if (chat::ConferencePart* conf = CurrentConference(faces.conference)) conf->OnAttenderAddressKnown(id);
}

// Refreshes the online mark of the peers in the running session, and in an audio conference also
// what its window shows for them. Without a session it does nothing.
void ScanAVPeers(const MainFaces& faces) {
    if (!chat::TheAvSession().Current()) return;
    // Run before the snapshot, so the loop works on what the idle scan leaves.
    media::AvPeers().ScanIdle();
    chat::ConferencePart* conf = CurrentConference(faces.conference);
    const bool audioConference = conf && conf->IsAudioConference() && !conf->Finished();
    for (const media::PeerRef& p : media::AvPeers().Snapshot()) {
        const model::ContactRecord c = model::GetContactCopy(p->Id());
        // A peer with no contact record counts as offline.
        const bool online = c.m_n64ContactID > 0 && c.m_bOnline;
        p->m_bOnline.store(online ? 1 : 0);
        if (audioConference) conf->ShowConferenceReceiverStatus(p->Id(), online);
    }
}

namespace {

// Turns an invitation into a stored record and then tells the user. The order matters:
// OpenConferenceWindow opens only conferences it finds stored, so the record must be there before
// the notifier can be answered.
void OnInvitation(const model::MessageRecord& r, bool audio, const MainFaces& faces) {
    const int64_t sender = r.m_n64SenderID;
    auto rec = chat::ConferenceRecord::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    if (!rec || !chat::AcceptInvitation(*rec, sender, MyId())) return;
    // The medium comes from the type of the message, replacing whatever the payload said.
    rec->m_nMedia = audio ? 1 : 0;
    // The sender's name as this user knows it; a name too long for the
    // field leaves it empty rather than cut.
    (void)util::WideToGbk(model::GetNicknameOrId(model::GetContactCopy(sender)), rec->m_szCreatorNick.data(),
                          rec->m_szCreatorNick.size());
    // If the record is not taken, no notifier appears, as there would be nothing to open.
    if (!chat::Conferences().Add(*rec)) return;
    NotifyNewMessage(faces, r);
}

// An attender reports that he is present. The stored record is updated first, and the window is
// told only if it shows that very conference.
void OnConferenceAttenderJoined(const model::MessageRecord& r, const MainFaces& faces) {
    const int64_t sender = r.m_n64SenderID;
    const auto p = chat::ConferencePresence::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    if (!p) return;
    const chat::ConferenceRecord* known = chat::Conferences().Find(p->confId);
    if (!chat::AcceptPresence(*p, sender, MyId(), known)) return;
    // In a conference of one's own, the attender is already listed since OnConferenceInvite, so
    // this is for those created by others.
    if (known->m_n64CreatorID != MyId()) chat::Conferences().UpdateAttender(p->confId, sender, true);
    chat::ConferencePart* conf = CurrentConference(faces.conference);
    // A presence can belong to another known conference than the one running; then the record
    // alone changes.
    if (conf && static_cast<uint32_t>(conf->m_nConfID) == p->confId) {
        chat::AddOrUpdateAVPeer(sender);
        conf->OnConferenceAttenderReady(*p);
    }
}

// Applies an end or a departure. The verdict depends on the sender, this user and the conference's
// creator, and an ignored one changes nothing. A running conference handles the rest itself; the
// stored records are touched here only when no session runs at all.
void OnConferenceChange(const model::MessageRecord& r, const MainFaces& faces) {
    const auto c = chat::ConferenceChange::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    if (!c) return;
    const chat::ConferenceRecord* known = chat::Conferences().Find(c->confId);
    const auto effect = chat::DecideConferenceChange(*c, r.m_n64SenderID, MyId(), known ? known->m_n64CreatorID : 0);
    if (effect == chat::ConferenceChangeEffect::Ignore) return;
    if (chat::ConferencePart* conf = CurrentConference(faces.conference)) {
        conf->FinishConference(*c, effect);
    } else if (!chat::TheAvSession().Current()) {
        // An end removes the whole record; otherwise one attender goes, the subject named in the
        // message rather than its sender.
        if (effect == chat::ConferenceChangeEffect::Finish)
            chat::Conferences().Erase(c->confId);
        else
            chat::Conferences().RemoveAttender(c->confId, c->subject);
    }
}

void OnWords(const model::MessageRecord& r, const MainFaces& faces) {
    const auto w = chat::ConferenceWords::Read(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax);
    // The sender named in the payload must be the one who sent the message, so nobody's words
    // appear under another's name. Words that arrive with no conference running are dropped.
    if (!w || w->sender != r.m_n64SenderID) return;
    if (chat::ConferencePart* conf = CurrentConference(faces.conference)) conf->QueueConferenceWords(*w);
}

}  // namespace

void ConferenceController::BindPeerRows(PeerActionRows& rows) {
    using chat::PeerAction;
    // The rows keep a reference to the dialog's faces, not a copy, so the faces must live as long
    // as the rows are called.
    const MainFaces& faces = Dlg().Faces();
    // Both kinds of invitation share one handler, and the flag given here is what later becomes
    // the record's medium: 1 for audio, 0 for video.
    rows.On(PeerAction::AudioConferenceInvitation, [&faces](model::MessageRecord& r) { OnInvitation(r, true, faces); });
    rows.On(PeerAction::VideoConferenceInvitation, [&faces](model::MessageRecord& r) { OnInvitation(r, false, faces); });
    rows.On(PeerAction::ConferencePresence, [&faces](model::MessageRecord& r) { OnConferenceAttenderJoined(r, faces); });
    rows.On(PeerAction::ConferenceChange, [&faces](model::MessageRecord& r) { OnConferenceChange(r, faces); });
    rows.On(PeerAction::ConferenceWords, [&faces](model::MessageRecord& r) { OnWords(r, faces); });
}

}  // namespace mainwnd
