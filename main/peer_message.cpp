/*
 * Routes each message from a peer to the handler that shows, stores or announces it. OnPeerMessage
 * sends crowd notices to a row of their own; for the rest it asks DecidePeerMessage for an action,
 * deciphers the payload with the key that decision names, then runs the row bound to the action
 * and, for some texts, a second row for the auto reply. The rows live in a PeerActionRows table
 * that BindConversationRows must fill before the first message is dispatched. History, contacts
 * and settings are state shared through the model, and dispatch, binding and notifying assert the
 * UI thread.
 */
#include "main/peer_message.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtk/gtk.h>

#include "chat/core/chat_payload.h"
#include "chat/core/message_html.h"
#include "chat/core/msg_notifier.h"
#include "chat/core/peer_dispatch.h"
#include "chat/palvo_chat.h"
#include "chat/received_rows.h"
#include "chat/session_history.h"
#include "main/call_messages.h"
#include "main/chat_list.h"
#include "model/crowd_html.h"
#include "model/crowd_notice.h"
#include "main/transfers_controller.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/recent_contacts.h"
#include "model/record_lists.h"
#include "net/engine_runtime.h"
#include "platform/message_queue.h"
#include "ui/base_html.h"
#include "util/xxtea.h"

namespace mainwnd {

namespace {

// The contact's own flag wins; otherwise the flag of the group the contact belongs to decides, and
// a contact whose group is not in the list is not screened. The lock covers the walk over the
// shared group list.
bool IsScreened(int64_t id) {
    if (model::GetContactScreenToPeer(id)) return true;
    const model::ContactRecord c = model::GetContactCopy(id);
    std::lock_guard lock(model::g_csGlobal);
    for (const model::ContactGroup& g : model::Lists().g_vecContactGroups)
        if (g.m_nGroupID == c.m_nGroupID) return g.m_bScreenTo != 0;
    return false;
}

// Works in place on the first 64 bytes of the payload (16 words of 4 bytes); whatever lies beyond
// them stays as it came. KeyOf::None leaves the record untouched.
void Decipher(model::MessageRecord& r, chat::KeyOf key) {
    uint32_t k[4] = {0, 0, 0, 0};
    if (key == chat::KeyOf::None) return;
    if (key == chat::KeyOf::Contact) {
        const model::ContactRecord c = model::GetContactCopy(r.m_n64SenderID);
        std::copy(c.m_anSessionKey, c.m_anSessionKey + 4, k);
    } else {
        // The crowd the record names; the first crowd of the member otherwise.
        int64_t crowd = r.m_n64CrowdID;
        // The crowd named in the record counts only if the sender is found in it. The fallback
        // changes the local number alone, so it picks another key while the record keeps its own
        // crowd id.
        if (crowd <= 0 || model::GetCrowdMemberCopy(crowd, r.m_n64SenderID).m_n64ContactID <= 0)
            model::FindCrowdOfMember(r.m_n64SenderID, &crowd);
        const model::ContactRecord m = model::GetCrowdMemberCopy(crowd, r.m_n64SenderID);
        std::copy(m.m_anSessionKey, m.m_anSessionKey + 4, k);
    }
    uint32_t words[16];
    std::memcpy(words, r.m_abyPayload.data(), sizeof(words));
    // The negative count is XXTEA's usual way of asking for decoding: -16 decodes 16 words, where
    // 16 would encode them. The copies in and out avoid reading the byte payload through a word
    // pointer.
    util::XxteaCode(words, -16, k);
    std::memcpy(r.m_abyPayload.data(), words, sizeof(words));
}

// A whisper has a non-zero word at payload bytes 12 to 15: 0,0,1,0 is a whisper, 0,0,0,0 an
// ordinary text. These bytes lie in the part Decipher rewrites, so ask only after it has run.
bool IsWhisper(const model::MessageRecord& r) {
    uint32_t word3 = 0;
    std::memcpy(&word3, r.m_abyPayload.data() + 12, 4);
    return word3 != 0;
}

// A crowd text: shown in the open crowd window, kept in the crowd's history
// (whispers in the member's lines instead), so a closed window loses nothing.
void OnCrowdText(model::MessageRecord& r, bool inWindow) {
    const int64_t crowdId = r.m_n64CrowdID;
    const bool whisper = IsWhisper(r);
    // The row keeps the name the crowd knows its sayer by now, and never one
    // the sender put there: it names them still after they leave the crowd.
    chat::KeepSayerName(r.m_abyPayload.data(), model::MessageRecord::kPayloadMax,
                        chat::CrowdNameToKeep(model::GetCrowdMemberCopy(crowdId, r.m_n64SenderID),
                                              model::GetContactCopy(r.m_n64SenderID)));
    if (!whisper) {
        // Kept as a text record of the crowd's own file (the files hold types
        // 2 and 47 only), on disk before any page is asked.
        model::MessageRecord stored = r;
        // Only the stored copy changes its type; the window below still gets the record with the
        // type it arrived with. The copy was made after the sayer's name was put in, so both carry
        // the same name.
        stored.m_byType = chat::TYPE_TEXT;
        chat::CrowdHistory().AppendHistory(crowdId, stored);
    }
    // Looked up afresh, and null is a normal result: an ordinary text is already in the history by
    // now, and a whisper goes on to the branch below.
    chat::CPalvoChat* w = inWindow ? FindChatWindow(crowdId, chat::CHAT_CROWD) : nullptr;
    if (w) {
        // Shown only: a busy crowd neither sounds nor flashes.
        chat::ShowReceivedCrowdText(*w, r, whisper);
    } else if (whisper) {
        // No page shows this HTML. The message is built only to get its plain text and last
        // emoticon for the member's line.
        chat::MessageHtmlEnv env;
        env.myUserId = model::Session().g_n64UserID;
        env.crowdMode = true;
        const chat::MessageHtml m = chat::BuildMessageHtmlParts(r.m_n64Time, r.m_abyPayload.data(),
                                                                model::MessageRecord::kPayloadMax, r.m_nMsgID,
                                                                r.m_n64SenderID, false, false, env);
        if (m.show && m.whisper)
            model::BuildCrowdMemberChatLine(crowdId, r.m_n64SenderID, chat::EscapeHtml(m.plainText), 1, m.lastEmoticon);
    }
}

}  // namespace

// Sets the urgency hint only on a window that is not active, since the person is already looking
// at an active one. A chat window without a GTK window is skipped.
void FlashChatWindow(chat::CPalvoChat* w) {
    platform::AssertOnUiThread();
    if (GtkWindow* g = w->GetGtkWindow())
        if (!gtk_window_is_active(g)) gtk_window_set_urgency_hint(g, TRUE);
}

void PlayNewMessageSound(const MainFaces& faces) {
    platform::AssertOnUiThread();
    if (faces.sound) faces.sound->PlayNewMessageSound();
}

// Returns 1 once the page has been asked to show the notice, even if it answers false; 0 when the
// main page is not loaded, the type is not a notified one or no arguments could be built. The
// offline details are optional and only add to what the page is told.
int NotifyNewMessage(const MainFaces& faces, const model::MessageRecord& r, const StrangerMsg* offline) {
    platform::AssertOnUiThread();
    ui::CPalvoBaseHtml* main = ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd);
    if (!main || !main->m_bPageLoaded) return 0;
    if (!chat::IsNotifiedType(r.m_byType)) return 0;
    PlayNewMessageSound(faces);
    chat::NotifierEnv env;
    env.enableMob = model::Session().g_bEnableMob != 0;
    env.senderIsContact = model::IsContact(r.m_n64SenderID);
    env.contactName = model::GetNicknameOrId(model::GetContactCopy(r.m_n64SenderID));
    // A sender who is no contact may still be known as a peer; memberName stays empty if that
    // lookup finds nobody either.
    if (!env.senderIsContact) {
        const model::ContactRecord peer = model::GetPeerCopy(r.m_n64SenderID);
        if (peer.m_n64ContactID > 0) env.memberName = model::GetNicknameOrId(peer);
    }
    env.senderPortrait = model::GetPortraitFileToShow(r.m_n64SenderID);
    env.portraitOf = [](int64_t id) { return model::GetPortraitFileToShow(id); };
    env.isKnownCrowd = [](int64_t id) { return model::IsKnownCrowd(id); };
    env.crowdNameOrNumber = [](int64_t id) { return model::GetCrowdNameOrNumber(model::GetCrowdCopy(id)); };
    env.now = model::Now();
    if (offline)
        env.offline = chat::OfflineNotice{offline->m_n64SenderID, offline->m_strNickname, offline->m_n64CrowdID,
                                          offline->m_strCrowdName, offline->m_strMessage};
    const auto args = chat::BuildNotifierArgs(r, env);
    if (!args) return 0;
    // The page's answer decides about the tray: it blinks only on true, and only when a tray face
    // exists.
    if (main->CallScriptFunction("fnNewMsgNotifier", *args).AsBool()) {
        model::Session().g_bStopTrayAnimation = 1;
        if (faces.tray) faces.tray->StartBlink();
    }
    return 1;
}

namespace {

// Ends the program at binding time, because a second row would otherwise silently replace the
// first handler.
[[noreturn]] void DuplicatePeerRow(const char* what) {
    std::fprintf(stderr, "PeerActionRows: a second row for %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// Each action can be bound once. The cast to size_t turns a negative value into a huge one, so the
// single comparison catches both ends of the range; such an action aborts like a duplicate.
void PeerActionRows::On(chat::PeerAction action, RowFn fn) {
    platform::AssertOnUiThread();
    const auto i = static_cast<size_t>(action);
    if (i >= kActions || m_rows[i]) DuplicatePeerRow(("action " + std::to_string(i)).c_str());
    m_rows[i] = std::move(fn);
}

// Null means nothing is bound, and callers must test for it. The pointer leads into the table
// itself, so it must not outlive the table.
const PeerActionRows::RowFn* PeerActionRows::Find(chat::PeerAction action) const {
    platform::AssertOnUiThread();
    const auto i = static_cast<size_t>(action);
    return i < kActions && m_rows[i] ? &m_rows[i] : nullptr;
}

void PeerActionRows::OnCrowdNotice(RowFn fn) {
    platform::AssertOnUiThread();
    if (m_crowdNotice) DuplicatePeerRow("crowd notices");
    m_crowdNotice = std::move(fn);
}

void PeerActionRows::OnTextReceived(RowFn fn) {
    platform::AssertOnUiThread();
    if (m_textReceived) DuplicatePeerRow("received texts");
    m_textReceived = std::move(fn);
}

// The rows keep a reference to faces, not a copy: faces must outlive the table, and a face filled
// in after binding is still seen when a message arrives.
void BindConversationRows(PeerActionRows& rows, std::shared_ptr<const chat::CallWiring> calls, const MainFaces& faces) {
    platform::AssertOnUiThread();
    using chat::PeerAction;
    // The window is searched for when a message arrives, not at binding time. The rows capture
    // this helper by value because they outlive this function.
    const auto window = [](const model::MessageRecord& r) { return FindChatWindow(r.m_n64SenderID, chat::CHAT_SINGLE); };
    rows.On(PeerAction::ShowTyping, [window](model::MessageRecord& r) {
        if (chat::CPalvoChat* w = window(r)) chat::ShowPeerTyping(*w);
    });
    rows.On(PeerAction::ShowInWindow, [window, &faces](model::MessageRecord& r) {
        chat::CPalvoChat* w = window(r);
        // The window may be missing by the time the row runs; nothing is then stored or shown
        // here.
        if (!w) return;
        const int64_t sender = r.m_n64SenderID;
        const bool mob = r.m_byType == chat::TYPE_MOBTEXT && model::Session().g_bEnableMob != 0;
        model::TouchRecentContact(sender);
        // On disk before the page is asked: the sender has its answer already.
        chat::SessionHistory().AppendHistory(sender, r);
        chat::ShowReceivedText(*w, r, mob);
        FlashChatWindow(w);
        PlayNewMessageSound(faces);
    });
    rows.On(PeerAction::StoreAndNotify, [&faces](model::MessageRecord& r) {
        const int64_t sender = r.m_n64SenderID;
        // A true answer means no new notice: sound, page notice and tray blink are all left out.
        // The message is stored and the contact moved up either way.
        const bool notify = !MergeShowMsgNotifier(sender);
        chat::SessionHistory().AppendHistory(sender, r);
        model::TouchRecentContact(sender);
        if (notify) NotifyNewMessage(faces, r);
    });
    // Unlike the row above, this one writes no history and leaves the recent contacts alone.
    rows.On(PeerAction::NotifyOnly, [&faces](model::MessageRecord& r) { NotifyNewMessage(faces, r); });
    BindFileRows(rows, calls, faces);
    rows.On(PeerAction::ShowInCrowdWindow, [](model::MessageRecord& r) { OnCrowdText(r, true); });
    rows.On(PeerAction::StoreCrowdText, [](model::MessageRecord& r) { OnCrowdText(r, false); });
    // Has to stay the last use of calls, which is moved away here; BindFileRows above still needs
    // it.
    BindCallRows(rows, std::move(calls), faces);
}

// For callers without a table of their own. The table is built on the first call and kept for the
// whole run; its faces are empty, so these rows make no sound and blink no tray. The faces are
// static because the rows refer to them.
int64_t OnPeerMessage(std::unique_ptr<model::MessageRecord> block) {
    static const PeerActionRows* const s_conversationRows = [] {
        static const MainFaces none;
        // No session: a runtime of their own, as a window opened without one has.
        static net::EngineRuntime own;
        auto* rows = new PeerActionRows;
        BindConversationRows(*rows, chat::NoCallWiring(own), none);
        return rows;
    }();
    return OnPeerMessage(std::move(block), *s_conversationRows);
}

int64_t OnPeerMessage(std::unique_ptr<model::MessageRecord> block, const PeerActionRows& rows) {
    platform::AssertOnUiThread();
    if (!block) return 0;
    // The rows get this local copy and may change it: what the action's row alters, the auto-reply
    // row sees too.
    model::MessageRecord r = *block;
    block.reset();

    if (model::IsCrowdNoticeType(r.m_byType)) {
        // Crowd notices carry their own sender check (ApplyCrowdNotice).
        if (model::IsBlacklisted(r.m_n64SenderID) || !model::Session().g_SysInfo.enable_crowd) return 0;
        // Notices leave before the decision and Decipher, so their row receives the payload as it
        // arrived.
        if (const PeerActionRows::RowFn* row = rows.CrowdNotice()) (*row)(r);
        return 0;
    }

    chat::PeerDispatchEnv env;
    env.isBlacklisted = [](int64_t id) { return model::IsBlacklisted(id); };
    env.isContact = [](int64_t id) { return model::IsContact(id); };
    env.isCrowdMember = [](int64_t id) { return model::FindCrowdOfMember(id); };
    env.isScreened = IsScreened;
    env.hasChatWindow = [](int64_t id) { return FindChatWindow(id, chat::CHAT_SINGLE) != nullptr; };
    env.enableCrowd = model::Session().g_SysInfo.enable_crowd != 0;
    env.enableConf = model::Session().g_SysInfo.enable_conf != 0;
    env.enableMob = model::Session().g_bEnableMob != 0;
    env.isMemberOfCrowd = [](int64_t crowdId, int64_t memberId) {
        const model::CrowdRecord c = model::GetCrowdCopy(crowdId);
        // An unknown, removed or dismissed crowd has no members here, even if its record still
        // lists some.
        if (c.m_n64CrowdID <= 0 || c.m_bRemoved || c.m_bDismissed) return false;
        return std::any_of(c.m_vecMembers.begin(), c.m_vecMembers.end(),
                           [&](const model::ContactRecord& m) { return m.m_n64ContactID == memberId; });
    };
    env.hasCrowdWindow = [](int64_t crowdId) { return FindChatWindow(crowdId, chat::CHAT_CROWD) != nullptr; };
    env.awaitsCrowdData = [](int64_t crowdId) {
        const model::CrowdRecord c = model::GetCrowdCopy(crowdId);
        return c.m_n64CrowdID > 0 && !c.m_bRemoved && !c.m_bDismissed && !c.m_bDataReceived;
    };
    // The decision needs only the type, the ids and the lookups in env, never the payload, so it
    // can come before deciphering and name the key for it. Dropped messages are not deciphered at
    // all.
    const chat::PeerDecision d =
        chat::DecidePeerMessage(r.m_byType, r.m_n64SenderID, r.m_n64CrowdID, model::Session().g_n64UserID, env);
    if (d.action == chat::PeerAction::Drop) return 0;
    // Must come before any row runs, since the rows read and store the payload as plain text.
    Decipher(r, d.key);

    if (const PeerActionRows::RowFn* row = rows.Find(d.action)) (*row)(r);
    // The auto reply: every text, and a mobile one deciphered like a text
    // (mobile service off) when its window is open.
    const bool answered =
        (r.m_byType == chat::TYPE_TEXT &&
         (d.action == chat::PeerAction::ShowInWindow || d.action == chat::PeerAction::StoreAndNotify)) ||
        (r.m_byType == chat::TYPE_MOBTEXT && !env.enableMob && d.action == chat::PeerAction::ShowInWindow);
    // Runs after the action's row, so the text has been handled before any reply to it. With the
    // mobile service off, a mobile text counts when shown in its window but not when only stored;
    // a plain text counts in both cases, a crowd text in neither.
    if (answered)
        if (const PeerActionRows::RowFn* row = rows.TextReceived()) (*row)(r);
    return 0;
}

}  // namespace mainwnd
