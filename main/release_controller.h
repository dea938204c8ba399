#pragma once
// The About view and self-update: the page's update button starts the release download, which
// reports its percentage; at 100 the package is checked and the new program
// handed over (or, for a system install, kept for the user).

#include <atomic>
#include <memory>
#include <string>

#include "main/main_controller.h"

namespace mainwnd {

class ReleaseController : public MainController {
public:
    explicit ReleaseController(CPalvoDlg& dlg);
    ~ReleaseController() override;

    void Bind(ui::WindowMaps& maps) override;
    // "关于(&A)" of the system menu.

    // The About view, with the update button when a newer release is offered.
    void DlgAbout();

private:
    void BindCommands(ui::WindowMaps& maps);
    void OnUpdateToNewRelease();
    void OnCancelUpdateToNewRelease();
    void OnReleaseDownloadPercent(int percent);
    static std::string PackagePath();

    // The running download's cancel request; a new download or a cancel sets it.
    std::shared_ptr<std::atomic<bool>> m_cancel;
};

}  // namespace mainwnd
