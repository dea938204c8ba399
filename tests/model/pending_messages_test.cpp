/*
 * Checks the queue of messages still waiting to be sent and its conversion to JSON. Adding a
 * message puts it in the global list and its id in the contact's own list, and removing has to
 * undo both. PendingMessagesToJson groups the waiting texts by receiver and empties the queue as
 * it does so, so each batch can be converted once.
 */
#include "model/pending_messages.h"

#include <gtest/gtest.h>

#include "model/record_lists.h"
#include "model_fixture.h"
#include "tests/support/test_lists.h"

namespace model {
namespace {

using testing::MakeContact;
using testing::Parse;

class PendingMessagesTest : public testing::ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // 4000000000 doesn't fit a signed 32-bit integer, so an id cut short on the way would be
        // noticed.
        TestLists().g_vecContacts = {MakeContact(1), MakeContact(2), MakeContact(3), MakeContact(4000000000)};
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
    // 99 is no contact, so the message is dropped without an entry in either list.
    AddPendingMessage(99, Msg(1, 99, "x"));
    EXPECT_TRUE(TestLists().g_vecPendingMsgs.empty());
    // Message ids can be negative, and the sign must survive in the contact's list of 64-bit ids.
    AddPendingMessage(4000000000, Msg(-7, 4000000000, "x"));
    AddPendingMessage(4000000000, Msg(8, 4000000000, "y"));
    EXPECT_EQ(GetContactCopy(4000000000).m_vecPendingMsgIds, std::vector<int64_t>({-7, 8}));
    RemovePendingMessage(-7, 4000000000);
    EXPECT_EQ(GetContactCopy(4000000000).m_vecPendingMsgIds, std::vector<int64_t>({8}));
    ASSERT_EQ(TestLists().g_vecPendingMsgs.size(), 1u);
    EXPECT_EQ(TestLists().g_vecPendingMsgs[0].m_nMsgID, 8);

    // The task goes even when the receiver is no contact any more.
    RemoveContact(4000000000);
    RemovePendingMessage(8, 4000000000);
    EXPECT_TRUE(TestLists().g_vecPendingMsgs.empty());
}

TEST_F(PendingMessagesTest, ExitJson) {
    EXPECT_EQ(PendingMessagesToJson(), "");

    // One element per text, whole: the receiver of the last task first, each
    // receiver's texts in the order written.
    const std::string long4800(4800, 'a');
    std::string chinese4800;
    // Each character is three bytes in UTF-8, so this text has 14400 bytes; a limit counted in
    // bytes would cut it where the plain one passes.
    for (int i = 0; i < 4800; ++i) chinese4800 += "长";
    AddPendingMessage(1, Msg(1, 1, "A"));
    AddPendingMessage(2, Msg(2, 2, "invite", 30));  // invitations: no text
    AddPendingMessage(3, Msg(3, 3, long4800));
    AddPendingMessage(1, Msg(4, 1, "B"));
    AddPendingMessage(4000000000, Msg(5, 4000000000, chinese4800));
    AddPendingMessage(2, Msg(6, 2, " .\r\n."));  // only blanks and dots: no element
    AddPendingMessage(3, Msg(7, 3, ""));           // pictures only: no element
    AddPendingMessage(3, Msg(8, 3, "B"));
    AddPendingMessage(1, Msg(9, 1, "C. D"));

    const Json::Value list = Parse(PendingMessagesToJson());
    // The conversion has already taken everything out of the queue.
    EXPECT_TRUE(TestLists().g_vecPendingMsgs.empty());
    const struct {
        const char* receiver;
        std::string text;
    } want[] = {{"1", "A"}, {"1", "B"}, {"1", "C. D"}, {"3", long4800}, {"3", "B"}, {"4000000000", chinese4800}};
    // Going back from the last task, the receivers come up as 1, 3, 2 and 4000000000. Receiver 2
    // has just an invitation and a text of blanks and dots, so it adds nothing, and six elements
    // remain from nine messages.
    ASSERT_EQ(list.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        // The receiver is compared as a string and the type as a number.
        EXPECT_EQ(list[static_cast<Json::ArrayIndex>(i)][0].asString(), want[i].receiver) << i;
        EXPECT_EQ(list[static_cast<Json::ArrayIndex>(i)][1].asInt(), 2) << i;
        EXPECT_EQ(list[static_cast<Json::ArrayIndex>(i)][2].asString(), want[i].text) << i;
    }

    // A receiver with only invitations gets no element, and the list empties.
    AddPendingMessage(2, Msg(10, 2, "invite", 30));
    // Nothing to report gives the empty string, yet the invitation is still taken off the queue.
    EXPECT_EQ(PendingMessagesToJson(), "");
    EXPECT_TRUE(TestLists().g_vecPendingMsgs.empty());
    EXPECT_EQ(PendingMessagesToJson(), "");
}

}  // namespace
}  // namespace model
