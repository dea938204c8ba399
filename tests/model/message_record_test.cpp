/*
 * Pins down the default values and the byte layout of a message record. One test writes a record
 * with distinct values, checks each offset by hand and reads it back; the others cover fresh
 * records, and buffers of the wrong length or with stray reserved bytes.
 */
#include "model/message_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace model {
namespace {

TEST(MessageRecordTest, FreshRecordDefaults) {
    MessageRecord r = InitMessageRecord(1700000000, 0xDEADBEEF);
    EXPECT_EQ(r.m_byType, '~');
    EXPECT_EQ(r.m_wSlot, 0xFFFF);
    EXPECT_EQ(r.m_wPeerSlot, 0xFFFF);
    EXPECT_EQ(r.m_n64Time, r.m_n64Time2);
    EXPECT_EQ(r.m_n64KeyCRC, 0xDEADBEEFLL);  // upper half 0
    EXPECT_EQ(r.m_nFlag, 0u);
}

// Every field lands at its fixed offset, little-endian, and reserved bytes are zero.
TEST(MessageRecordTest, WriteLaysOutFieldsAtFixedOffsets) {
    MessageRecord r;
    r.m_byType = 0x02;
    r.m_wSlot = 0x1234;
    r.m_wPeerSlot = 0xABCD;
    r.m_n64SenderID = 0x0102030405060708LL;
    r.m_n64CrowdID = -2;
    r.m_abyPayload[0] = 0x11;
    r.m_abyPayload[MessageRecord::kPayloadSize - 1] = 0x22;
    r.m_nMsgID = 0xA1B2C3D4;
    r.m_n64Time = 0x1122334455667788LL;
    r.m_n64Time2 = 7;
    r.m_nFlag = 1;
    r.m_n64KeyCRC = 0xCAFEBABE;

    // Filled with 0xEE so that a reserved byte Write fails to set shows up as non-zero.
    std::vector<uint8_t> b(MessageRecord::kSize, 0xEE);
    r.Write(b.data());
    // Puts n bytes together, lowest first, without help from the code under test: 0x34 at offset 2
    // and 0x12 at offset 3 give 0x1234.
    auto le = [&](size_t off, size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t(b[off + i]) << (8 * i);
        return v;
    };
    EXPECT_EQ(le(0, 1), 0x02u);
    EXPECT_EQ(le(1, 1), 0u);
    EXPECT_EQ(le(2, 2), 0x1234u);
    EXPECT_EQ(le(4, 2), 0xABCDu);
    EXPECT_EQ(le(6, 2), 0u);
    EXPECT_EQ(le(8, 8), 0x0102030405060708ull);
    EXPECT_EQ(le(16, 8), uint64_t(-2));
    EXPECT_EQ(b[24], 0x11);
    // The payload runs from 24 to 9864, an odd length of 9841 bytes. Three zero bytes then bring
    // the message id to 9868, a multiple of four.
    EXPECT_EQ(b[24 + 9840], 0x22);
    EXPECT_EQ(le(9865, 3), 0u);
    EXPECT_EQ(le(9868, 4), 0xA1B2C3D4u);
    EXPECT_EQ(le(9872, 8), 0x1122334455667788ull);
    EXPECT_EQ(le(9880, 8), 7u);
    EXPECT_EQ(le(9888, 4), 1u);
    EXPECT_EQ(le(9892, 4), 0u);
    EXPECT_EQ(le(9896, 8), 0xCAFEBABEull);

    MessageRecord back;
    ASSERT_TRUE(back.Read(b.data(), b.size()));
    EXPECT_EQ(back, r);
}

TEST(MessageRecordTest, ReadRefusesWrongLengthAndIgnoresReserved) {
    // One byte longer than a record, so that the call with kSize + 1 stays inside the buffer.
    std::vector<uint8_t> b(MessageRecord::kSize + 1, 0);
    MessageRecord r;
    // A mark that must survive the three refused reads, and that the successful one replaces with
    // 0.
    r.m_n64SenderID = 99;
    EXPECT_FALSE(r.Read(b.data(), MessageRecord::kSize - 1));
    EXPECT_FALSE(r.Read(b.data(), MessageRecord::kSize + 1));
    EXPECT_FALSE(r.Read(nullptr, MessageRecord::kSize));
    EXPECT_EQ(r.m_n64SenderID, 99);

    b[1] = 0x55;     // reserved
    b[9866] = 0x55;  // padding
    ASSERT_TRUE(r.Read(b.data(), MessageRecord::kSize));
    EXPECT_EQ(r.m_n64SenderID, 0);
    std::vector<uint8_t> out(MessageRecord::kSize);
    // Stray reserved bytes are accepted on reading but not carried along: writing the record again
    // gives zeros.
    r.Write(out.data());
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[9866], 0);
}

}  // namespace
}  // namespace model
