/*
 * Holds the word cipher to known answers in both directions, then holds the byte form to the word
 * form. The signed count carries the direction: n words are enciphered in place and -n undoes it.
 * Known answers come partly from a table here and partly from the shared JSON vectors, and run
 * through one loop.
 */
#include "util/xxtea.h"

#include <gtest/gtest.h>
#include <vector>

#include "test_support.h"

using namespace util;

namespace {

struct Vector {
    std::vector<uint32_t> key, plain, cipher;
};

std::vector<Vector> AllVectors() {
    // Published known answers (the TeaCrypt suite).
    std::vector<Vector> all = {
        {{0, 0, 0, 0}, {0, 0}, {0x053704AB, 0x575D8C80}},
        {{0, 0, 0, 0}, {0x01020304, 0x05060708}, {0xE6911910, 0x0C35DCDA}},
        {{0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF}, {0x01020304, 0x05060708}, {0x961D49FC, 0x61FF12D6}},
        {{0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF}, {0x01234567, 0x89ABCDEF}, {0x34354989, 0xDD7D1A7A}},
        {{0, 0, 0, 0}, {0, 0, 0}, {0x5E3CD3F0, 0xE109E3CE, 0x79D7C945}},
        {{0, 0, 0, 0}, {0x00010203, 0x04050607, 0x08090A0B}, {0x5A545AAC, 0x684EB2CB, 0x3E1B8AA0}},
    };
    // Golden 16- and 5-word blocks from the independent reference.
    const Json::Value v = util_test::LoadVectors();
    for (const auto& c : v["xxtea"]) {
        Vector x;
        // Key words may stand in the JSON as signed numbers, so they are read as 64-bit and
        // wrapped to 32: -1 becomes 0xFFFFFFFF. The plain and cipher words are read as unsigned.
        for (const auto& k : c["key"])
            x.key.push_back(static_cast<uint32_t>(k.asInt64()));
        for (const auto& w : c["plain"])
            x.plain.push_back(static_cast<uint32_t>(w.asUInt()));
        for (const auto& w : c["cipher"])
            x.cipher.push_back(static_cast<uint32_t>(w.asUInt()));
        all.push_back(x);
    }
    return all;
}

}  // namespace

TEST(Xxtea, KnownAnswersBothWays) {
    for (const auto& x : AllVectors()) {
        // A signed int, because the count is negated below to decipher.
        const int n = static_cast<int>(x.plain.size());
        std::vector<uint32_t> w = x.plain;
        XxteaCode(w.data(), n, x.key.data());
        EXPECT_EQ(w, x.cipher) << "n=" << n;
        // Deciphers the result of the call above, so a wrong encipherment fails both checks.
        XxteaCode(w.data(), -n, x.key.data());
        EXPECT_EQ(w, x.plain) << "n=" << n;
    }
}

TEST(Xxtea, ByteFormUsesLittleEndianWordsAndSignedKeys) {
    const int32_t key[4] = {-1, 123456789, INT32_MIN, 42};
    // The same 32 bits as the signed key, value by value: INT32_MIN is 0x80000000.
    const uint32_t ukey[4] = {0xFFFFFFFFu, 123456789u, 0x80000000u, 42u};
    uint8_t block[64];
    uint32_t words[16];
    for (int i = 0; i < 64; ++i)
        block[i] = static_cast<uint8_t>(i * 5 + 1);
    // The lowest byte comes first: bytes 1, 6, 11, 16 make 0x100B0601. The top byte is widened to
    // unsigned before the shift so that it cannot run into the sign bit of an int.
    for (int i = 0; i < 16; ++i)
        words[i] = block[4 * i] | (block[4 * i + 1] << 8) | (block[4 * i + 2] << 16) |
                   (static_cast<uint32_t>(block[4 * i + 3]) << 24);
    uint8_t original[64];
    std::memcpy(original, block, 64);

    XxteaCodeBytes(block, 16, key);
    XxteaCode(words, 16, ukey);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block[4 * i] | (block[4 * i + 1] << 8) | (block[4 * i + 2] << 16) |
                      (static_cast<uint32_t>(block[4 * i + 3]) << 24),
                  words[i]);
    // Without this, two forms that both left their input alone would pass the comparison above.
    EXPECT_NE(std::memcmp(block, original, 64), 0);
    XxteaCodeBytes(block, -16, key);
    EXPECT_EQ(std::memcmp(block, original, 64), 0);
}

// The cipher mixes neighbouring words and needs at least two. The buffer still has two, so a write
// to either would show.
TEST(Xxtea, CountsFromMinusOneToOneDoNothing) {
    const uint32_t key[4] = {1, 2, 3, 4};
    for (int n : {-1, 0, 1}) {
        uint32_t w[2] = {0x12345678, 0x9abcdef0};
        XxteaCode(w, n, key);
        EXPECT_EQ(w[0], 0x12345678u) << n;
        EXPECT_EQ(w[1], 0x9abcdef0u) << n;
    }
}
