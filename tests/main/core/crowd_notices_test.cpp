/*
 * Checks both directions of crowd notices against a crowd held in the session's lists: received
 * records go through ApplyCrowdNotice, which changes the lists only if the sender has the right
 * to, and sent ones go through a replaceable starter that captures the transfer tasks instead of
 * using the network. The fixture rebuilds the same three-member crowd before each test. Later
 * tests follow messages kept for a member not linked yet, which late passes deliver from the queue
 * held with the engine runtime. The last test covers the crowd lists as the page gets them. Direct
 * access to the shared lists is made under g_csGlobal.
 */
#include "main/core/crowd_notices.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "model/crowd_tables.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "net/crowd_late_sends.h"
#include "net/engine_runtime.h"
#include "net/message_payload.h"
#include "net/session_key.h"
#include "session_fixture.h"
#include "util/session_globals.h"
#include "util/xxtea.h"
#include "tests/support/test_lists.h"

namespace mainwnd {
namespace {

constexpr int64_t kSelf = 123456, kOwner = 9, kMember = 5, kForger = 6, kCrowd = 900001;

// Builds a member that counts as reachable: linked, live just now, and with every address and port
// filled in. The four key words run upward from keyWord, so Member(5, 200) has the key 200, 201,
// 202, 203. Received builds its key the same way, and the two must stay in step or enciphered
// records could not be read.
model::ContactRecord Member(int64_t id, uint32_t keyWord = 0) {
    model::ContactRecord m;
    m.m_n64ContactID = id;
    m.m_strCrowdNickname = "m" + std::to_string(id);
    for (auto* ip : {&m.m_strIP, &m.m_strIPHS, &m.m_strIPMS, &m.m_strIPRS, &m.m_strPSIP, &m.m_strHSIP, &m.m_strMSIP,
                     &m.m_strRSIP})
        *ip = "127.0.0.1";
    for (auto* port : {&m.m_nPort, &m.m_nPortHS, &m.m_nPortMS, &m.m_nPortRS, &m.m_nPSPort, &m.m_nHSPort, &m.m_nMSPort,
                       &m.m_nRSPort})
        *port = 4000;
    model::SyncAddressTexts(m);
    m.m_bLinked = 1;
    m.m_n64LastLiveTime = model::Now();
    for (int i = 0; i < 4; ++i) m.m_anSessionKey[i] = keyWord + static_cast<uint32_t>(i);
    return m;
}

// Holds one attended crowd whose members are, in this order, the owner, an ordinary member and the
// forger. The user is not in the list, so a notice to everyone else has three receivers. Some
// tests reach the ordinary member by its position, index 1, so the order matters.
class CrowdNoticesTest : public testing::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        model::Session().g_n64UserID = kSelf;
        model::CrowdRecord c;
        c.m_n64CrowdID = kCrowd;
        c.m_n64OwnerID = kOwner;
        c.m_strNotice = "old";
        c.m_n64NoticeTime = 1;
        c.m_vecMembers = {Member(kOwner, 100), Member(kMember, 200), Member(kForger, 300)};
        c.m_bDataReceived = 1;
        // Guards the list assignment below; the record is built beforehand on the stack, where no
        // lock is needed.
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecAttendedCrowds = {c};
    }
    void TearDown() override {
        // The starters set by the tests capture local variables by reference, and those are gone
        // once the test body returns. Clearing the starter here, before the base class tears down,
        // keeps a later send from calling into them.
        SetCrowdNoticeStarterForTesting(nullptr);
        SessionTest::TearDown();
    }

    net::EngineRuntime rt;

    // A record as the engine posts it: the head enciphered with the sender's
    // key for the enciphered types.
    model::MessageRecord Received(uint8_t type, int64_t sender, const model::CrowdNoticeBody& body,
                                  uint32_t senderKeyWord) {
        // Only the first 64 bytes, sixteen 32-bit words, are enciphered; the rest of the body
        // stays readable. The words are copied out and back because the payload is a byte array
        // and XxteaCode works on words. For a plain type senderKeyWord is not used, which is why
        // callers pass 0 there.
        model::MessageRecord r;
        r.m_byType = type;
        r.m_n64SenderID = sender;
        r.m_n64CrowdID = kCrowd;
        const auto bytes = body.Write();
        std::memcpy(r.m_abyPayload.data(), bytes.data(), bytes.size());
        if (!model::IsPlainCrowdNotice(type)) {
            uint32_t key[4], words[16];
            for (int i = 0; i < 4; ++i) key[i] = senderKeyWord + static_cast<uint32_t>(i);
            std::memcpy(words, r.m_abyPayload.data(), sizeof words);
            util::XxteaCode(words, 16, key);
            std::memcpy(r.m_abyPayload.data(), words, sizeof words);
        }
        return r;
    }

    // Gives the ids in list order, so comparisons with it also fix the order in which members are
    // kept.
    static std::vector<int64_t> MemberIds() {
        std::vector<int64_t> ids;
        for (const auto& m : model::GetCrowdCopy(kCrowd).m_vecMembers) ids.push_back(m.m_n64ContactID);
        return ids;
    }
};

// Each record is enciphered, where its type asks for it, with the forger's real key 300. It can
// therefore be read, and the refusal has to come from the sender's lack of rights rather than from
// a bad key.
TEST_F(CrowdNoticesTest, ForgedNoticesChangeNothing) {
    struct Case {
        const char* what;
        uint8_t type;
        int64_t subject;
        std::string text1, text2;
    } forged[] = {
        {"joins under another id", 17, 777, "impostor", ""},
        {"removes another member", 16, kMember, "", ""},
        {"removes me", 16, kSelf, "", ""},
        {"changes the notice", 18, kOwner, "owner", "forged notice"},
        {"dismisses the crowd", 19, 0, "", ""},
        {"renames another member", 46, kMember, "evil", ""},
    };
    for (const Case& c : forged) {
        model::CrowdNoticeBody body;
        body.crowdId = kCrowd;
        body.subjectId = c.subject;
        body.text1 = c.text1;
        body.text2 = c.text2;
        // Later than the stored notice time of 1, so the forged notice cannot be turned down
        // merely for being older.
        body.value = 50;
        EXPECT_FALSE(ApplyCrowdNotice(Received(c.type, kForger, body, 300)).applied) << c.what;
        // Nor may anyone send it under this user's own id.
        body.subjectId = c.subject == 0 ? 0 : kSelf;
        // Type 19 names no subject and keeps its 0; the other types now name the sender itself. A
        // type 16 record thus reads as user 123456 leaving on their own account, and still has to
        // change nothing.
        EXPECT_FALSE(ApplyCrowdNotice(Received(c.type, kSelf, body, 0)).applied) << c.what;
        const model::CrowdRecord after = model::GetCrowdCopy(kCrowd);
        EXPECT_EQ(MemberIds(), (std::vector<int64_t>{kOwner, kMember, kForger})) << c.what;
        EXPECT_EQ(after.m_strNotice, "old") << c.what;
        EXPECT_EQ(after.m_bRemoved, 0) << c.what;
        EXPECT_EQ(model::GetCrowdMemberCopy(kCrowd, kMember).m_strCrowdNickname, "m5") << c.what;
    }
}

// The steps build on each other: 777 joins before the owner removes it, and the member changes its
// nickname before it leaves. The dismissal comes last because it empties the member list.
TEST_F(CrowdNoticesTest, RightfulNoticesApply) {
    model::CrowdNoticeBody body;
    body.crowdId = kCrowd;

    body.subjectId = kMember;
    body.text1 = "新名字";
    EXPECT_TRUE(ApplyCrowdNotice(Received(46, kMember, body, 200)).applied);
    EXPECT_EQ(model::GetCrowdMemberCopy(kCrowd, kMember).m_strCrowdNickname, "新名字");

    body.subjectId = 777;
    body.text1 = "新人";
    // 777 is not in the list yet, so there is no stored key for it; type 17 is plain and needs
    // none. A join counts when sender and subject are the same id, unlike the forged one where
    // member 6 announced 777.
    EXPECT_TRUE(ApplyCrowdNotice(Received(17, 777, body, 0)).membersChanged);
    EXPECT_EQ(model::GetCrowdMemberCopy(kCrowd, 777).m_strCrowdNickname, "新人");

    body.subjectId = kOwner;
    body.text1 = "owner";
    body.text2 = "大家好 <script>";
    body.value = 77;
    EXPECT_TRUE(ApplyCrowdNotice(Received(18, kOwner, body, 100)).noticeChanged);
    EXPECT_EQ(model::GetCrowdCopy(kCrowd).m_strNotice, "大家好 <script>");
    EXPECT_EQ(model::GetCrowdCopy(kCrowd).m_n64NoticeTime, 77);

    // The texts and the value 77 from the owner's notice would otherwise travel along in the type
    // 16 and 19 bodies.
    body = {};
    body.crowdId = kCrowd;
    body.subjectId = kMember;
    // Type 16 has two rightful senders: the member itself, as here, and the owner for somebody
    // else, as in the next step. Both take the subject out of the list.
    EXPECT_TRUE(ApplyCrowdNotice(Received(16, kMember, body, 0)).membersChanged);  // leaves
    body.subjectId = 777;
    EXPECT_TRUE(ApplyCrowdNotice(Received(16, kOwner, body, 0)).membersChanged);   // removed by the owner
    EXPECT_EQ(MemberIds(), (std::vector<int64_t>{kOwner, kForger}));

    body.subjectId = 0;
    const CrowdNoticeOutcome out = ApplyCrowdNotice(Received(19, kOwner, body, 0));
    EXPECT_TRUE(out.leftCrowd);
    EXPECT_TRUE(MemberIds().empty());
    // The crowd record outlives its dismissal: its members are gone, but it stays in the list
    // marked as removed.
    EXPECT_EQ(model::GetCrowdCopy(kCrowd).m_bRemoved, 1);
}

// A dismissed crowd leaves no pictures behind: its portrait and its
// temporary copy go, a member's portrait stays.
TEST_F(CrowdNoticesTest, DismissalDeletesTheCrowdsPortraitFiles) {
    std::string root = std::filesystem::temp_directory_path() / "palvo_dismissed_XXXXXX";
    // mkdtemp writes the final name over the six X characters in place, so it needs the string's
    // own writable buffer.
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // The text is copied because setenv may invalidate what getenv returned. From here on oldXdg
    // only tells whether the variable was set at all, which decides between restoring and
    // unsetting it at the end.
    const std::string keepXdg = oldXdg ? oldXdg : "";
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    const std::string oldUser = util::Process().g_strUserID;
    util::Process().g_strUserID = std::to_string(kSelf);

    // The paths are asked for after the data folder and the user id have been switched, so that
    // they are built from this test's values and not from those of the account running it.
    const std::vector<std::string> crowdFiles = {model::GetContactPortraitPath(kCrowd),
                                                 model::GetTempPortraitPath(kCrowd)};
    const std::string member = model::GetContactPortraitPath(kMember);
    for (const std::string& path : {crowdFiles[0], crowdFiles[1], member}) {
        ASSERT_FALSE(path.empty());
        std::ofstream(path) << "picture";
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
    }
    model::CrowdNoticeBody body;
    body.crowdId = kCrowd;
    EXPECT_TRUE(ApplyCrowdNotice(Received(19, kOwner, body, 0)).leftCrowd);
    for (const std::string& path : crowdFiles) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::exists(member));

    util::Process().g_strUserID = oldUser;
    if (oldXdg) setenv("XDG_DATA_HOME", keepXdg.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root);
}

TEST_F(CrowdNoticesTest, SendingReachesEveryOtherMemberOnce) {
    std::vector<net::TransferTask> started;
    int refusals = 0;
    // Stands in for the engine's start: it answers -1 as long as refusals is above zero, counting
    // down, and otherwise keeps a copy of the task so that it can be examined after the send has
    // returned.
    SetCrowdNoticeStarterForTesting([&](const net::TransferTask& t) {
        if (refusals > 0) {
            --refusals;
            return -1;
        }
        started.emplace_back();
        net::AssignTransferTask(started.back(), t);
        return 1;
    });
    EXPECT_EQ(SendCrowdNotice17(rt, kCrowd, "我"), CrowdNoticeSend::Started);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].m_byType, 17);
    EXPECT_EQ(started[0].m_n64CrowdID, kCrowd);
    // The owner, the member and the forger, in one task rather than one task for each receiver.
    EXPECT_EQ(started[0].m_vecReceivers.size(), 3u);
    EXPECT_EQ(started[0].m_nPayloadLen.load(), 448);
    // Types 16, 17 and 19 carry the body itself.
    const auto body = model::CrowdNoticeBody::Read(started[0].m_abyPayload.data(), 448);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->subjectId, kSelf);
    EXPECT_EQ(body->text1, "我");

    // 46 differs from its body in the first 64 bytes only.
    EXPECT_EQ(SendCrowdNicknameNotice(rt, kCrowd, "昵称"), CrowdNoticeSend::Started);
    // Has to match the sent body in every field for the comparison of the tails to hold, so what
    // is not set here, such as value, relies on the sender leaving it at its default too.
    model::CrowdNoticeBody plain;
    plain.crowdId = kCrowd;
    plain.subjectId = kSelf;
    plain.text1 = "昵称";
    const auto bytes = plain.Write();
    // The first 64 bytes are the enciphered head. Bytes 64 to 447, 384 in all, must equal the
    // plain body.
    EXPECT_NE(std::memcmp(started[1].m_abyPayload.data(), bytes.data(), 64), 0);
    EXPECT_EQ(std::memcmp(started[1].m_abyPayload.data() + 64, bytes.data() + 64, 448 - 64), 0);

    // A refused start is tried once more, then reported.
    refusals = 1;
    EXPECT_EQ(SendCrowdNotice19(rt, kCrowd), CrowdNoticeSend::Started);
    // Both attempts are used up: the first refusal leaves 1, the second leaves 0, and there is no
    // third try. With a single refusal the second attempt still went through.
    refusals = 2;
    EXPECT_EQ(SendCrowdNotice19(rt, kCrowd), CrowdNoticeSend::Failed);

    // A crowd without members and an id that is in no list are both refused outright. This differs
    // from NoReceiver, the answer when there are members but none can be reached.
    model::ClearCrowdMembers(kCrowd);
    EXPECT_EQ(SendCrowdNotice16(rt, kCrowd, kSelf), CrowdNoticeSend::Refused);
    EXPECT_EQ(SendCrowdNotice16(rt, 42, kSelf), CrowdNoticeSend::Refused);
}

TEST_F(CrowdNoticesTest, NewcomerWhoIsAContactIsReachedByTheNextNotice) {
    // A contact's link answer marks every record of the id linked; the
    // newcomer's record must carry the addresses too, or the owner's next
    // notice passes it over.
    {
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecContacts = {Member(777, 700)};
    }
    model::CrowdNoticeBody body;
    body.crowdId = kCrowd;
    body.subjectId = 777;
    body.text1 = "新人";
    ASSERT_TRUE(ApplyCrowdNotice(Received(17, 777, body, 0)).membersChanged);
    const model::ContactRecord m = model::GetCrowdMemberCopy(kCrowd, 777);
    // The record is put together from two sources: the nickname comes from the notice and not from
    // the contact, which has "m777", while the key starts at the contact's 700.
    EXPECT_EQ(m.m_strCrowdNickname, "新人");
    EXPECT_EQ(m.m_anSessionKey[0], 700u);

    std::vector<int64_t> receivers;
    SetCrowdNoticeStarterForTesting([&](const net::TransferTask& t) {
        for (const auto& r : t.m_vecReceivers) receivers.push_back(r.m_n64ContactID);
        return 1;
    });
    EXPECT_EQ(SendCrowdNotice16(rt, kCrowd, kForger), CrowdNoticeSend::Started);
    // The notice about member 6 goes to member 6 as well, since sending does not take it out of
    // the list. The newcomer was appended, so it comes last.
    EXPECT_EQ(receivers, (std::vector<int64_t>{kOwner, kMember, kForger, 777}));
}

// Everything kept for a member the link detection has not reached yet, texts
// and notices alike, reaches it in the order it was made: a message made
// after the member became reachable, but before the kept one went out, waits
// behind it; so does one whose late start was refused.
TEST_F(CrowdNoticesTest, KeptTextsAndNoticesReachALateMemberInTheOrderMade) {
    constexpr uint8_t kText = 15, kNickname = 46;
    using Payload = std::array<uint8_t, net::TransferTask::kPayloadSize>;
    const auto setLinked = [](int64_t id, int linked) {
        std::lock_guard lock(model::g_csGlobal);
        // The comma below ties both assignments to the one condition, so the other members keep
        // their state.
        for (auto& m : model::TestLists().g_vecAttendedCrowds[0].m_vecMembers)
            if (m.m_n64ContactID == id) m.m_bOnline = 1, m.m_bLinked = linked;
    };
    std::vector<Payload> made;        // every message, in the order made
    std::vector<int64_t> reachedNow;  // whom the second message reached at once
    SetCrowdNoticeStarterForTesting([&](const net::TransferTask& t) {
        made.push_back(t.m_abyPayload);
        for (const auto& r : t.m_vecReceivers) reachedNow.push_back(r.m_n64ContactID);
        return 1;
    });
    // A crowd text goes as the chat window sends it; a notice through SendCrowdNotice.
    const auto make = [&](uint8_t type, const std::string& text) {
        if (type == kNickname) {
            // Only an outright failure is wrong here; whom the notice reached is judged by what
            // the starter recorded.
            EXPECT_NE(SendCrowdNicknameNotice(rt, kCrowd, text), CrowdNoticeSend::Failed);
            return;
        }
        net::TransferTask task;
        task.m_byType = type;
        task.m_n64CrowdID = kCrowd;
        std::copy(text.begin(), text.end(), task.m_abyPayload.begin());
        for (const auto& m : model::GetCrowdCopy(kCrowd).m_vecMembers)
            if (m.m_n64ContactID != kSelf) net::AddReceiver(task, m);
        // Takes out of the task any receiver for whom something is already kept. It has to run
        // before the receivers are read, or a member linked in the meantime would get this text
        // ahead of the older message. KeepForLateCrowdMembers then stores the text for those it
        // did not reach.
        net::HoldBackForKeptMembers(rt, task, kCrowd);
        made.push_back(task.m_abyPayload);
        for (const auto& r : task.m_vecReceivers) reachedNow.push_back(r.m_n64ContactID);
        net::KeepForLateCrowdMembers(rt, task, kCrowd);
    };
    struct Case {
        const char* what;
        uint8_t first, second;
        bool firstLateStartRefused;
    } cases[] = {
        {"text, then text", kText, kText, false},
        {"text, then notice", kText, kNickname, false},
        {"notice, then text", kNickname, kText, false},
        {"notice, then notice", kNickname, kNickname, false},
        {"text, then notice; the text's late start refused once", kText, kNickname, true},
        {"notice, then text; the notice's late start refused once", kNickname, kText, true},
    };
    // The runtime and the crowd are shared by all cases, so each one starts by emptying the queue
    // and unlinking the member again.
    for (const Case& c : cases) {
        net::ClearLateCrowdSends(rt);
        made.clear();
        setLinked(kMember, 0);
        make(c.first, "first");
        setLinked(kMember, 1);  // its link answer came; the late pass has not run yet
        // Drops the receivers of the first message, so that only those of the second are compared.
        // The member is linked by then, yet only 9 and 6 may be reached at once.
        reachedNow.clear();
        make(c.second, "second");
        EXPECT_EQ(reachedNow, (std::vector<int64_t>{kOwner, kForger})) << c.what;

        // What the late passes start for the member, in order.
        std::vector<Payload> late;
        int refusals = c.firstLateStartRefused ? 1 : 0;
        const auto start = [&](const net::TransferTask& t) {
            // Evaluates to -1 after lowering the count, so exactly one start is refused.
            if (refusals > 0) return --refusals, -1;
            for (const auto& r : t.m_vecReceivers)
                if (r.m_n64ContactID == kMember) late.push_back(t.m_abyPayload);
            return 1;
        };
        // The result tells whether something is still waiting. After a refused start it is true
        // and nothing may have gone out, not even the second message; the next pass then sends
        // both and returns false.
        const bool left = net::SendToLateCrowdMembers(rt, start);
        if (c.firstLateStartRefused) {
            EXPECT_TRUE(left) << c.what;
            EXPECT_TRUE(late.empty()) << c.what << ": the second went before the first";
            EXPECT_FALSE(net::SendToLateCrowdMembers(rt, start)) << c.what;
        } else {
            EXPECT_FALSE(left) << c.what;
        }
        // A notice is recorded by the starter and a text by make itself, so two messages must
        // leave exactly two entries; a repeated start would show as a third.
        ASSERT_EQ(made.size(), 2u) << c.what;
        EXPECT_NE(made[0], made[1]) << c.what;
        // Compares whole payloads in order. For "notice, then text" the passes must deliver the
        // notice and then the text, byte for byte as they were first made.
        EXPECT_EQ(late, made) << c.what;
    }
}

// A notice after which the member is out of the list (the user quits or
// dismisses the crowd, the owner removes the member) reaches a member whose
// link answer came after the last late pass, while a text made before still
// waited for it: behind that text once the crowd is gone from the tables,
// and at once for the member removed.
TEST_F(CrowdNoticesTest, NoticesThatEndTheCrowdReachAMemberReachableSinceTheLastPass) {
    constexpr uint8_t kText = 15;
    using Payload = std::array<uint8_t, net::TransferTask::kPayloadSize>;
    // A copy of the fixture's crowd, put back at the start of each case, because each case removes
    // either the crowd or a member from the lists.
    const model::CrowdRecord crowd = model::GetCrowdCopy(kCrowd);
    struct Case {
        const char* what;
        uint8_t type;
        int64_t subject;
        bool crowdGoes;  // the caller removes the crowd; else the member
    } cases[] = {
        {"the user quits", 16, kSelf, true},
        {"the owner dismisses the crowd", 19, 0, true},
        {"the owner removes the member", 16, kMember, false},
    };
    for (const Case& c : cases) {
        net::ClearLateCrowdSends(rt);
        {
            std::lock_guard lock(model::g_csGlobal);
            model::TestLists().g_vecAttendedCrowds = {crowd};
            // Index 1 is the ordinary member in the fixture's order; it starts out online but not
            // linked.
            auto& m = model::TestLists().g_vecAttendedCrowds[0].m_vecMembers[1];
            m.m_bOnline = 1, m.m_bLinked = 0;
        }
        std::vector<Payload> now, late;  // what reached the member at once, and later
        SetCrowdNoticeStarterForTesting([&](const net::TransferTask& t) {
            for (const auto& r : t.m_vecReceivers)
                if (r.m_n64ContactID == kMember) now.push_back(t.m_abyPayload);
            return 1;
        });
        // A text kept for the member, not linked yet.
        net::TransferTask text;
        text.m_byType = kText;
        text.m_n64CrowdID = kCrowd;
        // This first byte tells the text from the notice when the collected payloads are searched
        // below.
        text.m_abyPayload[0] = 't';
        for (const auto& m : model::GetCrowdCopy(kCrowd).m_vecMembers) net::AddReceiver(text, m);
        ASSERT_TRUE(net::KeepForLateCrowdMembers(rt, text, kCrowd)) << c.what;
        {
            std::lock_guard lock(model::g_csGlobal);
            // Links the member without running a late pass, so it can be reached while the text is
            // still waiting for it.
            model::TestLists().g_vecAttendedCrowds[0].m_vecMembers[1].m_bLinked = 1;
        }
        ASSERT_EQ(SendCrowdNotice(rt, kCrowd, c.type, c.subject, "", "", 0), CrowdNoticeSend::Started) << c.what;
        // What the callers do next.
        if (c.crowdGoes) model::RemoveCrowd(kCrowd, net::KeepsCrowdSends(rt, kCrowd));
        else model::RemoveCrowdMember(kCrowd, c.subject);
        net::SendToLateCrowdMembers(rt, [&](const net::TransferTask& t) {
            for (const auto& r : t.m_vecReceivers)
                if (r.m_n64ContactID == kMember) late.push_back(t.m_abyPayload);
            return 1;
        });
        std::vector<Payload> reached = now;
        reached.insert(reached.end(), late.begin(), late.end());
        // Types 16 and 19 are plain, so the body can be read straight from the payload without a
        // key. Crowd and subject together identify the notice of this case.
        const auto notice = std::find_if(reached.begin(), reached.end(), [&](const Payload& p) {
            const auto body = model::CrowdNoticeBody::Read(p.data(), p.size());
            return p[0] != 't' && body && body->crowdId == kCrowd && body->subjectId == c.subject;
        });
        EXPECT_NE(notice, reached.end()) << c.what << ": the member never got the notice";
        if (c.crowdGoes) {
            // The text and the notice, with neither sent at once. Asserting the count first keeps
            // the index below within range.
            ASSERT_EQ(late.size(), 2u) << c.what;
            EXPECT_EQ(late[0][0], 't') << c.what << ": the notice went before the text made earlier";
            // Nothing waits any more: the crowd's last list is forgotten.
            EXPECT_EQ(model::GetLeavingCrowdCopy(kCrowd).m_n64CrowdID, 0) << c.what;
        } else {
            // Once removed from the list, the member can no longer be found by a later pass over
            // the crowd, so the notice must not queue behind the text.
            EXPECT_EQ(now.size(), 1u) << c.what << ": the removed member waited behind the text";
        }
    }
}

// A removal or dismissal for a crowd whose data this session has not fetched
// (its owner unknown) waits for the service's data: then the owner's counts
// and nobody else's.
TEST_F(CrowdNoticesTest, RemovalAndDismissalWaitForTheOwnerTheServiceNames) {
    {
        std::lock_guard lock(model::g_csGlobal);
        auto& c = model::TestLists().g_vecAttendedCrowds[0];
        // Puts the crowd into the state before its data arrive: no owner, no members, and not
        // marked as received.
        c.m_n64OwnerID = 0;
        c.m_bDataReceived = 0;
        c.m_vecMembers.clear();
    }
    // Whoever sends it, a dismissal or the removal of another person cannot be judged while the
    // owner is unknown, so those rows wait. A member leaving by itself does not depend on the
    // owner and is not held; it is simply not applied, as the list is empty.
    struct Case {
        const char* what;
        int64_t sender;
        uint8_t type;
        int64_t subject;
        bool awaits, appliesOnceKnown;
    } cases[] = {
        {"the owner dismisses", kOwner, 19, 0, true, true},
        {"the owner removes me", kOwner, 16, kSelf, true, true},
        {"the owner removes another", kOwner, 16, kMember, true, true},
        {"a member dismisses", kForger, 19, 0, true, false},
        {"a member removes me", kForger, 16, kSelf, true, false},
        {"a member leaves, its data not in", kMember, 16, kMember, false, false},
    };
    std::vector<const Case*> held;
    for (const Case& c : cases) {
        model::CrowdNoticeBody body;
        body.crowdId = kCrowd;
        body.subjectId = c.subject;
        const CrowdNoticeOutcome out = ApplyCrowdNotice(Received(c.type, c.sender, body, 0));
        EXPECT_FALSE(out.applied) << c.what;
        EXPECT_EQ(out.awaitsOwner, c.awaits) << c.what;
        EXPECT_EQ(model::GetCrowdCopy(kCrowd).m_bRemoved, 0) << c.what;
        if (out.awaitsOwner) held.push_back(&c);
    }
    // The service's data come: the owner, and the members.
    {
        std::lock_guard lock(model::g_csGlobal);
        auto& c = model::TestLists().g_vecAttendedCrowds[0];
        c.m_n64OwnerID = kOwner;
        c.m_bDataReceived = 1;
        c.m_vecMembers = {Member(kOwner, 100), Member(kMember, 200), Member(kForger, 300)};
    }
    // The senders without the right go first, while the crowd is still untouched, so that
    // m_bRemoved staying 0 proves they had no effect. In the second round the dismissal comes
    // first, and the owner's two removals must still report applied after it.
    for (bool owners : {false, true})
        for (const Case* c : held) {
            if (c->appliesOnceKnown != owners) continue;
            model::CrowdNoticeBody body;
            body.crowdId = kCrowd;
            body.subjectId = c->subject;
            const CrowdNoticeOutcome out = ApplyCrowdNotice(Received(c->type, c->sender, body, 0));
            EXPECT_EQ(out.applied, c->appliesOnceKnown) << c->what;
            EXPECT_FALSE(out.awaitsOwner) << c->what;
            if (!owners) {
                EXPECT_EQ(model::GetCrowdCopy(kCrowd).m_bRemoved, 0) << c->what;
            }
        }
    EXPECT_EQ(model::GetCrowdCopy(kCrowd).m_bRemoved, 1);
}

TEST_F(CrowdNoticesTest, NoReachableMemberStartsNothing) {
    int starts = 0;
    // Would report success if it were called, so NoReceiver can only come from the check made
    // before any start.
    SetCrowdNoticeStarterForTesting([&](const net::TransferTask&) { return ++starts; });
    {
        std::lock_guard lock(model::g_csGlobal);
        for (auto& m : model::TestLists().g_vecAttendedCrowds[0].m_vecMembers) m.m_bLinked = 0;
    }
    EXPECT_EQ(SendCrowdNotice19(rt, kCrowd), CrowdNoticeSend::NoReceiver);
    EXPECT_EQ(starts, 0);
}

}  // namespace
}  // namespace mainwnd

#include "main/core/crowd_views.h"
#include "util/json.h"

namespace mainwnd {
namespace {

// A crowd the user was removed from, or that was dismissed, stays in its
// list (it is left only by quitting or dismissing it oneself).
TEST_F(CrowdNoticesTest, CrowdListsKeepCrowdsTheUserWasRemovedFromOrThatWereDismissed) {
    // The argument true asks for created crowds and false for attended ones. The fixture has only
    // an attended crowd, and an empty list gives an empty string rather than an empty JSON array.
    EXPECT_EQ(CrowdListJson(true), "");
    {
        std::lock_guard lock(model::g_csGlobal);
        model::TestLists().g_vecCreatedCrowds = {MakeCreatedCrowd(900002, "<b>群</b>", 1, 2, "r", 3, 0),
                                             MakeCreatedCrowd(900003, "", 1, 2, "r", 99, 1234)};
        model::TestLists().g_vecCreatedCrowds[1].m_bDismissed = 1;
        model::TestLists().g_vecAttendedCrowds[0].m_bRemoved = 1;
    }
    Json::Value list;
    ASSERT_TRUE(util::ParseJson(CrowdListJson(true), list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["crowd_id"].asString(), "900002");
    EXPECT_EQ(list[0]["crowd_name"].asString(), "<b>群</b>");  // the page escapes what it shows
    EXPECT_EQ(list[0]["portrait_file"].asString(), "3");
    // A crowd without a name is listed under its id.
    EXPECT_EQ(list[1]["crowd_name"].asString(), "900003");
    EXPECT_EQ(model::GetCrowdCopy(900003).m_strPortraitFile, "####");
    ASSERT_TRUE(util::ParseJson(CrowdListJson(false), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["crowd_id"].asString(), std::to_string(kCrowd));

    // The id is accepted as a string here, and the crowd starts out as pending. A reply that is
    // not an object, or one with the id 0, gives no crowd.
    const auto joined = ReadAttendedCrowd(R"({"user_id":9,"crowd_id":"900004","name":"n","portrait_file":"2"})");
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->m_n64CrowdID, 900004);
    EXPECT_EQ(joined->m_bJoinPending, 1);
    EXPECT_FALSE(ReadAttendedCrowd("[]"));
    EXPECT_FALSE(ReadAttendedCrowd(R"({"crowd_id":0})"));
}

}  // namespace
}  // namespace mainwnd
