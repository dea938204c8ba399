/*
 * Turns what the user does with a notifier entry into program actions. A click is mapped from its
 * message type to a target and goes to the opener for that target. A refusal begins as a page call
 * whose arguments are packed into a block and posted to the main window; the deny step then clears
 * the stored request before it builds and sends a fixed-length refusal. The page also gets its
 * countdown from here, as a direct return value.
 */
#include "main/notifier_fired.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <glib.h>

#include "chat/core/conference_state.h"
#include "chat/core/file_offer.h"
#include "main/conference_controller.h"
#include "main/open_chat.h"
#include "model/globals.h"
#include "model/link_state.h"
#include "model/record_lists.h"
#include "net/message_payload.h"
#include "net/msg_sender.h"
#include "net/send_errors.h"
#include "net/transfer_task.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "platform/wm_messages.h"
#include "ui/external_object.h"
#include "util/log.h"
#include "platform/gtk/run_on_ui.h"

namespace mainwnd {

// Looks the type up in a fixed table. A type not listed yields None, so a click on it opens
// nothing: 34 gives CrowdChat, 40 gives None.
NotifierTarget FiredTarget(uint8_t msgType) {
    static constexpr std::pair<uint8_t, NotifierTarget> kTargets[] = {
        {255, NotifierTarget::ContactChat}, {2, NotifierTarget::ContactChat},  {14, NotifierTarget::ContactChat},
        {35, NotifierTarget::ContactChat},  {12, NotifierTarget::ContactChat}, {5, NotifierTarget::ContactChat},
        {47, NotifierTarget::ContactChat},  {34, NotifierTarget::CrowdChat},   {36, NotifierTarget::GiftsBox},
        {37, NotifierTarget::Conference},   {38, NotifierTarget::Conference},
    };
    for (const auto& [type, target] : kTargets)
        if (type == msgType) return target;
    return NotifierTarget::None;
}

int32_t CalcMsgNotifierLeftSeconds(int64_t startTime, int64_t now) {
    // The sum is done in 64 bits so that adding 90 to a start near the 32-bit limit cannot
    // overflow. Start 1000 and now 1030 leave 60; now 1100 gives -10, returned as 0.
    const int64_t left = static_cast<int64_t>(static_cast<int32_t>(startTime)) + 90 - static_cast<int32_t>(now);
    return left < 0 ? 0 : static_cast<int32_t>(left);
}

void OnMsgNotifierFired(const NotifierOpeners& open, uint8_t msgType, int64_t id, int64_t startTime) {
    (void)startTime;
    // Set before the target is chosen, so even a type that opens nothing stops the animation.
    model::Session().g_bStopTrayAnimation = 1;
    switch (FiredTarget(msgType)) {
    case NotifierTarget::ContactChat: open.chats.OpenContactChat(id, {}); break;
    case NotifierTarget::CrowdChat: open.chats.OpenCrowdChat(id); break;
    case NotifierTarget::GiftsBox: open.gifts.DlgGiftsBox(false); break;
    // Both invitation types share this target; the flag tells them apart, true for 37 and false
    // for 38. The id is cut to its low 32 bits.
    case NotifierTarget::Conference: open.conference.OpenConferenceWindow(static_cast<uint32_t>(id), msgType == 37); break;
    case NotifierTarget::None: break;
    }
}

namespace {
constexpr uint8_t kConferenceAudio = 37, kConferenceVideo = 38;
constexpr int kRefusalLength = 64;
}  // namespace

std::vector<uint8_t> NotifierRefusalPayload(uint8_t kind, int32_t conferenceId) {
    chat::RequestCancelRecord r;
    r.kind = kind;
    r.conferenceId = (kind == kConferenceAudio || kind == kConferenceVideo) ? int64_t{conferenceId} : 0;
    std::vector<uint8_t> payload = r.Write();
    // Pads the written record with zeros to the fixed length that the deny step passes to
    // SetPayload.
    payload.resize(kRefusalLength, 0);
    return payload;
}

int64_t OnMsgNotifierDenyReq(net::EngineRuntime& rt, const ui::NotifierDenyParams& p, uint32_t liveConfId) {
    if (p.m_nMsgType == kConferenceAudio || p.m_nMsgType == kConferenceVideo) {
        // A refused invitation leaves no record behind: the next invitation to
        // the same conference is a new one and shows. Only the inviter's own
        // conference goes, never the one whose window runs.
        const uint32_t confId = static_cast<uint32_t>(p.m_nValue);
        const chat::ConferenceRecord* r = chat::Conferences().Find(confId);
        // Three conditions guard the erase: the record exists, the refused contact created it, and
        // it is not the live conference. The refusal below is sent whichever way this goes.
        if (r && r->m_n64CreatorID == p.m_n64ContactID && confId != liveConfId) chat::Conferences().Erase(confId);
    } else {
        model::ResetContactLastMessage(p.m_n64ContactID);
    }
    std::vector<uint8_t> plain = NotifierRefusalPayload(p.m_nMsgType, p.m_nValue);
    uint8_t buf[net::kPayloadBufferSize] = {};
    std::copy(plain.begin(), plain.end(), buf);
    net::TransferTask task;
    // The local request is already cleared here, so a payload that cannot be set ends the refusal
    // without restoring it.
    if (!net::SetPayload(task, buf, sizeof(buf), kRefusalLength, chat::kTypeRequestCancel, false)) return 0;
    if (net::AddReceiver(task, model::GetContactCopy(p.m_n64ContactID))) net::StartMsgSendNoWait(rt, task);
    return 0;
}

void RegisterNotifierMethods() {
    static std::once_flag once;
    // Later calls do nothing, so the handlers are registered once however many callers there are.
    std::call_once(once, [] {
        using ui::ExternalArgs;
        using ui::ScriptValue;
        ui::RegisterExternalHandler("fnMsgNotifierDenyReq", [](const ExternalArgs& a) {
            auto block = std::make_unique<ui::NotifierDenyParams>();
            block->m_n64ContactID = a.Id(1);
            block->m_nMsgType = a.Byte(2);
            block->m_nValue = a.Id32(3);  // the conference id as decimal text, "0" otherwise
            // Posting lets the page's call return before the refusal is handled. The message owns
            // the block from here on.
            platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_MSGNOTIFIERDENYREQ,
                                  std::move(block));
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnCalcMsgNotifierLeftSeconds", [](const ExternalArgs& a) {
            return ScriptValue::Int(CalcMsgNotifierLeftSeconds(a.Id(1), model::Now()));
        });
    });
}

}  // namespace mainwnd
