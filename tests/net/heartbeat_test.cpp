/*
 * Pins the byte layout of the heartbeat packet and of the envelope that carries it through a
 * server. A filled packet is written to a buffer, bytes are checked at fixed offsets, and the
 * buffer is read back and compared with its source. The same sample packet serves both layouts:
 * the envelope test writes it into the inner bytes first, then writes the envelope around it.
 */
#include "net/heartbeat.h"

#include <gtest/gtest.h>

#include "model/globals.h"
#include "net_fixture.h"
#include "tests/support/test_lists.h"

namespace net {
namespace {

HeartbeatPacket Sample() {
    HeartbeatPacket p;
    p.type = TYPE_HEARTBEAT;
    p.id = 1234567;
    p.seen[0] = {"1.2.3.4", 1001};
    p.seen[1] = {"5.6.7.8", 1002};
    p.seen[2] = {"9.10.11.12", 1003};
    p.seen[3] = {"13.14.15.16", 1004};
    p.statusText = "在忙";
    p.status = 2;
    p.nickname = "小明";
    for (size_t i = 0; i < p.keyBlock.size(); ++i) p.keyBlock[i] = static_cast<uint8_t>(i);
    p.keyCrc = 0xCAFEBABE;
    p.openScope = 7;
    p.loginTime = 1700000000;
    p.seq = 0x11223344;
    p.servers[0] = {"127.0.0.1", 17001};
    p.servers[1] = {"127.0.0.1", 17011};
    p.servers[2] = {"127.0.0.1", 17021};
    p.servers[3] = {"127.0.0.1", 17031};
    return p;
}

TEST(HeartbeatPacket, FieldsAtTheirOffsets) {
    HeartbeatPacket p = Sample();
    uint8_t b[HeartbeatPacket::kSize];
    // The buffer starts out nonzero, so the zero checks below prove that Write clears gaps and
    // text tails itself.
    std::memset(b, 0xEE, sizeof(b));
    ASSERT_TRUE(p.Write(b));
    EXPECT_EQ(b[0], 9);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(b[i], 0);
    EXPECT_EQ(GetI64(b, 8), 1234567);
    EXPECT_EQ(GetText(b, 16, 16), "1.2.3.4");
    EXPECT_EQ(GetI32(b, 32), 1001);
    // An address slot takes 20 bytes, 16 of text and 4 of port, so slot 3 starts at 16 + 3 * 20 =
    // 76 and its port sits at 92.
    EXPECT_EQ(GetText(b, 76, 16), "13.14.15.16");
    EXPECT_EQ(GetI32(b, 92), 1004);
    // "在忙" in code page 936: d4 da c3 a6.
    EXPECT_EQ(testing::ToHex(b + 96, 5), "d4dac3a600");
    EXPECT_EQ(GetI32(b, 124), 2);
    EXPECT_EQ(testing::ToHex(b + 128, 5), "d0a1c3f700");
    EXPECT_EQ(b[144], 0);
    // Each key byte holds its own index, so 63 at offset 207 shows a 64-byte block running from
    // 144 up to the checksum at 208.
    EXPECT_EQ(b[207], 63);
    EXPECT_EQ(GetU64(b, 208), 0xCAFEBABEu);
    EXPECT_EQ(b[216], 7);
    EXPECT_EQ(GetI64(b, 224), 1700000000);
    EXPECT_EQ(GetU32(b, 232), 0x11223344u);
    EXPECT_EQ(GetText(b, 236, 16), "127.0.0.1");
    EXPECT_EQ(GetI32(b, 252), 17001);
    EXPECT_EQ(GetI32(b, 312), 17031);
    for (size_t i = 316; i < 320; ++i) EXPECT_EQ(b[i], 0);
    auto back = HeartbeatPacket::Read(b, sizeof(b));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
    EXPECT_FALSE(HeartbeatPacket::Read(b, sizeof(b) - 1));
}

TEST(HeartbeatPacket, StatusTextOfTwelveWideCharactersFits) {
    HeartbeatPacket p = Sample();
    p.statusText = "一二三四五六七八九十百千";
    uint8_t b[HeartbeatPacket::kSize];
    ASSERT_TRUE(p.Write(b));
    // Twelve characters of two bytes each take 24 bytes, and the terminating zero follows. The
    // field ends at 124, where the status begins, so 28 bytes of text would leave no room for that
    // zero.
    EXPECT_EQ(b[96 + 24], 0);
    p.statusText += "万万";  // 28 bytes: refused, never cut
    EXPECT_FALSE(p.Write(b));
}

TEST(HeartbeatPacket, EachInitTakesAFreshSequence) {
    HeartbeatPacket a = InitHeartbeat(), b = InitHeartbeat();
    EXPECT_NE(a.seq, b.seq);
    EXPECT_EQ(a.type, TYPE_TEMPLATE);
}

TEST(HsEnvelope, LayoutAndUnknownServer) {
    model::TestAddresses().g_strIPHS = "";
    model::TestAddresses().g_nPortHS = 0;
    HsEnvelope e = InitHsEnvelope();
    EXPECT_EQ(e.hsIp, "");
    EXPECT_EQ(e.hsPort, 0);

    model::TestAddresses().g_strIPHS = "10.0.0.9";
    model::TestAddresses().g_nPortHS = 17011;
    e = InitHsEnvelope();
    e.header.type = TYPE_HEARTBEATSERVER;
    e.header.senderId = "42";
    e.header.receiverId = "43";
    HeartbeatPacket p = Sample();
    ASSERT_TRUE(p.Write(e.inner.data()));
    uint8_t b[HsEnvelope::kSize];
    std::memset(b, 0xEE, sizeof(b));
    ASSERT_TRUE(e.Write(b));
    EXPECT_EQ(b[0], 26);
    EXPECT_EQ(GetText(b, 76, 16), "10.0.0.9");
    EXPECT_EQ(GetU16(b, 92), 17011);
    // The inner heartbeat starts at 94 and takes 320 bytes, so it ends at 413; the last two bytes
    // of the 416 are zero padding.
    EXPECT_EQ(b[94], 9);
    EXPECT_EQ(b[414], 0);
    EXPECT_EQ(b[415], 0);
    auto back = HsEnvelope::Read(b, sizeof(b));
    ASSERT_TRUE(back);
    EXPECT_EQ(*HeartbeatPacket::Read(back->inner.data(), back->inner.size()), p);
}

}  // namespace
}  // namespace net
