// Which members a crowd send leaves waiting for a later delivery.
#include "net/crowd_late_sends.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/globals.h"
#include "model/record_lists.h"
#include "model/contact_record.h"
#include "net/engine_runtime.h"
#include "net/wire.h"
#include "platform/clock.h"
#include "sim_net.h"
#include "tests/support/test_lists.h"

namespace {

constexpr int64_t kSelf = 100;
constexpr int64_t kTaken = 201;       // reached by the send itself
constexpr int64_t kNewcomer = 202;    // known from its join notice only: id and nickname
constexpr int64_t kOffline = 203;     // offline at known addresses
constexpr int64_t kNotLinked = 204;   // online at known addresses, the link not found yet

model::CrowdRecord Crowd() {
    model::CrowdRecord c;
    c.m_n64CrowdID = 71;
    model::ContactRecord self = simnet::PeerAt(kSelf, 1);
    model::ContactRecord newcomer;
    newcomer.m_n64ContactID = kNewcomer;
    model::ContactRecord offline = simnet::PeerAt(kOffline, 3);
    offline.m_bOnline = 0;
    c.m_vecMembers = {self, simnet::PeerAt(kTaken, 2), newcomer, offline, simnet::PeerAt(kNotLinked, 4)};
    return c;
}

TEST(LateCrowdMembers, WaitsOnlyForMembersThatMayStillBeReached) {
    net::TransferTask task;
    task.m_vecReceivers.push_back(simnet::PeerAt(kTaken, 2));
    const model::CrowdRecord crowd = Crowd();
    struct Case {
        const char* what;
        int64_t onlyMember;
        std::vector<int64_t> waiting;
    } cases[] = {
        {"the whole crowd", 0, {kNewcomer, kNotLinked}},
        {"a whisper to the newcomer", kNewcomer, {kNewcomer}},
        {"a whisper to a member known offline", kOffline, {}},
        {"a whisper to the member already reached", kTaken, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::LateCrowdMembers(task, crowd, kSelf, c.onlyMember), c.waiting) << c.what;
}

TEST(LateCrowdMembers, NothingWaitsInACrowdOfOne) {
    model::CrowdRecord alone;
    alone.m_n64CrowdID = 72;
    alone.m_vecMembers = {simnet::PeerAt(kSelf, 1)};
    EXPECT_TRUE(net::LateCrowdMembers(net::TransferTask(), alone, kSelf, 0).empty());
}

// A member a kept text waits for gets the next text after it, not before.
TEST(LateCrowdMembers, ALaterTextQueuesBehindOneKeptForTheSameMember) {
    net::EngineRuntime rt;
    net::ClearLateCrowdSends(rt);
    model::Session().g_n64UserID = kSelf;
    model::TestLists().g_vecAttendedCrowds = {Crowd()};
    net::TransferTask first;
    first.m_vecReceivers.push_back(simnet::PeerAt(kTaken, 2));
    ASSERT_TRUE(net::KeepForLateCrowdMembers(rt, first, 71));

    for (const int64_t crowdId : {int64_t{71}, int64_t{72}}) {
        net::TransferTask next;
        next.m_vecReceivers = {simnet::PeerAt(kTaken, 2), simnet::PeerAt(kNotLinked, 4)};
        net::HoldBackForKeptMembers(rt, next, crowdId);
        std::vector<int64_t> ids;
        for (const auto& r : next.m_vecReceivers) ids.push_back(r.m_n64ContactID);
        const std::vector<int64_t> expected = crowdId == 71 ? std::vector<int64_t>{kTaken}
                                                            : std::vector<int64_t>{kTaken, kNotLinked};
        EXPECT_EQ(ids, expected) << "crowd " << crowdId;
    }
    net::ClearLateCrowdSends(rt);
    model::TestLists().g_vecAttendedCrowds.clear();
}

// A kept text given up without having reached anybody is told to the
// sender's window; one that somebody took, or a notice, is not. Whether a
// send reached anybody is what its runs report, not that it was started.
TEST(LateCrowdMembers, ATextThatReachedNobodyIsToldUnsent) {
    enum class Then { TimeRunsOut, MemberLinks, MemberLeaves };
    enum class First { None, Took, NeverTook };
    struct Case {
        const char* what;
        uint8_t type;
        First first;  // the send to a member reachable at once, and what its run came to
        Then then;
        bool lateTakes;  // the waited member, sent to once reachable, takes it
        bool unsent;
    } cases[] = {
        {"nobody reachable until the time ran out", net::TYPE_CROWDTEXT, First::None, Then::TimeRunsOut, false, true},
        {"the waited member left the crowd", net::TYPE_CROWDTEXT, First::None, Then::MemberLeaves, false, true},
        {"the waited member became reachable", net::TYPE_CROWDTEXT, First::None, Then::MemberLinks, true, false},
        {"the waited member became reachable, never took it", net::TYPE_CROWDTEXT, First::None, Then::MemberLinks,
         false, true},
        {"another member had it at once", net::TYPE_CROWDTEXT, First::Took, Then::TimeRunsOut, false, false},
        {"the member sent to at once never took it", net::TYPE_CROWDTEXT, First::NeverTook, Then::TimeRunsOut, false,
         true},
        {"a notice, not a text", 18, First::None, Then::TimeRunsOut, false, false},
    };
    net::EngineRuntime rt;
    platform::VirtualClock clock;
    platform::SetClockForTesting(&clock);
    model::Session().g_n64UserID = kSelf;
    for (const Case& c : cases) {
        net::ClearLateCrowdSends(rt);
        model::CrowdRecord crowd;
        crowd.m_n64CrowdID = 71;
        crowd.m_vecMembers = {simnet::PeerAt(kSelf, 1), simnet::PeerAt(kNotLinked, 4)};
        model::TestLists().g_vecAttendedCrowds = {crowd};
        net::TransferTask task;
        task.m_byType = c.type;
        if (c.type == net::TYPE_CROWDTEXT) task.m_pCrowdReach = std::make_shared<net::CrowdTextReach>();
        if (c.first != First::None) {
            task.m_vecReceivers.push_back(simnet::PeerAt(kTaken, 2));
            task.m_pCrowdReach->reached = c.first == First::Took;
        }
        ASSERT_TRUE(net::KeepForLateCrowdMembers(rt, task, 71)) << c.what;

        model::ContactRecord& member = model::TestLists().g_vecAttendedCrowds[0].m_vecMembers[1];
        if (c.then == Then::MemberLinks) {
            member.m_bLinked = 1;
            member.m_n64LastLiveTime = model::Now();
        } else if (c.then == Then::MemberLeaves) {
            model::TestLists().g_vecAttendedCrowds[0].m_vecMembers.pop_back();
        } else {
            clock.Advance(net::kLateCrowdWaitMs);
        }
        std::vector<int64_t> unsent;
        // A run that ended at once, as told by its receiver.
        const auto start = [&](const net::TransferTask& t) {
            if (t.m_pCrowdReach && c.lateTakes) t.m_pCrowdReach->reached = true;
            return 0;
        };
        const bool kept = net::SendToLateCrowdMembers(rt, start, [&](int64_t crowdId) { unsent.push_back(crowdId); });
        EXPECT_FALSE(kept) << c.what;
        EXPECT_EQ(unsent, c.unsent ? std::vector<int64_t>{71} : std::vector<int64_t>{}) << c.what;
    }
    net::ClearLateCrowdSends(rt);
    model::TestLists().g_vecAttendedCrowds.clear();
    platform::SetClockForTesting(nullptr);
}

// A text sent to the members reachable at once, with nobody left to wait for,
// is followed until its runs have ended: one that nobody took (a member gone
// since its last heartbeat) is told unsent then, and not before.
TEST(LateCrowdMembers, ATextSentOnlyToMembersWhoNeverTookItIsToldUnsentWhenItsRunsEnd) {
    net::EngineRuntime rt;
    model::Session().g_n64UserID = kSelf;
    model::CrowdRecord crowd;
    crowd.m_n64CrowdID = 71;
    crowd.m_vecMembers = {simnet::PeerAt(kSelf, 1), simnet::PeerAt(kTaken, 2)};
    model::TestLists().g_vecAttendedCrowds = {crowd};
    for (const bool took : {false, true}) {
        net::ClearLateCrowdSends(rt);
        net::TransferTask task;
        task.m_byType = net::TYPE_CROWDTEXT;
        task.m_vecReceivers.push_back(simnet::PeerAt(kTaken, 2));
        task.m_pCrowdReach = std::make_shared<net::CrowdTextReach>();
        task.m_pCrowdReach->runsOut = 1;
        EXPECT_FALSE(net::KeepForLateCrowdMembers(rt, task, 71)) << "nobody is waited for";

        std::vector<int64_t> unsent;
        const auto told = [&](int64_t crowdId) { unsent.push_back(crowdId); };
        EXPECT_TRUE(net::SendToLateCrowdMembers(rt, {}, told)) << "the run is under way";
        EXPECT_TRUE(unsent.empty());
        task.m_pCrowdReach->reached = took;
        task.m_pCrowdReach->runsOut = 0;
        EXPECT_FALSE(net::SendToLateCrowdMembers(rt, {}, told));
        EXPECT_EQ(unsent, took ? std::vector<int64_t>{} : std::vector<int64_t>{71}) << "taken: " << took;
    }
    net::ClearLateCrowdSends(rt);
    model::TestLists().g_vecAttendedCrowds.clear();
}

}  // namespace
