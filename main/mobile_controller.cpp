#include "main/mobile_controller.h"

#include <string>
#include <utility>

#include "main/core/mobile_messages.h"
#include "main/palvo_dlg.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"

namespace mainwnd {

void MobileController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_MOBPUSHNOTICE, [this](platform::Message&) -> int64_t {
        Dlg().Call("fnGetMobMsgsFromServer", {});
        return 0;
    });
    // The page handed over the decrypted reply of the fetch.
    maps.OnMessage(platform::WM_MOBMSGSFETCHED, [](platform::Message& m) -> int64_t {
        if (auto reply = m.Take<std::string>())
            for (model::MessageRecord& r : BuildMobileMessages(*reply))
                platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_PEERMESSAGE,
                                      std::make_unique<model::MessageRecord>(r));
        return 0;
    });
    // A chat window's text to a contact on a mobile client: {peer id, text}.
    maps.OnMessage(platform::WM_SENDCHATMSG, [this](platform::Message& m) -> int64_t {
        if (auto pair = m.Take<std::pair<std::string, std::string>>())
            Dlg().Call("fnSendMobMsgToServer", {pair->first, pair->second});
        return 0;
    });
}

}  // namespace mainwnd
