#include "model/pending_messages.h"

#include <gtest/gtest.h>

#include "model/record_lists.h"
#include "model_fixture.h"

namespace model {
namespace {

using testing::MakeContact;
using testing::Parse;

class PendingMessagesTest : public testing::ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        Lists().g_vecContacts = {MakeContact(1), MakeContact(2), MakeContact(3), MakeContact(4000000000)};
    }
    static PendingMessage Msg(int32_t id, int64_t receiver, const std::string& text,
                              uint8_t type = 2) {
        PendingMessage m;
        m.m_nMsgID = id;
        m.m_n64ReceiverID = receiver;
        m.m_strText = text;
        m.m_byType = type;
        return m;
    }
};

TEST_F(PendingMessagesTest, OnlyContactsKeepPendingMessages) {
    AddPendingMessage(99, Msg(1, 99, "x"));
    EXPECT_TRUE(Lists().g_vecPendingMsgs.empty());
    AddPendingMessage(4000000000, Msg(-7, 4000000000, "x"));
    AddPendingMessage(4000000000, Msg(8, 4000000000, "y"));
    EXPECT_EQ(GetContactCopy(4000000000).m_vecPendingMsgIds, std::vector<int64_t>({-7, 8}));
    RemovePendingMessage(-7, 4000000000);
    EXPECT_EQ(GetContactCopy(4000000000).m_vecPendingMsgIds, std::vector<int64_t>({8}));
    ASSERT_EQ(Lists().g_vecPendingMsgs.size(), 1u);
    EXPECT_EQ(Lists().g_vecPendingMsgs[0].m_nMsgID, 8);

    // The task goes even when the receiver is no contact any more.
    RemoveContact(4000000000);
    RemovePendingMessage(8, 4000000000);
    EXPECT_TRUE(Lists().g_vecPendingMsgs.empty());
}

TEST_F(PendingMessagesTest, ExitJson) {
    EXPECT_EQ(PendingMessagesToJson(), "");

    const std::string long150(150, 'a');
    const std::string exactly100 = std::string(99, 'b') + "中";
    AddPendingMessage(1, Msg(1, 1, "A"));
    AddPendingMessage(2, Msg(2, 2, "invite", 30));  // invitations only: no element
    AddPendingMessage(3, Msg(3, 3, long150));
    AddPendingMessage(1, Msg(4, 1, "B"));
    AddPendingMessage(4000000000, Msg(5, 4000000000, exactly100));
    AddPendingMessage(2, Msg(6, 2, " .\r\n."));  // only blanks and dots: no element

    const Json::Value list = Parse(PendingMessagesToJson());
    EXPECT_TRUE(Lists().g_vecPendingMsgs.empty());
    ASSERT_EQ(list.size(), 3u);
    // Receivers from the last task backwards.
    EXPECT_EQ(list[0], Parse(R"(["4000000000", 2, ")" + exactly100 + "\"]"));
    EXPECT_EQ(list[1], Parse(R"(["1", 2, "A. B"])"));
    EXPECT_EQ(list[2][0].asString(), "3");
    EXPECT_EQ(list[2][2].asString(), std::string(97, 'a') + "...");
    EXPECT_EQ(PendingMessagesToJson(), "");
}

}  // namespace
}  // namespace model
