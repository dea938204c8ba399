// The crowd membership handlers of the main window, without a page.
#include <gtest/gtest.h>

#include <mutex>

#include "main/core/session_hooks.h"
#include "main/crowds_controller.h"
#include "main/palvo_dlg.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/record_lists.h"

namespace mainwnd {
namespace {

// Without the page the service cannot be told, so neither the members nor
// the lists change: a removal the service never heard of would come back.
TEST(CrowdMembership, DeletingOrQuittingWithoutThePageChangesNothing) {
    constexpr int64_t kSelf = 123456, kOwned = 900001, kJoined = 900002;
    {
        std::lock_guard lock(model::g_csGlobal);
        model::Session().g_n64UserID = kSelf;
    }
    model::ContactRecord member;
    member.m_n64ContactID = 5;
    model::CrowdRecord owned;
    owned.m_n64CrowdID = kOwned;
    owned.m_n64OwnerID = kSelf;
    owned.m_bDataReceived = 1;
    owned.m_vecMembers = {member};
    model::AddCreatedCrowd(owned);
    model::CrowdRecord joined = owned;
    joined.m_n64CrowdID = kJoined;
    joined.m_n64OwnerID = 5;
    model::AddAttendedCrowd(joined);

    SessionHooks hooks;
    CPalvoDlg dlg(hooks);
    ASSERT_FALSE(dlg.m_bPageLoaded);
    dlg.Get<CrowdsController>().DeleteCrowdMember(kOwned, 5);
    EXPECT_EQ(model::GetCrowdCopy(kOwned).m_vecMembers.size(), 1u);
    dlg.Get<CrowdsController>().DeleteCrowdMember(kJoined, kSelf);
    EXPECT_TRUE(model::IsKnownCrowd(kJoined));
    EXPECT_EQ(model::GetCrowdCopy(kJoined).m_bQuitPending, 0);
}

}  // namespace
}  // namespace mainwnd
