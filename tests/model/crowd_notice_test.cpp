/*
 * Checks the crowd notice code: which notices count as read, the 448-byte body that carries a
 * notice, who may send which notice type, the group list HTML and the stored chat lines. The tests
 * put hand-built crowds into the shared lists through TestLists(), call the model functions and
 * compare copies read back. The user id and the read marks are global, so the fixture sets or
 * clears them around the tests. The body, sender and HTML checks compare exact bytes, flags and
 * strings.
 */
#include "model/crowd_notice.h"

#include <cstring>

#include <gtest/gtest.h>

#include "model/crowd_html.h"
#include "model/crowd_tables.h"
#include "model/record_lists.h"
#include "model_fixture.h"
#include "tests/support/test_lists.h"

namespace model {
namespace {

using testing::MakeContact;
using testing::Parse;

constexpr int64_t kSelf = 123456;

CrowdRecord MakeCrowd(int64_t id, int64_t owner, const std::string& notice = "", int64_t time = 0) {
    CrowdRecord c;
    c.m_n64CrowdID = id;
    c.m_n64OwnerID = owner;
    c.m_strNotice = notice;
    c.m_n64NoticeTime = time;
    return c;
}

// The base class sets up first and tears down last, so the read marks and the user id are reset
// while its environment still stands. A mark left behind would make a later IsCrowdNoticeRead() or
// the empty-list check give a wrong result.
class CrowdNoticeTest : public testing::ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        Session().g_n64UserID = kSelf;
        CrowdNoticesRead().clear();
    }
    void TearDown() override {
        CrowdNoticesRead().clear();
        Session().g_n64UserID = 0;
        ModelTest::TearDown();
    }
};

TEST_F(CrowdNoticeTest, ReadState) {
    TestLists().g_vecCreatedCrowds = {MakeCrowd(7, kSelf, "own", 5)};
    // Crowd 8 has a notice with time 10, while crowd 9 keeps the defaults, an empty notice with
    // time 0.
    TestLists().g_vecAttendedCrowds = {MakeCrowd(8, 9, "joined", 10), MakeCrowd(9, 9)};
    EXPECT_EQ(IsCrowdNoticeRead(7), 1);
    SetCrowdNoticeRead(7, 5);
    EXPECT_EQ(GetCrowdNotice(7), "own");
    EXPECT_TRUE(CrowdNoticesRead().empty());  // an owned crowd is never listed
    EXPECT_EQ(CrowdNoticeReadToJson(), "");

    EXPECT_EQ(IsCrowdNoticeRead(9), 1);  // empty notice
    EXPECT_EQ(IsCrowdNoticeRead(8), 0);
    SetCrowdNoticeRead(8, 11);           // only equality counts
    EXPECT_EQ(IsCrowdNoticeRead(8), 0);
    // Fetching the text is what marks the notice read: it records time 10 for crowd 8, so the next
    // check finds equal times and gives 1.
    EXPECT_EQ(GetCrowdNotice(8), "joined");
    EXPECT_EQ(IsCrowdNoticeRead(8), 1);
    ASSERT_EQ(CrowdNoticesRead().size(), 1u);
    // Both sides are parsed, so spacing in the JSON does not matter.
    EXPECT_EQ(Parse(CrowdNoticeReadToJson()), Parse(R"({"8":10})"));

    SetCrowdNotice(7, "changed", 99);  // owned crowds are not searched
    SetCrowdNotice(8, "new", 20);
    EXPECT_EQ(GetCrowdCopy(7).m_strNotice, "own");
    EXPECT_EQ(GetCrowdNoticeTime(8), 20);
    // The mark still holds 10 and the notice now has time 20, so the changed notice counts as
    // unread without the mark being removed.
    EXPECT_EQ(IsCrowdNoticeRead(8), 0);
}

// Offsets under test: crowdId at 0, subjectId at 8, text1 at 16, text2 at 32 and value at 440, 448
// bytes in all. Changing one of them breaks the exchange with a peer that uses the old layout.
TEST_F(CrowdNoticeTest, BodyLayoutIsByteExact) {
    CrowdNoticeBody b;
    b.crowdId = 0x0102030405060708;
    b.subjectId = -2;
    b.text1 = "中文昵称";
    b.text2 = std::string(250, 'x');
    b.value = 0x1122334455667788;
    const auto bytes = b.Write();
    // Numbers go lowest byte first: 0x0102030405060708 starts with 08 and ends with 01, and -2 is
    // FE followed by seven FF.
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(bytes[8], 0xFE);
    EXPECT_EQ(bytes[15], 0xFF);
    // 中 is D6 D0 in code page 936.
    EXPECT_EQ(bytes[16], 0xD6);
    EXPECT_EQ(bytes[17], 0xD0);
    // Four characters of two bytes fill 16 to 23, so 24 is the first zero after the text.
    EXPECT_EQ(bytes[24], 0);
    // Reading up to the first zero shows the 250 letters cut to 200; the rest up to 440 must be
    // zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[32])).size(), 200u);
    for (size_t i = 232; i < 440; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[440], 0x88);
    EXPECT_EQ(bytes[447], 0x11);

    const auto back = CrowdNoticeBody::Read(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->crowdId, b.crowdId);
    EXPECT_EQ(back->subjectId, -2);
    EXPECT_EQ(back->text1, "中文昵称");
    EXPECT_EQ(back->text2, std::string(200, 'x'));
    EXPECT_EQ(back->value, b.value);
    // One byte less than the full 448 is refused instead of being read in part.
    EXPECT_FALSE(CrowdNoticeBody::Read(bytes.data(), 447));
}

// The 16-byte field keeps its last byte for the closing zero, which leaves 15. Seven characters
// take 14 bytes, and half of the eighth would be left as a broken character, so it is dropped
// whole.
TEST_F(CrowdNoticeTest, LongNicknameIsCutAtCharacterBoundary) {
    CrowdNoticeBody b;
    b.text1 = "一二三四五六七八九十";  // 20 bytes in code page 936
    const auto bytes = b.Write();
    const auto back = CrowdNoticeBody::Read(bytes.data(), bytes.size());
    EXPECT_EQ(back->text1, "一二三四五六七");
    EXPECT_EQ(bytes[31], 0);
    EXPECT_EQ(CutToCp936Field("abcdefghijklmnopq", 16), "abcdefghijklmno");
}

// Types 16, 17 and 46 are accepted from the subject itself, 16 also from the owner; 18 and 19 need
// the owner. Type 15 is refused even from the owner.
TEST_F(CrowdNoticeTest, OnlyTheRightSenderIsAccepted) {
    constexpr int64_t kOwner = 9, kMember = 5, kForger = 6, kCrowd = 7;
    struct Case {
        uint8_t type;
        int64_t sender, subject, bodyCrowd;
        bool member;
        bool accepted;
    } cases[] = {
        {17, kMember, kMember, kCrowd, false, true},
        {17, kForger, kMember, kCrowd, true, false},   // joins under another id
        {16, kMember, kMember, kCrowd, true, true},    // leaves
        {16, kOwner, kMember, kCrowd, true, true},     // the owner removes
        {16, kForger, kMember, kCrowd, true, false},   // a member removes another
        {16, kForger, kSelf, kCrowd, true, false},     // or removes me
        {16, kForger, kForger, kCrowd, false, false},  // not a member at all
        {19, kOwner, 0, kCrowd, true, true},
        {19, kForger, 0, kCrowd, true, false},
        {18, kOwner, kOwner, kCrowd, true, true},
        {18, kForger, kForger, kCrowd, true, false},
        {46, kMember, kMember, kCrowd, true, true},
        {46, kForger, kMember, kCrowd, true, false},
        {19, kOwner, 0, 8, true, false},               // body names another crowd
        {15, kOwner, kOwner, kCrowd, true, false},
    };
    for (const Case& c : cases) {
        CrowdNoticeBody body;
        body.crowdId = c.bodyCrowd;
        body.subjectId = c.subject;
        EXPECT_EQ(AcceptCrowdNotice({c.type, c.sender, kCrowd, kOwner, c.member, &body}), c.accepted)
            << int(c.type) << " from " << c.sender << " about " << c.subject;
    }
}

TEST_F(CrowdNoticeTest, GroupListHtml) {
    struct Case {
        std::vector<ContactGroup> groups;
        int32_t join;
        std::string expected;
    };
    // The entry with group_id 8 stands for no group and comes first in the list, before the
    // separator.
    const std::string def = "<li class=\"ac_group_item\" group_id=\"8\">不加入任何组</li>";
    const std::string defSel = "<li class=\"ac_group_item group_item_sel\" group_id=\"8\">不加入任何组</li>";
    const std::string sp = "<li class=\"ac_group_item_sp\"></li>";
    const std::vector<ContactGroup> two = {{0, "朋友", {}, 0, 0}, {1, "<b>&co</b>", {}, 0, 0}};
    const std::string g0 = "<li class=\"ac_group_item\" group_id=\"0\">朋友</li>";
    // Group names are typed text, so they must come out escaped or a name could add its own tags.
    const std::string g1 = "<li class=\"ac_group_item\" group_id=\"1\">&lt;b&gt;&amp;co&lt;/b&gt;</li>";
    const std::string g1Sel =
        "<li class=\"ac_group_item group_item_sel\" group_id=\"1\">&lt;b&gt;&amp;co&lt;/b&gt;</li>";
    const Case cases[] = {
        {{}, 8, defSel + sp + "<li class=\"ac_group_item_empty\">（没有创建任何组）</li>"},
        {two, 1, def + sp + g0 + g1Sel},
        {two, 5, defSel + sp + g0 + g1},
        {two, 9, defSel + sp + g0 + g1},
        {two, -1, defSel + sp + g0 + g1},
    };
    // A join value that matches no listed group, here 5, 9 or -1, selects the entry with group_id
    // 8.
    for (const Case& c : cases) {
        TestLists().g_vecContactGroups = c.groups;
        AccountRecord a;
        a.m_nJoinGroup = c.join;
        EXPECT_EQ(BuildGroupListHtml({a}), c.expected) << c.join;
    }
    // With no account the same entry is selected; the two groups are still those of the last case.
    EXPECT_EQ(BuildGroupListHtml({}), defSel + sp + g0 + g1);
}

TEST_F(CrowdNoticeTest, ChatLinesKeepTheLastFifty) {
    CrowdRecord c = MakeCrowd(7, 9);
    c.m_vecMembers = {MakeContact(5)};
    TestLists().g_vecAttendedCrowds = {c};
    for (int i = 0; i < 51; ++i)
        BuildCrowdMemberChatLine(7, 5, "line " + std::to_string(i), 1, -1);
    BuildCrowdMemberChatLine(7, 6, "nobody", 1, -1);
    const auto lines = GetCrowdMemberCopy(7, 5).m_vecChatLines;
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines.front(), "<div class=\"chat_peer\"><span>line 1</span></div>");
    ContactRecord r;
    BuildChatLineHtml(r, "hi", 403, 0);
    EXPECT_EQ(r.m_vecChatLines[0], "<div class=\"chat_me\"><span>hi</span><span class=\"e_base3\"></span></div>");
}

}  // namespace
}  // namespace model
