#pragma once
// Small services of the main window for the page and the workers: the web
// service key the page computes, and home pages opened in the browser.

#include <cstdint>
#include <memory>
#include <string>

#include "main/main_controller.h"
#include "main/main_faces.h"

namespace mainwnd {

class ServiceController : public MainController, public UserProfiles {
public:
    ServiceController(CPalvoDlg& dlg, const UrlOpener& urls, InfoCard& info, DesktopView& desktop,
                      MainWindowHiding& hiding, SpaceShown& space, GiftsShown& gifts, ChatOpening& chats);

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;
    void OnWindowCreated() override;

    // The cached profile text of a user (cached = 1), or "" after asking the
    // page to fetch it (cached = 0).
    std::string GetUserProfile(int64_t userId, int* cached) override;

private:
    const UrlOpener& m_urls;
    InfoCard& m_info;
    DesktopView& m_desktop;
    MainWindowHiding& m_hiding;
    SpaceShown& m_space;
    GiftsShown& m_gifts;
    ChatOpening& m_chats;
    // Gone with the controller: the other windows' pages then reach nothing.
    const std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    void OnUserProfileFetched(const std::string& json);
    void OnVisitHomepage(int64_t visitedId, int32_t selector);
};

}  // namespace mainwnd
