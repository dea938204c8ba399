#pragma once
// Small services of the main window for the page and the workers: the web
// service key the page computes, and home pages opened in the browser.

#include <cstdint>

#include "main/main_controller.h"

namespace mainwnd {

class ServiceController : public MainController {
public:
    explicit ServiceController(CPalvoDlg& dlg) : MainController(dlg) {}

    void Bind(ui::WindowMaps& maps) override;

private:
    void OnVisitHomepage(int64_t visitedId, int32_t selector);
};

}  // namespace mainwnd
