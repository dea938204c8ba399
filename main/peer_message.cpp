#include "main/peer_message.h"

#include <algorithm>
#include <cstring>

#include <gtk/gtk.h>

#include "chat/core/msg_notifier.h"
#include "chat/core/peer_dispatch.h"
#include "chat/palvo_chat.h"
#include "chat/session_history.h"
#include "main/chat_list.h"
#include "main/crowds_controller.h"
#include "model/crowd_notice.h"
#include "main/contacts_controller.h"
#include "main/transfers_controller.h"
#include "main/palvo_dlg.h"
#include "main/session_controller.h"
#include "main/tray_controller.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/recent_contacts.h"
#include "model/record_lists.h"
#include "ui/base_html.h"
#include "util/xxtea.h"

namespace mainwnd {

namespace {

chat::MsgSoundLimiter g_soundLimiter;
std::function<void()> g_soundPlayer;

bool IsScreened(int64_t id) {
    if (model::GetContactScreenToPeer(id)) return true;
    const model::ContactRecord c = model::GetContactCopy(id);
    std::lock_guard lock(model::g_csGlobal);
    for (const model::ContactGroup& g : model::Lists().g_vecContactGroups)
        if (g.m_nGroupID == c.m_nGroupID) return g.m_bScreenTo != 0;
    return false;
}

void Decipher(model::MessageRecord& r, chat::KeyOf key) {
    uint32_t k[4] = {0, 0, 0, 0};
    if (key == chat::KeyOf::None) return;
    if (key == chat::KeyOf::Contact) {
        const model::ContactRecord c = model::GetContactCopy(r.m_n64SenderID);
        std::copy(c.m_anSessionKey, c.m_anSessionKey + 4, k);
    } else {
        int64_t crowd = 0;
        model::FindCrowdOfMember(r.m_n64SenderID, &crowd);
        const model::ContactRecord m = model::GetCrowdMemberCopy(crowd, r.m_n64SenderID);
        std::copy(m.m_anSessionKey, m.m_anSessionKey + 4, k);
    }
    uint32_t words[16];
    std::memcpy(words, r.m_abyPayload.data(), sizeof(words));
    util::XxteaCode(words, -16, k);
    std::memcpy(r.m_abyPayload.data(), words, sizeof(words));
}

}  // namespace

void FlashChatWindow(chat::CPalvoChat* w) {
    if (GtkWindow* g = w->GetGtkWindow())
        if (!gtk_window_is_active(g)) gtk_window_set_urgency_hint(g, TRUE);
}

void SetMessageSoundPlayer(std::function<void()> player) { g_soundPlayer = std::move(player); }

void PlayNewMessageSound() {
    if (g_soundLimiter.ShouldPlay(model::Session().g_Options.palvo_opt_msg_sound != 0, model::Now()) && g_soundPlayer)
        g_soundPlayer();
}

int NotifyNewMessage(const model::MessageRecord& r, const StrangerMsg* offline) {
    ui::CPalvoBaseHtml* main = ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd);
    if (!main || !main->m_bPageLoaded) return 0;
    if (!chat::IsNotifiedType(r.m_byType)) return 0;
    PlayNewMessageSound();
    chat::NotifierEnv env;
    env.enableMob = model::Session().g_bEnableMob != 0;
    env.senderIsContact = model::IsContact(r.m_n64SenderID);
    env.contactName = model::GetNicknameOrId(model::GetContactCopy(r.m_n64SenderID));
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
    if (main->CallScriptFunction("fnNewMsgNotifier", *args).AsBool()) {
        model::Session().g_bStopTrayAnimation = 1;
        if (auto* dlg = dynamic_cast<CPalvoDlg*>(main)) dlg->Get<TrayController>().StartBlink();
    }
    return 1;
}

int64_t OnPeerMessage(std::unique_ptr<model::MessageRecord> block) {
    if (!block) return 0;
    model::MessageRecord r = *block;
    block.reset();

    if (model::IsCrowdNoticeType(r.m_byType)) {
        // Crowd notices carry their own sender check (ApplyCrowdNotice).
        if (model::IsBlacklisted(r.m_n64SenderID) || !model::Session().g_SysInfo.enable_crowd) return 0;
        if (CrowdsController* crowds = MainCrowdsController()) crowds->OnCrowdNotice(r);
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
    const chat::PeerDecision d = chat::DecidePeerMessage(r.m_byType, r.m_n64SenderID, model::Session().g_n64UserID, env);
    if (d.action == chat::PeerAction::Drop) return 0;
    Decipher(r, d.key);

    const int64_t sender = r.m_n64SenderID;
    const bool mob = r.m_byType == chat::TYPE_MOBTEXT && env.enableMob;
    chat::CPalvoChat* w = FindChatWindow(sender, chat::CHAT_SINGLE);
    switch (d.action) {
    case chat::PeerAction::ShowTyping:
        if (w) w->Conversation().ShowTypingNotice();
        break;
    case chat::PeerAction::ShowInWindow:
        if (!w) break;
        model::TouchRecentContact(sender);
        w->Conversation().BuildMessageHtml(0, r.m_n64Time, r.m_abyPayload.data(), r.m_nMsgID, sender, 0, mob ? 1 : 0);
        w->Conversation().BreakCoverPromptNewMsg();
        chat::SessionHistory().AppendHistory(sender, r);
        FlashChatWindow(w);
        PlayNewMessageSound();
        break;
    case chat::PeerAction::StoreAndNotify: {
        bool notify = true;
        if (g_bMergeChatWindows)
            if (chat::CPalvoChat* merged = FindOtherChatWindow(0))
                notify = (merged->Call("fnMergeShowMsgNotifier", {std::to_string(sender)}).AsInt() & 0xFFFF) == 0;
        chat::SessionHistory().AppendHistory(sender, r);
        model::TouchRecentContact(sender);
        if (notify) NotifyNewMessage(r);
        break;
    }
    case chat::PeerAction::ContactAdded:
        if (OnContactAddedNotice(r)) NotifyNewMessage(r);
        break;
    case chat::PeerAction::NotifyOnly: NotifyNewMessage(r); break;
    case chat::PeerAction::ReAddApplicant: ReAddApplicant(sender); break;
    case chat::PeerAction::FileRequest: OnPeerFileMessage(r); break;
    case chat::PeerAction::Drop: break;
    }
    if (r.m_byType == chat::TYPE_TEXT &&
        (d.action == chat::PeerAction::ShowInWindow || d.action == chat::PeerAction::StoreAndNotify))
        if (auto* dlg = dynamic_cast<CPalvoDlg*>(ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd)))
            dlg->Get<SessionController>().AutoReplyIfLocked(sender);
    return 0;
}

}  // namespace mainwnd
