#include "main/portraits_controller.h"

#include <filesystem>
#include <system_error>

#include "main/core/portraits_http.h"
#include "main/palvo_dlg.h"
#include "model/portraits.h"
#include "util/paths.h"

namespace mainwnd {

PortraitsController::PortraitsController(CPalvoDlg& dlg) : MainController(dlg) { InstallPortraitDownloader(); }

void PortraitsController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_CONTACTPORTRAITREADY, [this](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>()) return OnContactPortraitReady(*id);
        return 0;
    });
}

void PortraitsController::UpdatePortraits() { StartPortraitUpkeep(); }

int64_t PortraitsController::OnContactPortraitReady(int64_t id) {
    // The page is shown a copy, so the upkeep may replace the file meanwhile.
    const std::string from = model::GetContactPortraitPath(id);
    const std::string temp = util::GetTempFilePath(true, true);
    if (from.empty() || temp.empty()) return 0;
    std::error_code ec;
    std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return 0;
    Dlg().Call("fnUpdateContactPortraitWithTempFile", {std::to_string(id), temp});
    return 0;
}

}  // namespace mainwnd
