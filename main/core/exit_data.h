#pragma once
// What the page sends the web service at exit: the 14 arguments of
// fnAppExit, built from the session's values now and at login.

#include <cstdint>
#include <string>
#include <vector>

#include "model/globals.h"

namespace mainwnd {

struct ExitInputs {
    int32_t desktopView = 1;
    int32_t desktopViewBeforeNav = 1;
    int32_t desktopViewAtLogin = 1;
    int32_t defaultGroupId = -1;
    int32_t defaultGroupIdAtLogin = -1;
    std::string recentContacts;          // RecentContactsToJson now
    std::string recentContactsAtLogin;
    std::string crowdNoticesRead;        // CrowdNoticeReadToJson now
    std::string crowdNoticesReadAtLogin;
    std::string statusInfo;
    std::string statusInfoAtLogin;
    model::UserOptions options;
    model::UserOptions optionsAtLogin;
    std::string pendingMessages;         // PendingMessagesToJson
    int32_t hasPublicAddress = 0;
};

// The changed options as a styled JSON array of {"field", "value"} in the
// fixed order of their keys; "" when none changed.
std::string ChangedOptionsJson(const model::UserOptions& now, const model::UserOptions& atLogin);

// The desktop view to report: the view before the navigation view while that
// shows; "" unless it is one of 1 to 5 and differs from the view at login.
std::string ReportedDesktopView(int32_t view, int32_t viewBeforeNav, int32_t viewAtLogin);

// fnAppExit's arguments in order.
std::vector<std::string> BuildExitArgs(const ExitInputs& in);

}  // namespace mainwnd
