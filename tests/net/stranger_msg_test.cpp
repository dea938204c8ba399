// Messages to users without a link over the simulated network, and the
// layout of their payload.
#include "net/stranger_msg.h"

#include <gtest/gtest.h>

#include <cstring>

#include "peer_roads_fixture.h"

namespace {

using namespace peerroads;
using simnet::Addr;

// Follows one message from request to arrival: the call must report Sent, the offline list must
// stay empty, and the packet is then taken apart field by field.
TEST_F(PeerRoads, ReachableStrangerGetsTheMessageWithMyKey) {
    simnet::SimNet net(rt, kSelf);
    net.AddPsServer(kPs);
    net.AddRelay(kHs);
    AddPeer(net, 3001);
    const int64_t start = m_time.ElapsedMs();
    EXPECT_EQ(net::SendMsgToStranger(rt, Request(3001)), net::StrangerOutcome::Sent);
    // Linked in phase 0: its five sends of 200 ms, then two pauses of
    // 1,000 ms, each with its link check, before the message goes.
    const int64_t took = m_time.ElapsedMs() - start;
    EXPECT_GE(took, 3000);
    // Five sends of 200 ms and two pauses of 1,000 ms make 3,000 ms. One more send of 200 ms would
    // bring it to 3,200 and break this strict bound.
    EXPECT_LT(took, 3200);
    ASSERT_TRUE(WaitMessages(1));
    EXPECT_TRUE(m_offline.empty());
    EXPECT_TRUE(net.SizesTo(kPs).empty());  // linked in phase 0
    const model::MessageRecord& m = m_messages[0];
    EXPECT_EQ(m.m_byType, net::TYPE_APPLYTOADDCONTACT);
    // The record's payload area is larger than the packet, so the packet's exact size of 392 is
    // passed rather than the size of the area.
    auto p = net::StrangerMsgPacket::Read(m.m_abyPayload.data(), 392);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text, "你好, may I add you?");
    EXPECT_EQ(p->nickname, "我");
    EXPECT_EQ(p->onlineSeconds, 3600);
    // The target's key here is mine, so the block reads back as my key text.
    std::string text = net::DecipherKeyBlock(p->keyBlock);
    EXPECT_EQ(text, model::Session().g_strSessionKey);
    EXPECT_TRUE(net::CheckKeyBlock(text, p->keyCrc));
}

// With the direct address blackholed the call still has to report Sent, and the packet sizes
// counted at the relays show which road was taken.
TEST_F(PeerRoads, StrangerBehindHsOnlyIsReachedThroughTheRelays) {
    simnet::SimNet net(rt, kSelf);
    net.AddPsServer(kPs);
    net.AddRelay(kHs);
    net.AddRelay(kMs);
    AddPeer(net, 3002);
    net.Blackhole(Addr("127.0.2.1", 4000));
    EXPECT_EQ(net::SendMsgToStranger(rt, Request(3002)), net::StrangerOutcome::Sent);
    ASSERT_TRUE(WaitMessages(1));
    EXPECT_EQ(net.SizesTo(kHs).size() >= 5, true);
    for (size_t n : net.SizesTo(kMs)) EXPECT_TRUE(n == 1428 || n == 172) << n;
}

TEST_F(PeerRoads, UndeliverableMessagesTakeTheOfflineRoad) {
    // An offline target ends the call before a single packet leaves. An online one that the
    // simulated network does not hold costs packets first and then yields NoLink.
    struct Case { const char* name; bool online; net::StrangerOutcome outcome; bool anySent; } cases[] = {
        {"offline target", false, net::StrangerOutcome::Offline, false},
        {"no link found", true, net::StrangerOutcome::NoLink, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's list outlives a loop pass, so it is emptied here; otherwise the second
        // case would find two entries.
        m_offline.clear();
        simnet::SimNet net(rt, kSelf);
        net::StrangerRequest r = Request(3003, net::TYPE_GIFTSNOTIFY);
        r.targetOnline = c.online;
        EXPECT_EQ(net::SendMsgToStranger(rt, r), c.outcome);
        ASSERT_EQ(m_offline.size(), 1u);
        EXPECT_EQ(m_offline[0].text, r.text);
        EXPECT_EQ(m_offline[0].type, net::TYPE_GIFTSNOTIFY);
        EXPECT_EQ(net.Sent() > 0, c.anySent);
    }
}

// Pins the packet byte by byte: numbers go low byte first, and texts are ended by a zero. The key
// block's last byte, index 63, sits at 364, so the block starts at 301, right after the portrait's
// four characters and terminator at 296 to 300.
TEST(StrangerMsgPacket, ByteImageHasItsFieldsAtTheirOffsets) {
    net::StrangerMsgPacket p;
    p.subjectId = 0x0102030405060708LL;
    p.text = "w";
    p.nickname = "n";
    p.crowdName = "c";
    p.crowdPortrait = "1234";
    p.keyBlock[63] = 0xAB;
    p.keyCrc = 0x11223344;
    // A negative value shows that the field is sign-extended over eight bytes: FE at 376 and still
    // FF at 383.
    p.onlineSeconds = -2;
    p.paid = 1;
    uint8_t b[392];
    // The filler makes gaps visible. A byte that Write left alone would read 0x5A, so the zeros
    // expected at 365, 367 and 375 prove that padding is written too.
    std::memset(b, 0x5A, sizeof b);
    p.Write(b);
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(b[8], 'w');
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(b[264], 'n');
    EXPECT_EQ(b[280], 'c');
    EXPECT_EQ(b[296], '1');
    EXPECT_EQ(b[300], 0);
    EXPECT_EQ(b[364], 0xAB);
    EXPECT_EQ(b[365], 0);
    EXPECT_EQ(b[367], 0);
    EXPECT_EQ(b[368], 0x44);
    EXPECT_EQ(b[371], 0x11);
    EXPECT_EQ(b[375], 0);
    EXPECT_EQ(b[376], 0xFE);
    EXPECT_EQ(b[383], 0xFF);
    EXPECT_EQ(b[384], 1);
    EXPECT_EQ(b[388], 0);
    EXPECT_EQ(b[391], 0);
    auto back = net::StrangerMsgPacket::Read(b, sizeof b);
    ASSERT_TRUE(back);
    uint8_t again[392];
    back->Write(again);
    EXPECT_EQ(std::memcmp(again, b, sizeof b), 0);
    EXPECT_FALSE(net::StrangerMsgPacket::Read(b, 391));
}

// The text area runs from 8 to 263, which is 256 bytes or 128 two-byte units, one of them the
// terminator. The 16 bytes of the crowd name leave seven characters in the same way, and the five
// portrait bytes leave four.
TEST(StrangerMsgPacket, LongTextsAreCutAtACharacterBoundary) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "中";
    net::StrangerMsgPacket p;
    p.text = text;
    p.crowdName = "一二三四五六七八九";
    p.crowdPortrait = "12345";
    uint8_t b[392];
    p.Write(b);
    auto back = net::StrangerMsgPacket::Read(b, sizeof(b));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text.size(), 127u * 3);  // 127 two-byte characters and the terminator
    EXPECT_EQ(text.compare(0, back->text.size(), back->text), 0);
    EXPECT_EQ(back->crowdName, "一二三四五六七");
    EXPECT_EQ(back->crowdPortrait, "1234");
}

}  // namespace
