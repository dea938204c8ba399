/*
 * Checks how a payload is put into a transfer task, how its first 64 bytes are enciphered, and how
 * a new message record is filled in. The payload tests share a fixed session key, so enciphering
 * with a positive word count and then deciphering with the same negative count must restore the
 * bytes. The record test needs no cipher key; it sets the global clock and history key itself and
 * puts the clock back at the end.
 */
#include "net/message_payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "model/globals.h"
#include "net/session_key.h"
#include "util/crc32.h"

namespace net {
namespace {

class PayloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        uint32_t key[4] = {7, 8, 9, 10};
        std::memcpy(g_nSessionKey, key, sizeof(key));
    }
};

// Ten bytes are too few for the cipher block, so the length becomes 64 and the zeros behind the
// text are enciphered with it. The count of -16 deciphers 16 words of 4 bytes, the same 64 bytes.
TEST_F(PayloadTest, ShortPayloadIsRaisedTo64AndEnciphered) {
    uint8_t buf[kPayloadBufferSize] = {};
    std::memcpy(buf, "0123456789", 10);
    uint8_t plain[64];
    // The copy must be taken before SetPayload, which overwrites buf with the enciphered bytes.
    std::memcpy(plain, buf, 64);
    TransferTask t;
    ASSERT_TRUE(SetPayload(t, buf, sizeof(buf), 10, 2, false));
    EXPECT_EQ(t.m_nPayloadLen.load(), 64);
    EXPECT_EQ(t.m_byType, 2);
    EXPECT_NE(std::memcmp(t.m_abyPayload.data(), plain, 64), 0);
    EXPECT_EQ(std::memcmp(t.m_abyPayload.data(), buf, 64), 0);  // caller's buffer enciphered in place
    ASSERT_TRUE(CipherMsgBlock(t.m_abyPayload.data(), t.m_abyPayload.size(), -16));
    EXPECT_EQ(std::memcmp(t.m_abyPayload.data(), plain, 64), 0);
}

// With the plain flag set, the length is not raised to 64: 20 bytes stay 20, and byte 20 of the
// task is still zero.
TEST_F(PayloadTest, PlainCopiesExactly) {
    uint8_t buf[20];
    for (int i = 0; i < 20; ++i) buf[i] = static_cast<uint8_t>(i);
    TransferTask t;
    ASSERT_TRUE(SetPayload(t, buf, sizeof(buf), 20, 16, true));
    EXPECT_EQ(t.m_nPayloadLen.load(), 20);
    EXPECT_EQ(std::memcmp(t.m_abyPayload.data(), buf, 20), 0);
    EXPECT_EQ(t.m_abyPayload[20], 0);
}

TEST_F(PayloadTest, RefusesWhatWouldReadOrWritePastABuffer) {
    uint8_t small[10] = {};
    TransferTask t;
    EXPECT_FALSE(SetPayload(t, small, sizeof(small), 10, 2, false));  // needs 64 to encipher
    EXPECT_FALSE(SetPayload(t, small, sizeof(small), 11, 2, true));   // length beyond capacity
    EXPECT_FALSE(SetPayload(t, small, sizeof(small), 0, 2, true));
    std::vector<uint8_t> big(10000);
    // The source holds 10,000 bytes, so 9,842 would be readable; the refusal comes from the task's
    // own payload limit. After every refusal the task's length is still 0.
    EXPECT_FALSE(SetPayload(t, big.data(), big.size(), 9842, 2, true));
    EXPECT_EQ(t.m_nPayloadLen.load(), 0);
    // Sixteen words need 64 bytes and the buffer has 10.
    EXPECT_FALSE(CipherMsgBlock(small, sizeof(small), 16));
    EXPECT_TRUE(CipherMsgBlock(small, sizeof(small), 1));  // |n| <= 1: nothing to do
}

TEST_F(PayloadTest, CipherTouchesOnlyTheFirst64Bytes) {
    uint8_t b[100];
    for (int i = 0; i < 100; ++i) b[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(CipherMsgBlock(b, sizeof(b), 16));
    for (int i = 64; i < 100; ++i) EXPECT_EQ(b[i], i);
    ASSERT_TRUE(CipherMsgBlock(b, sizeof(b), -16));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(b[i], i);
}

// Made by value, and on the heap in place as a received message is posted:
// the same record either way.
TEST(MessageRecordInit, KeyCheckOfHistoryKey) {
    model::SetNowForTesting(1'700'000'000);
    const std::function<model::MessageRecord()> makers[] = {[] { return InitMessageRecord(); },
                                                            [] { return *NewMessageRecord(); }};
    // Each maker is called twice, with a 40-character key and with an empty one, for which the
    // check value must be 0.
    for (const auto& make : makers) {
        model::Session().g_strHistoryKey = std::string(40, 'k');
        model::MessageRecord r = make();
        EXPECT_EQ(r.m_byType, 0x7E);
        EXPECT_EQ(r.m_wSlot, 0xFFFF);
        EXPECT_EQ(r.m_n64Time, 1'700'000'000);
        EXPECT_EQ(r.m_n64Time, r.m_n64Time2);
        std::u16string wide(40, u'k');
        EXPECT_EQ(static_cast<uint64_t>(r.m_n64KeyCRC), util::Crc32(40, wide.data()));  // 40 bytes = 20 chars
        model::Session().g_strHistoryKey = "";
        EXPECT_EQ(make().m_n64KeyCRC, 0);
    }
    // The test clock is global, so the fixed time must not carry over into later tests.
    model::SetNowForTesting(0);
}

}  // namespace
}  // namespace net
