/*
 * Checks the shared lists of contacts, crowds, strangers and received message ids, first with one
 * thread and then under load. Lookups hand out copies, and an unknown id gives an empty record
 * instead of an error. The single-threaded tests fill the lists directly and then go through the
 * model's functions. The stress test runs writers and readers together and looks for records whose
 * address and port do not belong together.
 */
#include "model/record_lists.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/contact_groups.h"
#include "model/link_state.h"
#include "model/page_lists.h"
#include "model_fixture.h"
#include "tests/support/test_lists.h"

namespace model {
namespace {

using testing::kNow;
using testing::MakeContact;

class RecordListsTest : public testing::ModelTest {};

// Each member is nicknamed "m" plus its id, so a test can tell from the name which member a lookup
// returned.
CrowdRecord MakeCrowd(int64_t id, int64_t owner, std::vector<int64_t> members) {
    CrowdRecord c;
    c.m_n64CrowdID = id;
    c.m_n64OwnerID = owner;
    for (int64_t m : members)
        c.m_vecMembers.push_back(MakeContact(m, "m" + std::to_string(m)));
    return c;
}

TEST_F(RecordListsTest, AbsentIdsGiveEmptyRecordsAndZeros) {
    EXPECT_EQ(GetContactCopy(5).m_n64ContactID, 0);
    EXPECT_EQ(GetContactCopy(5).m_nGroupID, 8);
    EXPECT_EQ(GetCrowdCopy(5).m_n64CrowdID, 0);
    EXPECT_EQ(GetCrowdMemberCopy(5, 6).m_n64ContactID, 0);
    EXPECT_EQ(GetContactHideToPeer(5), 0);
    EXPECT_EQ(IsStrangerOutLinked(5), 0);
    // Owner 0 must not pass as the owner of a crowd that is not in the lists, although absent
    // records carry zeros.
    EXPECT_FALSE(IsCrowdOwner(5, 0));
    // The -1 shows that a failed search leaves the output alone; a caller must test the result
    // before using the id.
    int64_t crowd = -1;
    EXPECT_FALSE(FindCrowdOfMember(5, &crowd));
    EXPECT_EQ(crowd, -1);
    RemoveContact(5);  // nothing to remove, nothing breaks
}

TEST_F(RecordListsTest, LookupsTakeFirstRecordCreatedCrowdsFirst) {
    ContactRecord first = MakeContact(10, "first");
    first.m_bScreenToPeer = 1;
    // Two records share id 10. Lookups must return the first, and the second shows at the end of
    // the test what a removal leaves behind.
    TestLists().g_vecContacts = {first, MakeContact(10, "second")};
    EXPECT_EQ(GetContactCopy(10).m_strNickname, "first");
    EXPECT_EQ(GetContactScreenToPeer(10), 1);

    // Crowd 77 is both created (owner 1) and attended (owner 2); crowd 88 is
    // attended twice, the member only in the second record.
    TestLists().g_vecCreatedCrowds = {MakeCrowd(77, 1, {5})};
    TestLists().g_vecAttendedCrowds = {MakeCrowd(77, 2, {6}), MakeCrowd(88, 3, {}), MakeCrowd(88, 3, {9})};
    EXPECT_TRUE(IsCrowdOwner(77, 1));
    EXPECT_FALSE(IsCrowdOwner(77, 2));
    // Crowd 77 is in both lists, and the created record (owner 1) hides the attended one (owner 2)
    // for the copy and for the ownership check.
    EXPECT_EQ(GetCrowdCopy(77).m_n64OwnerID, 1);
    EXPECT_EQ(GetCrowdMemberCopy(77, 6).m_n64ContactID, 6);  // falls back to attended
    // The first record of 88 has no members, so the search must go on to the next record with the
    // same id instead of stopping at the first match.
    EXPECT_EQ(GetCrowdMemberCopy(88, 9).m_strNickname, "m9");
    int64_t crowd = 0;
    EXPECT_TRUE(FindCrowdOfMember(9, &crowd));
    EXPECT_EQ(crowd, 88);
    EXPECT_TRUE(IsKnownCrowd(88));

    // Crowd 88 is already attended, so the size stays at 3 and the new owner 4 is not taken over.
    // Crowd 99 is new and goes to the end.
    AddAttendedCrowd(MakeCrowd(88, 4, {}));
    EXPECT_EQ(TestLists().g_vecAttendedCrowds.size(), 3u);
    AddAttendedCrowd(MakeCrowd(99, 4, {}));
    EXPECT_EQ(TestLists().g_vecAttendedCrowds.back().m_n64CrowdID, 99);

    Session().g_n64MenuContactID = 10;
    TestLists().g_vecContacts[0].m_bCareOnline = 1;
    EXPECT_EQ(GetMenuContactCareOnline(), 1);

    // One call removes one record, the first with that id, so the second record 10 now answers the
    // lookup.
    RemoveContact(10);
    EXPECT_EQ(GetContactCopy(10).m_strNickname, "second");
}

TEST_F(RecordListsTest, ReplaceMovesTheRecordToTheEnd) {
    ContactRecord a = MakeContact(1, "old");
    a.m_strIP = "1.1.1.1";
    ReplaceStrangerIn(a);
    ContactRecord other = MakeContact(2);
    ReplaceStrangerIn(other);
    ContactRecord again = MakeContact(1, "new");
    again.m_strIP = "2.2.2.2";
    ReplaceStrangerIn(again);
    ASSERT_EQ(TestLists().g_vecStrangersIn.size(), 2u);
    // This refers into the vector itself, so it must not be used after a further change to the
    // incoming list, which may move or erase the record.
    const ContactRecord& last = TestLists().g_vecStrangersIn.back();
    EXPECT_EQ(last.m_strNickname, "new");
    // The test itself sets just the nickname and m_strIP on this record; the flags, the time and
    // the character array m_szIP are checked as they stand in the stored copy.
    EXPECT_EQ(last.m_bLinked, 1);
    EXPECT_EQ(last.m_bOnline, 1);
    EXPECT_EQ(last.m_n64LastLiveTime, kNow);
    EXPECT_STREQ(last.m_szIP, "2.2.2.2");
    EXPECT_EQ(GetStrangerInCopy(1).m_strIP, "2.2.2.2");

    ContactRecord out = MakeContact(3);
    out.m_bLinked = 1;
    ReplaceStrangerOut(out);
    ReplaceStrangerOut(MakeContact(4));
    // The calls 3, 4, 3 leave 4, 3: the old record is taken out before the new one is added at the
    // end, so an id is not listed twice.
    ReplaceStrangerOut(out);
    ASSERT_EQ(TestLists().g_vecStrangersOut.size(), 2u);
    EXPECT_EQ(TestLists().g_vecStrangersOut.back().m_n64ContactID, 3);
    EXPECT_EQ(IsStrangerOutLinked(3), 1);
}

TEST_F(RecordListsTest, RecvMsgIdsDropDuplicatesAndKeepAtMost1001) {
    EXPECT_TRUE(RememberRecvMsgId(1, 42));
    EXPECT_FALSE(RememberRecvMsgId(1, 42));
    EXPECT_TRUE(RememberRecvMsgId(2, 42));  // per sender

    // The range -500 to 500 holds exactly 1,001 ids, which fills the sender's set without dropping
    // one.
    for (int32_t id = -500; id < 501; ++id)  // 1,001 ids with 42 among them
        RememberRecvMsgId(3, id);
    // Index 2 belongs to sender 3, because senders 1 and 2 were entered first.
    ASSERT_EQ(TestLists().g_vecRecvMsgIds[2].m_setMsgIds.size(), 1001u);
    EXPECT_TRUE(RememberRecvMsgId(3, 9999));  // drops the smallest (-500) first
    EXPECT_EQ(TestLists().g_vecRecvMsgIds[2].m_setMsgIds.size(), 1001u);
    // The set is ordered, so ids are dropped by value and not by age: after -500 goes, -499 is the
    // smallest.
    EXPECT_EQ(*TestLists().g_vecRecvMsgIds[2].m_setMsgIds.begin(), -499);
    EXPECT_TRUE(RememberRecvMsgId(3, -500));  // an evicted id is new again

    ForgetRecvMsgIds(1);
    EXPECT_TRUE(RememberRecvMsgId(1, 42));
}

TEST_F(RecordListsTest, SingleFieldSetters) {
    TestLists().g_vecContacts = {MakeContact(1)};
    // The clock moves on by 60 seconds, so the stamp checked below must come from the call and not
    // from the time the test started with.
    SetNowForTesting(kNow + 60);
    SetContactMemo(1, "备注");
    SetContactNickname(1, "新名字");
    StampLastChatTime(1);
    // A setter for an unknown id does nothing; the size check at the end shows that it adds no
    // record.
    SetContactMemo(2, "nobody");
    const ContactRecord c = GetContactCopy(1);
    EXPECT_EQ(c.m_strMemo, "备注");
    EXPECT_EQ(c.m_strNickname, "新名字");
    EXPECT_EQ(c.m_n64LastChatTime, kNow + 60);
    EXPECT_EQ(TestLists().g_vecContacts.size(), 1u);
}

// Writers on engine-like threads change records, the lists and the groups
// while readers copy and render them. Without the lock the vectors reallocate
// under the readers and this crashes or reads torn records; under
// ThreadSanitizer any unguarded access is reported.
class RecordListsStressTest : public testing::ModelFilesTest {};

TEST_F(RecordListsStressTest, ConcurrentReadersAndWritersStayConsistent) {
    constexpr int kContacts = 40;
    {
        // The lists are filled directly here, without the model's functions, so the test takes
        // their lock itself.
        std::lock_guard<platform::RecursiveLock> lock(g_csGlobal);
        for (int i = 1; i <= kContacts; ++i)
            TestLists().g_vecContacts.push_back(MakeContact(i, "c" + std::to_string(i)));
        TestLists().g_vecCreatedCrowds = {MakeCrowd(500, 1, {1, 2, 3})};
        TestLists().g_vecContactGroups.push_back(ContactGroup{0, "g", {}, 0, 0});
    }
    SetNowForTesting(0);  // the real clock, as the threads would see it

    constexpr int kRounds = 20000;
    std::atomic<bool> stop {false};
    std::atomic<int> torn {0};
    std::vector<std::thread> writers;
    std::vector<std::thread> readers;
    // Address writers: the IP text and its port always change together.
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int n = 0; n < kRounds; ++n) {
                const int64_t id = 1 + (n + w) % kContacts;
                const int port = 1000 + n % 1000;
                UpdatePeerAddress(id, "10.0." + std::to_string(port % 256) + ".1", port);
                MarkLinkAnswered(1, 0, id, n % 2);
                RememberRecvMsgId(id, n);
            }
        });
    // List writers: strangers come and go, contacts are removed and re-added.
    writers.emplace_back([&] {
        for (int n = 0; n < kRounds; ++n) {
            // Strangers use the seven ids 1000 to 1006. As each call replaces the old record, the
            // list may not exceed seven, which the last check relies on.
            ContactRecord s = MakeContact(1000 + n % 7);
            ReplaceStrangerIn(s);
            ReplaceStrangerOut(s);
            // These ids are 41 to 43, outside the 1 to 40 whose addresses the readers check. Odd
            // rounds add and even rounds remove, and an id comes back every third round: 42 is
            // added at n = 1 and removed at n = 4, so the list does not keep growing.
            const int64_t id = kContacts + 1 + n % 3;
            if (n % 2)
                ContactVectorPushBack(TestLists().g_vecContacts, MakeContact(id, "extra"));
            else
                RemoveContact(id);
            FileIdInGroup(id, n % 3 == 0 ? 0 : 9);
            RemoveIdFromGroups(id);
        }
    });
    // Readers.
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            for (int n = 0; !stop; ++n) {
                const ContactRecord c = GetContactCopy(1 + n % kContacts);
                // The address writers use ports from 1000 to 1999, so port 0 marks a contact that
                // none of them has reached yet, and there is nothing to compare.
                if (c.m_nPort != 0 && c.m_strIP != "10.0." + std::to_string(c.m_nPort % 256) + ".1")
                    ++torn;
                // The results of these calls are not used; they read the lists while the writers
                // change them.
                GetCrowdMemberCopy(500, 2);
                GetStrangerInCopy(1000 + n % 7);
                IsBlacklisted(n);
                GetGroupOfId(n % kContacts);
                if (n % 16 == 0) {
                    AllContactsToJson();
                    GroupsToJson();
                }
            }
        });
    // The writers are joined first, so the readers stay busy until the last change. The flag must
    // be set before the readers are joined, as they loop until they see it and the join would
    // otherwise not return.
    for (std::thread& t : writers)
        t.join();
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_LE(TestLists().g_vecStrangersIn.size(), 7u);
}

}  // namespace
}  // namespace model
