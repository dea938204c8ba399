#include "main/notifier_fired.h"

#include <functional>
#include <memory>
#include <mutex>

#include <glib.h>

#include "main/open_chat.h"
#include "model/globals.h"
#include "ui/external_object.h"
#include "util/log.h"

namespace mainwnd {

NotifierTarget FiredTarget(uint8_t msgType) {
    switch (msgType) {
    case 255: case 2: case 14: case 35: case 12: case 5: case 47: return NotifierTarget::ContactChat;
    case 34: return NotifierTarget::CrowdChat;
    case 36: return NotifierTarget::GiftsBox;
    case 37: case 38: return NotifierTarget::Conference;
    default: return NotifierTarget::None;
    }
}

int32_t CalcMsgNotifierLeftSeconds(int64_t startTime, int64_t now) {
    const int64_t left = static_cast<int64_t>(static_cast<int32_t>(startTime)) + 90 - static_cast<int32_t>(now);
    return left < 0 ? 0 : static_cast<int32_t>(left);
}

void OnMsgNotifierFired(uint8_t msgType, int64_t id, int64_t startTime) {
    (void)startTime;
    model::Session().g_bStopTrayAnimation = 1;
    switch (FiredTarget(msgType)) {
    case NotifierTarget::ContactChat: OpenContactChat(id); break;
    case NotifierTarget::CrowdChat: OpenCrowdChat(id); break;
    // The gifts box and conference windows come with their own features.
    case NotifierTarget::GiftsBox:
    case NotifierTarget::Conference:
        util::WriteLogF("notifier of type %d for %lld not opened", msgType, static_cast<long long>(id));
        break;
    case NotifierTarget::None: break;
    }
}

void RegisterNotifierMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        using ui::ExternalArgs;
        using ui::ScriptValue;
        ui::RegisterExternalHandler("fnMsgNotifierFired", [](const ExternalArgs& a) {
            // Opened after the page's call has returned, as a posted message would be.
            auto* fired = new std::function<void()>(
                [id = a.Id(1), type = a.Byte(2), start = a.Id(3)] { OnMsgNotifierFired(type, id, start); });
            g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
                std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                (*f)();
                return G_SOURCE_REMOVE;
            }, fired, nullptr);
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnCalcMsgNotifierLeftSeconds", [](const ExternalArgs& a) {
            return ScriptValue::Int(CalcMsgNotifierLeftSeconds(a.Id(1), model::Now()));
        });
    });
}

}  // namespace mainwnd
