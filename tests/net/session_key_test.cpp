#include "net/session_key.h"

#include <gtest/gtest.h>

#include <cstring>

#include "model/globals.h"
#include "util/crc32.h"

namespace net {
namespace {

TEST(KeyCrc, CoversCharacterCountBytesOfUtf16) {
    // "[1,2,3,4]": nine characters -> the first nine bytes of its UTF-16LE form.
    const uint8_t bytes[] = {'[', 0, '1', 0, ',', 0, '2', 0, ','};
    EXPECT_EQ(KeyCrc("[1,2,3,4]"), util::Crc32(sizeof(bytes), bytes));
    EXPECT_EQ(KeyCrc("[1,2,3,4]") >> 32, 0u);
    EXPECT_EQ(KeyCrc(""), 0u);
}

TEST(SessionKey, MadeInRangeAndFormatted) {
    MakeSessionKey();
    for (uint32_t w : g_nSessionKey) EXPECT_LE(w, 100000u);
    EXPECT_EQ(model::Session().g_strSessionKey, FormatKeyText(g_nSessionKey));
    uint32_t longest[4] = {100000, 100000, 100000, 100000};
    EXPECT_EQ(FormatKeyText(longest).size(), 29u);
}

TEST(KeyBlock, PeerRoundTripAndChecks) {
    // Me: the receiver. A peer enciphers its key text under my key.
    uint32_t mine[4] = {11, 22, 33, 44};
    std::memcpy(g_nSessionKey, mine, sizeof(mine));
    model::Session().g_strSessionKey = FormatKeyText(mine);
    KeyBlock block;
    uint64_t crc;
    MakeKeyBlock(mine, "[5,6,7,8]", block, crc);
    KeyBlock copy = block;
    std::string text = DecipherKeyBlock(copy);
    EXPECT_EQ(text, "[5,6,7,8]");
    EXPECT_TRUE(CheckKeyBlock(text, crc));

    struct Case { const char* text; uint64_t crc; bool ok; } cases[] = {
        {"[5,6,7,8]", crc, true},
        {"5,6,7,8]", crc, false},            // no "["
        {"[5,6,7,8", crc, false},            // no "]"
        {"[5,6,7]", crc, false},             // two commas
        {"[5,6,7,8,9]", crc, false},         // four commas
        {"[5,6,7,8]", crc | (1ull << 32), false},  // high half not 0
        {"[5,6,7,8]", crc ^ 1, false},
        {"", crc, false},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckKeyBlock(c.text, c.crc), c.ok) << c.text;

    // Enciphered under another key, the text comes out as garbage.
    uint32_t other[4] = {1, 2, 3, 4};
    MakeKeyBlock(other, "[5,6,7,8]", block, crc);
    EXPECT_NE(DecipherKeyBlock(block), "[5,6,7,8]");
}

TEST(KeyBlock, LongTextIsCutToTheBlock) {
    uint32_t key[4] = {1, 2, 3, 4};
    KeyBlock b = EncipherTextBlock(std::string(100, 'x'), key);
    std::memcpy(g_nSessionKey, key, sizeof(key));
    EXPECT_EQ(DecipherKeyBlock(b), std::string(64, 'x'));
}

}  // namespace
}  // namespace net
