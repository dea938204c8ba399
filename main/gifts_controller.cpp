/*
 * Handles gifts sent and received by the main window, together with the star and medal displays.
 * When the page reports a gift as sent, a script method posts the details to the main window,
 * which notifies the receiver as a contact or as a stranger, or else has the page flag the gifts
 * at the service. A notice that arrives from a peer is added to the stored gifts first; then an
 * open gifts box is drawn again or a new message is announced. The dialogs are shown only while
 * the main page's document is complete.
 */
#include "main/gifts_controller.h"

#include <mutex>

#include "chat/core/gift_notice.h"
#include "main/core/gifts.h"
#include "main/core/main_menus.h"
#include "main/core/session.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "model/session_state.h"
#include "net/message_payload.h"
#include "net/msg_sender.h"
#include "net/stranger_msg.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "ui/external_object.h"
#include "ui/param_blocks.h"
#include "util/log.h"

namespace mainwnd {

namespace {

// Returns a copy made while the lock is held, so callers can parse it or pass it to the page after
// the lock is released.
std::string GiftsUnderLock() {
    std::lock_guard lock(model::g_csGlobal);
    return model::Session().g_strGifts;
}

// The notice to a contact: the record enciphered under my key, by the
// reliable road. False when the contact's addresses are not complete.
bool SendGiftNoticeToContact(net::EngineRuntime& rt, int64_t receiverId, int32_t count, const std::string& gifts) {
    // Zeroed first, so a byte of the record that Write leaves alone goes out as 0 and not as stack
    // contents.
    uint8_t buf[net::kPayloadBufferSize] = {};
    chat::GiftNotice{gifts, count}.Write(buf);
    net::TransferTask task;
    if (!net::SetPayload(task, buf, sizeof buf, static_cast<int>(chat::GiftNotice::kSize), net::TYPE_GIFTSNOTIFY,
                         false))
        return false;
    // Payload and receiver must both be in the task before it starts. A false from either step
    // returns before the send, which lets the caller fall back to the service flag.
    if (!net::AddReceiver(task, model::GetContactCopy(receiverId))) return false;
    net::StartMsgSendNoWait(rt, task);
    // True means the task was handed over, not that the notice arrived: the send is not waited
    // for.
    return true;
}

}  // namespace

void GiftsController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    // Both peer actions end in OnGiftsNotice; the flag tells it how the payload is packed. The
    // rows bound here capture this, so the controller must outlive them.
    Dlg().PeerActions().On(chat::PeerAction::GiftsNotice, [this](model::MessageRecord& r) { OnGiftsNotice(r, false); });
    Dlg().PeerActions().On(chat::PeerAction::GiftsNoticeFromStranger,
                           [this](model::MessageRecord& r) { OnGiftsNotice(r, true); });
    // Gifts of the login's offline hand-over: the page's gifts box opens with
    // the gifts list and its new-gift prompt.
    maps.OnMessage(platform::WM_NEWGIFTSNOTICE, [this](platform::Message&) -> int64_t {
        DlgGiftsBox(true);
        return 0;
    });
    maps.OnMessage(platform::WM_SENDGIFTSOK, [this](platform::Message& m) -> int64_t {
        // The payload is tested before use: if Take yields nothing, no notice is sent.
        if (auto p = m.Take<ui::GiftsSentParams>()) OnSendGiftsOK(*p);
        return 0;
    });
    // From the space window's page: the dialog opens on the main page, and the
    // full-screen space window, which would hide it, goes a moment later.
    maps.OnMessage(platform::WM_SENDGIFTS, [this](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>()) DlgSendGifts(*id);
        // Started whether or not the message carried a receiver id, so the space window closes in
        // both cases.
        Dlg().StartTimer(TIMER_GIFTSCLOSESPACE, 50);
        return 0;
    });
    maps.OnTimer(TIMER_GIFTSCLOSESPACE, [this] {
        // Stopping the timer on its first tick makes it a one-shot; left running, it would ask for
        // the close again and again.
        Dlg().StopTimer(TIMER_GIFTSCLOSESPACE);
        m_space.CloseSpace();
    });
}

// The handlers capture no controller. They change session state or post to the main window, where
// the rows made in Bind pick the work up.
void GiftsController::RegisterExternalMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterExternalMethod("fnSendGifstOK", [](const ui::ExternalArgs& a) {
            // Argument 5 is the new coin count. It is stored before the message is posted, so a
            // send dialog opened afterwards already shows the new balance.
            model::Session().m_loginReply.g_nCoinCount = a.Number(5);
            ui::GiftsSentParams p;
            p.m_n64ReceiverID = a.Id(4);
            p.m_strGifts = a.Text(3);
            p.m_nGiftsCnt = a.Number(2);
            p.m_strReceiverJson = a.Text(1);
            platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_SENDGIFTSOK,
                                  platform::MakePayload<ui::GiftsSentParams>(std::move(p)));
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnGetContactNickname", [](const ui::ExternalArgs& a) {
            const int64_t id = a.Id(1);
            // Someone who is not a contact has no record to take a name from, so the page gets the
            // id itself as text: 1234 gives "1234".
            if (!model::IsContact(id)) return ui::ScriptValue::Text(std::to_string(id));
            return ui::ScriptValue::Text(model::GetNicknameOrId(model::GetContactCopy(id)));
        });
        ui::RegisterExternalMethod("fnSendGifts", [](const ui::ExternalArgs& a) {
            platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_SENDGIFTS,
                                  platform::MakePayload<int64_t>(a.Id(1)));
            return ui::ScriptValue();
        });
    });
}

void GiftsController::BindCommands(ui::WindowMaps& maps) {
    maps.OnCommand(ID_STAR_APPLY, [this] { DlgStarApply(); });
    maps.OnCommand(ID_SYS_GIFTSBOX, [this] { DlgGiftsBox(false); });
    // Both menu commands share one handler, which reads the contact id when the command runs, not
    // when it is bound.
    for (uint32_t id : {ID_CONTACT_GIFTS, ID_SEARCHRESULT_GIFTS})
        maps.OnCommand(id, [this] { DlgSendGifts(model::Session().g_n64MenuContactID); });
}

// The medals are worked out anew on each call and not kept. A call made before the page is ready
// shows nothing and has to be repeated.
void GiftsController::ShowMedals() {
    const model::LoginReplyValues& r = model::Session().m_loginReply;
    const MedalArgs m = ComputeMedals(r.g_n64OnlineSeconds, model::GetServerTime(), r.g_n64PaidMemberValidTime);
    if (Dlg().m_bDocComplete) Dlg().Call("fnShowMedals", ShowMedalsArgs(m));
}

void GiftsController::DlgStarApply() {
    const model::LoginReplyValues& r = model::Session().m_loginReply;
    if (Dlg().m_bDocComplete)
        Dlg().Call("fnDlgStarApply", StarApplyArgs(r.g_nCoinCount, r.g_n64StarValidTime, model::GetServerTime()));
}

void GiftsController::DlgSendGifts(int64_t receiverId) {
    // Zero and negative ids name no receiver, so no dialog opens for them.
    if (receiverId <= 0) return;
    if (Dlg().m_bDocComplete)
        Dlg().Call("fnDlgSendGifts", SendGiftsArgs(model::Session().m_loginReply.g_nCoinCount, receiverId));
}

void GiftsController::DlgGiftsBox(bool promptNewGift) {
    // The gifts are copied and the lock is released before the page is called, so the lock is not
    // held while the page's script runs.
    if (Dlg().m_bDocComplete)
        Dlg().Call("fnDlgGiftsBox", GiftsBoxArgs(model::GetServerTime(), GiftsUnderLock(), promptNewGift));
}

void GiftsController::OpenHeldGiftsBox() {
    if (!m_bNewGiftsHeld) return;
    // Cleared before the box opens, so a second call finds nothing held and does not open it
    // again.
    m_bNewGiftsHeld = false;
    DlgGiftsBox(true);
}

bool GiftsController::IsGiftsBoxOpenning() {
    // The page itself knows whether the box is open. While the document is not complete it is not
    // asked, and the answer is false.
    return Dlg().m_bDocComplete && Dlg().Call("fnIsGiftsBoxOpenning").AsBool();
}

void GiftsController::OnProfileFetched(int64_t userId, const std::string& profileJson) {
    // The stored gifts are searched first, so the page is asked about its box only when this user
    // did send a gift.
    if (!IsGiftSender(GiftsUnderLock(), userId) || !IsGiftsBoxOpenning()) return;
    Dlg().Call("fnGiftsSenderProfileFetched", {profileJson});
}

void GiftsController::OnSendGiftsOK(const ui::GiftsSentParams& p) {
    const bool contact = model::IsContact(p.m_n64ReceiverID);
    // The road depends on the gift count, on whether the page is ready and on whether the receiver
    // is a contact at this moment.
    switch (ChooseGiftRoad(p.m_nGiftsCnt, Dlg().m_bDocComplete, contact)) {
    case GiftRoad::None: return;
    case GiftRoad::Contact:
        // Without complete addresses the service flags the new gifts instead.
        if (!SendGiftNoticeToContact(Dlg().EngineRt(), p.m_n64ReceiverID, p.m_nGiftsCnt, p.m_strGifts))
            Dlg().Call("fnUpdateNewGiftsFlagToServer", {std::to_string(p.m_n64ReceiverID)});
        return;
    case GiftRoad::Stranger:
        // An empty request leads to the service flag instead. The thread gets its own copy of the
        // request, since p may be gone when it runs, but holds the engine runtime by reference, so
        // that must outlive the thread.
        if (auto req = GiftStrangerRequest(p.m_n64ReceiverID, p.m_strReceiverJson, p.m_nGiftsCnt, p.m_strGifts))
            platform::StartThread("stranger-msg", [&rt = Dlg().EngineRt(), r = *req] { net::ThreadSendMsgToStranger(rt, r); });
        else
            Dlg().Call("fnUpdateNewGiftsFlagToServer", {std::to_string(p.m_n64ReceiverID)});
        return;
    }
}

void GiftsController::OnGiftsNotice(const model::MessageRecord& r, bool fromStranger) {
    const int64_t sender = r.m_n64SenderID;
    if (fromStranger) {
        const auto packet = net::StrangerMsgPacket::Read(r.m_abyPayload.data(), r.m_abyPayload.size());
        // A packet that cannot be read is parsed as an empty text; the profile request and the
        // announcement below still follow.
        const chat::GiftNotice n = chat::ParseCountText(packet ? packet->text : std::string());
        // Must come before the redraw, because DlgGiftsBox reads the stored gifts.
        model::AddReceivedGifts(sender, n.text);
        if (IsGiftsBoxOpenning()) DlgGiftsBox(false);
        // The box shows the sender by the profile the service gives.
        if (Dlg().m_bDocComplete) Dlg().Call("fnGetUserProfileFromServer", {std::to_string(sender)});
        // A stranger's gift is announced even when the box is open, unlike a contact's.
        NotifyNewMessage(Dlg().Faces(), r);
        return;
    }
    const chat::GiftNotice n = chat::GiftNotice::Read(r.m_abyPayload.data());
    model::AddReceivedGifts(sender, n.text);
    // For a contact, an open box that is drawn again serves as the notice; the message is
    // announced only when the box is closed.
    if (IsGiftsBoxOpenning())
        DlgGiftsBox(false);
    else
        NotifyNewMessage(Dlg().Faces(), r);
}

}  // namespace mainwnd
