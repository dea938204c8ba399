#pragma once
// Portraits of the main window: the upkeep run after the comm data arrived,
// the portraits it announces, and the user's own portrait upload.

#include <cstdint>
#include <string>

#include "main/main_controller.h"
#include "main/main_faces.h"

namespace mainwnd {

class PortraitsController : public MainController, public PortraitUpkeep {
public:
    explicit PortraitsController(CPalvoDlg& dlg);

    void Bind(ui::WindowMaps& maps) override;

    // Starts ThreadUpdatePortraits (a run still going gives way to it).
    void UpdatePortraits() override;
    // My portrait on the main page; a download runs on a worker.
    void ShowSelfPortrait() override;

private:
    int64_t OnContactPortraitReady(int64_t id);
    int64_t OnCrowdPortraitReady(int64_t id);
    int64_t OnUploadSelfPortrait(const std::string& path);
    int64_t OnSelfPortraitUploaded(const std::string& path);
};

}  // namespace mainwnd
