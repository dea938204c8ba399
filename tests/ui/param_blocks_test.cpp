#include "ui/param_blocks.h"

#include <gtest/gtest.h>

namespace {

TEST(ParamBlocks, DefaultsOfNewBlocks) {
    ui::UserMsgParams u;
    EXPECT_EQ(u.m_nKind, 126);
    EXPECT_EQ(u.m_anSessionKey[3], 0u);
    EXPECT_EQ(u.m_addr[7].m_szIP[0], 0);
    EXPECT_EQ(ui::InfoShowParams().m_bIsContact, 1);
    EXPECT_EQ(ui::NotifierFiredParams().m_nMsgType, '~');
    EXPECT_EQ(ui::OfflineMsgRecord().m_nType, '~');
}

TEST(ParamBlocks, ParseFourNumbersSetsTheKeyOnlyForExactlyFourNumbers) {
    struct Case {
        const char* text;
        bool set;
    } cases[] = {
        {"[1,2,3,4]", true}, {"[1,2,3]", false}, {"[1,2,3,4,5]", false}, {"not json", false},
        {"", false},         {"{\"a\":1}", false}, {"[1,2,\"x\",4]", false},
    };
    for (const Case& c : cases) {
        ui::UserMsgParams u;
        EXPECT_EQ(ui::ParseFourNumbers(u, c.text), c.set) << c.text;
        uint32_t want0 = c.set ? 1 : 0, want3 = c.set ? 4 : 0;
        EXPECT_EQ(u.m_anSessionKey[0], want0) << c.text;
        EXPECT_EQ(u.m_anSessionKey[3], want3) << c.text;
    }
    uint32_t key[4] = {9, 9, 9, 9};
    EXPECT_TRUE(ui::ParseFourNumbers(key, "[-1, 4294967295, 0, 2147483648]"));
    EXPECT_EQ(key[0], 0xFFFFFFFFu);
    EXPECT_EQ(key[1], 0xFFFFFFFFu);
    EXPECT_EQ(key[3], 0x80000000u);
}

TEST(ParamBlocks, FillUserMsgParamsPutsAddressesInTheirSlots) {
    ui::UserMsgParams u;
    ui::FillUserMsgParams(u, "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", 1, 2, 3, 4, "1.1.1.1", "2.2.2.2",
                          "3.3.3.3", "4.4.4.4", 11, 12, 13, 14, "[5,6,7,8]", 1);
    EXPECT_EQ(u.m_addr[ui::UserMsgParams::SEEN_PS].m_strIP, "1.1.1.1");
    EXPECT_EQ(u.m_addr[ui::UserMsgParams::SEEN_RS].m_nPort, 14);
    EXPECT_EQ(u.m_addr[ui::UserMsgParams::SERVER_PS].m_strIP, "10.0.0.1");
    EXPECT_EQ(u.m_addr[ui::UserMsgParams::SERVER_RS].m_nPort, 4);
    EXPECT_EQ(u.m_anSessionKey[2], 7u);
    EXPECT_EQ(u.m_nOnline, 1);
    EXPECT_EQ(u.m_nKind, 126);  // the caller's
}

TEST(StrangerPacket, ByteImageHasItsFieldsAtTheirOffsets) {
    ui::StrangerPacket p;
    p.m_n64Subject = 0x0102030405060708LL;
    p.m_szText[0] = 'w';
    p.m_szNickname[0] = 'n';
    p.m_szCrowdName[0] = 'c';
    p.m_szCrowdPortrait[4] = 'p';
    p.m_keyBlock[63] = 0xAB;
    p.m_n64KeyCrc = 0x11223344;
    p.m_n64OnlineSeconds = -2;
    p.m_bPaid = 1;
    auto b = p.ToBytes();
    ASSERT_EQ(b.size(), 392u);
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(b[8], 'w');
    EXPECT_EQ(b[264], 'n');
    EXPECT_EQ(b[280], 'c');
    EXPECT_EQ(b[300], 'p');
    EXPECT_EQ(b[364], 0xAB);
    EXPECT_EQ(b[365], 0);
    EXPECT_EQ(b[367], 0);
    EXPECT_EQ(b[368], 0x44);
    EXPECT_EQ(b[371], 0x11);
    EXPECT_EQ(b[375], 0);
    EXPECT_EQ(b[376], 0xFE);
    EXPECT_EQ(b[383], 0xFF);
    EXPECT_EQ(b[384], 1);
    EXPECT_EQ(b[391], 0);
    ui::StrangerPacket q;
    ASSERT_TRUE(ui::StrangerPacket::FromBytes(b.data(), b.size(), &q));
    EXPECT_EQ(q.ToBytes(), b);
    EXPECT_FALSE(ui::StrangerPacket::FromBytes(b.data(), 391, &q));
}

TEST(ParamBlocks, TextTooLongForItsFieldIsCutAtACharacterBoundary) {
    char field[16];
    // 7 two-byte characters and one ASCII letter: 15 bytes fit.
    std::string gbk = "a";
    for (int i = 0; i < 8; ++i) gbk += "\xD6\xD0";
    EXPECT_EQ(ui::CopyGbkCut(field, sizeof field, gbk), 15u);
    EXPECT_EQ(field[15], 0);
    // Starting with a two-byte character, the last one no longer fits whole.
    std::string two;
    for (int i = 0; i < 8; ++i) two += "\xD6\xD0";
    EXPECT_EQ(ui::CopyGbkCut(field, sizeof field, two), 14u);
    EXPECT_EQ(field[14], 0);
    EXPECT_EQ(ui::CopyGbkCut(field, sizeof field, "short"), 5u);
}

}  // namespace
