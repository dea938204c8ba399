/*
 * Takes requests to open chats and messages from peers to the helpers that do the work. Bind
 * attaches the window messages and the timer, and RegisterExternalMethods attaches the pages'
 * calls. A call from the main window's page is put off with Later, while one from another page
 * travels as WM_PREPARETOCHAT. Both end in OpenContactChat or OpenCrowdChat, which close the info
 * window, open the chat and start the timer behind IsOpening().
 */
#include "main/chats_controller.h"

#include <mutex>

#include "chat/palvo_chat.h"
#include "chat/parts/call.h"
#include "net/wire.h"
#include "main/chat_list.h"
#include "main/notifier_fired.h"
#include "main/offline_msgs.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "platform/gtk/run_on_ui.h"
#include "platform/window_handles.h"
#include "ui/external_object.h"

namespace mainwnd {

void ChatsController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_PEERMESSAGE, [this](platform::Message& msg) -> int64_t {
        return OnPeerMessage(msg.Take<model::MessageRecord>(), Dlg().PeerActions());
    });
    BindConversationRows(Dlg().PeerActions(), Dlg().Calls(), Dlg().Faces());
    BindOfflineMsgs(maps, Dlg().Faces());
    maps.OnMessage(platform::WM_MSGNOTIFIERDENYREQ, [this](platform::Message& msg) -> int64_t {
        auto p = msg.Take<ui::NotifierDenyParams>();
        if (!p) return 0;
        // A request that rings in its open window is refused there: its bar goes too.
        const bool call = p->m_nMsgType == net::TYPE_AUDIOCHATREQUEST || p->m_nMsgType == net::TYPE_VIDEOCHATREQUEST;
        // The window is looked up for call requests alone, and its call must still be ringing; any
        // other denial goes on to the general handler below.
        if (chat::CPalvoChat* w = call ? FindChatWindow(p->m_n64ContactID, chat::CHAT_SINGLE) : nullptr)
            if (chat::CallPart* part = w->CallState(); part && part->Machine().State() == chat::CallState::Ringing) {
                part->RefuseRinging();
                return 0;
            }
        // The handler also gets the id of the conference now on show, with 0 for none.
        const chat::CPalvoChat* live = Dlg().Faces().conference->CurrentConferenceWindow();
        return OnMsgNotifierDenyReq(Dlg().EngineRt(), *p, live ? static_cast<uint32_t>(live->ConversationKey()) : 0);
    });
    maps.OnMessage(platform::WM_PREPARETOCHAT, [this](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>(); id && *id > 0) OpenContactChat(*id);
        return 0;
    });
    maps.OnTimer(TIMER_CHATOPENING, [this] {
        // Stopping the timer in its own handler makes it fire once per start.
        Dlg().StopTimer(TIMER_CHATOPENING);
        m_bOpening = 0;
    });
}

void ChatsController::RegisterExternalMethods() {
    RegisterChatMethods();
    // Nobody has id 0: an item without one opens nothing.
    Dlg().OnPageCall("fnPrepareToChat", [this](const ui::ExternalArgs& a) {
        if (const int64_t id = a.Id(1); id > 0) Later([this, id] { OpenContactChat(id); });
        return ui::ScriptValue();
    });
    // The space page's road to a chat: the main window opens it.
    static std::once_flag once;
    // Registered for the whole process, so the handler captures no controller, which could be gone
    // by then; the posted message reaches whichever main window exists.
    std::call_once(once, [] {
        ui::RegisterExternalMethod("fnPrepareToChat", [](const ui::ExternalArgs& a) {
            if (const int64_t id = a.Id(1); id > 0)
                platform::PostToMainWindow(platform::WM_PREPARETOCHAT, platform::MakePayload<int64_t>(id));
            return ui::ScriptValue();
        });
    });
    Dlg().OnPageCall("fnPrepareToChatCrowd", [this](const ui::ExternalArgs& a) {
        if (const int64_t id = a.Id(1); id > 0) Later([this, id] { OpenCrowdChat(id); });
        return ui::ScriptValue();
    });
    Dlg().OnPageCall("fnMsgNotifierFired", [this](const ui::ExternalArgs& a) {
        // The arguments are read now and captured by value, since the page's call is over when the
        // function runs.
        Later([this, id = a.Id(1), type = a.Byte(2), start = a.Id(3)] {
            OnMsgNotifierFired({*this, m_gifts, m_conference}, type, id, start);
        });
        return ui::ScriptValue();
    });
}

void ChatsController::Later(std::function<void()> fn) {
    // fn holds a bare pointer to the controller, so the token is tested when fn runs, not when it
    // is queued.
    platform::RunOnUi([alive = std::weak_ptr<int>(m_alive), fn = std::move(fn)] {
        if (!alive.expired()) fn();
    });
}

void ChatsController::OpenContactChat(int64_t contactId, const ChatOpenRequest& request) {
    m_info.CloseInfoDlg();
    m_space.CloseSpace();
    m_desktop.ShowContactInDesktop(contactId);
    // The request is const and may be the default one, so a copy is completed; calls and pickers
    // are set here whatever the caller put in them.
    ChatOpenRequest wired = request;
    wired.calls = Dlg().Calls();
    wired.pickers = Dlg().PickersWhileAlive();
    if (OpenContactChatWindow(contactId, wired) != ChatOpened::BroughtForward) RestartOpeningTimer();
}

void ChatsController::OpenCrowdChat(int64_t crowdId) {
    m_info.CloseInfoDlg();
    // Asked before the window opens: once it has shown the members, the crowd is no longer just joined.
    const bool sendPortrait = !FindChatWindow(crowdId, chat::CHAT_CROWD) && ShouldSendOwnPortraitToCrowd(crowdId);
    const ChatOpened opened = OpenCrowdChatWindow(crowdId, Dlg().PickersWhileAlive(), Dlg().Calls());
    // The portrait needs a window that really opened, whereas the timer below also starts for any
    // other result except a window brought forward.
    if (opened == ChatOpened::Opened && sendPortrait) SendOwnPortraitToCrowd(Dlg().EngineRt(), crowdId);
    if (opened != ChatOpened::BroughtForward) RestartOpeningTimer();
}

void ChatsController::RestartOpeningTimer() { HoldInfoAway(500); }

void ChatsController::HoldInfoAway(uint32_t ms) {
    // The hold starts over on each call: a chat opened 300 ms into a 500 ms hold ends it at 800
    // ms. The flag is set only if the timer started, as nothing else would clear it.
    Dlg().StopTimer(TIMER_CHATOPENING);
    if (Dlg().StartTimer(TIMER_CHATOPENING, ms)) m_bOpening = 1;
}

}  // namespace mainwnd
