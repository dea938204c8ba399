// Shared fixture: every list and session value back at its start value.
#pragma once

#include <mutex>

#include <gtest/gtest.h>

#include "main/core/session.h"
#include "model/globals.h"

namespace mainwnd::testing {

// The guard lives to the end of the function, so ClearCrowdNoticesRead also runs with g_csGlobal
// held. A new global that tests change needs its start value set here too.
inline void ClearSession() {
    std::lock_guard lock(model::g_csGlobal);
    model::Lists().g_vecContacts.clear();
    model::Lists().g_vecDefaultGroupIds.clear();
    model::Lists().g_vecBlacklistIds.clear();
    model::Lists().g_vecContactGroups.clear();
    model::Lists().g_vecCreatedCrowds.clear();
    model::Lists().g_vecAttendedCrowds.clear();
    model::Session().g_vecRecentContacts.clear();
    model::Session().g_SysInfo = model::InitReleaseInfo();
    model::Session().g_Options = model::InitUserOptions();
    model::Session().g_nDesktopView = 1;
    model::Session().g_nDefaultGroupId = -1;
    model::Session().g_n64UserID = 0;
    for (auto& w : model::Session().g_nHistoryKey) w = 0;
    g_vecOfflineMsgs.clear();
    model::Session().m_loginReply = {};
    ClearCrowdNoticesRead();
}

// Clearing on both sides means a test neither inherits values nor leaves them to later tests in
// the same process. A derived fixture that overrides SetUp or TearDown must call these, or the
// reset is lost.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { ClearSession(); }
    void TearDown() override { ClearSession(); }
};

}  // namespace mainwnd::testing
