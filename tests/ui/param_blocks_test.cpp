/*
 * Checks the parameter blocks at three points: the values a fresh block starts with, the reading
 * of a session key from JSON text, and the filling of a whole block in one call. Each test builds
 * its own blocks on the stack, so the tests can run in any order.
 */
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
        {"", false},         {"{\"a\":1}", false},
    };
    for (const Case& c : cases) {
        ui::UserMsgParams u;
        EXPECT_EQ(ui::ParseFourNumbers(u, c.text), c.set) << c.text;
        // A refused text must leave the key of the new block at zero, so words 0 and 3 stay 0; for
        // [1,2,3,4] they become 1 and 4.
        uint32_t want0 = c.set ? 1 : 0, want3 = c.set ? 4 : 0;
        EXPECT_EQ(u.m_anSessionKey[0], want0) << c.text;
        EXPECT_EQ(u.m_anSessionKey[3], want3) << c.text;
    }
    // Starting from nines makes an unwritten word show. Signed and unsigned spellings meet in the
    // same bits: -1 and 4294967295 both give 0xFFFFFFFF.
    uint32_t key[4] = {9, 9, 9, 9};
    EXPECT_TRUE(ui::ParseFourNumbers(key, "[-1, 4294967295, 0, 2147483648]"));
    EXPECT_EQ(key[0], 0xFFFFFFFFu);
    EXPECT_EQ(key[1], 0xFFFFFFFFu);
    EXPECT_EQ(key[3], 0x80000000u);
    // Every element of four is read as the JSON readers read an int.
    EXPECT_TRUE(ui::ParseFourNumbers(key, "[\"7\", \"x\", null, 5]"));
    EXPECT_EQ(key[0], 7u);
    EXPECT_EQ(key[1], 0u);
    EXPECT_EQ(key[2], 0u);
    EXPECT_EQ(key[3], 5u);
}

TEST(ParamBlocks, FillUserMsgParamsPutsAddressesInTheirSlots) {
    ui::UserMsgParams u;
    // The first four addresses pair with ports 1 to 4, the next four with 11 to 14; as they all
    // differ, a swapped slot shows.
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

}  // namespace
