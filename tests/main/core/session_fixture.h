// Shared fixture: every list and session value back at its start value.
#pragma once

#include <mutex>

#include <gtest/gtest.h>

#include "main/core/session.h"
#include "model/globals.h"

namespace mainwnd::testing {

inline void ClearSession() {
    std::lock_guard lock(model::g_csGlobal);
    model::g_vecContacts.clear();
    model::g_vecDefaultGroupIds.clear();
    model::g_vecBlacklistIds.clear();
    model::g_vecContactGroups.clear();
    model::g_vecCreatedCrowds.clear();
    model::g_vecAttendedCrowds.clear();
    model::g_vecRecentContacts.clear();
    model::g_SysInfo = model::InitReleaseInfo();
    model::g_Options = model::InitUserOptions();
    model::g_nDesktopView = 1;
    model::g_nDefaultGroupId = -1;
    model::g_n64UserID = 0;
    for (auto& w : model::g_nHistoryKey) w = 0;
    g_vecOfflineMsgs.clear();
    g_bHasNewRelease = 0;
    ClearCrowdNoticesRead();
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { ClearSession(); }
    void TearDown() override { ClearSession(); }
};

}  // namespace mainwnd::testing
