#include "main/mobile_controller.h"

#include "main/palvo_dlg.h"

namespace mainwnd {

void MobileController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_MOBPUSHNOTICE, [this](platform::Message&) -> int64_t {
        Dlg().Call("fnGetMobMsgsFromServer", {});
        return 0;
    });
}

}  // namespace mainwnd
