/*
 * Checks that chat and typing tasks leave with an enciphered payload, and that CipherMsgBlock
 * called with -16 gives the plain bytes back. The fixture fills the global session key before each
 * test, so building and deciphering work under one known key.
 */
#include "chat/core/outgoing.h"

#include <cstring>

#include <gtest/gtest.h>

#include "net/message_payload.h"
#include "net/session_key.h"

namespace chat {
namespace {

class OutgoingTest : public ::testing::Test {
protected:
    void SetUp() override {
        const uint32_t key[4] = {0x01234567, 0x89abcdef, 0x0badf00d, 0x5eed5eed};
        std::memcpy(net::g_nSessionKey, key, sizeof(key));
    }
};

TEST_F(OutgoingTest, ChatTextIsEncipheredAndComesBack) {
    for (const std::string& text : {std::string("hi"), std::string(3000, 'x')}) {
        net::TransferTask task;
        std::vector<uint8_t> plain;
        ASSERT_TRUE(BuildChatTask(text, {}, 0, 0, kTypeText, task, &plain));
        EXPECT_EQ(task.m_byType, kTypeText);
        // The expected length is 16 bytes plus the text, but at least 64: "hi" gives 18 and so 64,
        // while 3000 letters give 3016.
        EXPECT_EQ(static_cast<size_t>(task.m_nPayloadLen.load()), std::max<size_t>(16 + text.size(), 64));
        EXPECT_NE(std::memcmp(task.m_abyPayload.data(), plain.data(), 64), 0);
        // CipherMsgBlock changes its buffer in place, so it gets a copy; the task is still needed
        // for the history record below.
        std::vector<uint8_t> back(task.m_abyPayload.begin(), task.m_abyPayload.begin() + task.m_nPayloadLen.load());
        ASSERT_TRUE(net::CipherMsgBlock(back.data(), back.size(), -16));
        EXPECT_EQ(back, plain);
        EXPECT_EQ(ParseChatPayload(back.data(), back.size()).text, text);

        const model::MessageRecord h = BuildSentHistoryRecord(task, plain, 42);
        EXPECT_EQ(h.m_byType, 2);
        EXPECT_EQ(h.m_n64SenderID, 42);
        EXPECT_EQ(h.m_nMsgID, task.m_nMsgID);
        EXPECT_EQ(ParseChatPayload(h.m_abyPayload.data(), 9840).text, text);
    }
}

TEST_F(OutgoingTest, TypingNoticeIs64ZeroBytesEnciphered) {
    net::TransferTask task;
    ASSERT_TRUE(BuildTypingTask(task));
    EXPECT_EQ(task.m_byType, kTypeWrittingNotify);
    EXPECT_EQ(task.m_nPayloadLen.load(), 64);
    uint8_t buf[64];
    std::memcpy(buf, task.m_abyPayload.data(), 64);
    ASSERT_TRUE(net::CipherMsgBlock(buf, 64, -16));
    EXPECT_EQ(std::count(buf, buf + 64, 0), 64);
}

}  // namespace
}  // namespace chat
