#pragma once
// Small services of the main window for the page and the workers: the web
// service key the page computes, and home pages opened in the browser.

#include <cstdint>
#include <string>

#include "main/main_controller.h"

namespace mainwnd {

class ServiceController : public MainController {
public:
    explicit ServiceController(CPalvoDlg& dlg) : MainController(dlg) {}

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    // The cached profile text of a user (cached = 1), or "" after asking the
    // page to fetch it (cached = 0).
    std::string GetUserProfile(int64_t userId, int* cached);

private:
    void OnUserProfileFetched(const std::string& json);
    void OnVisitHomepage(int64_t visitedId, int32_t selector);
};

}  // namespace mainwnd
