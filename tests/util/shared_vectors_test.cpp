// The web service's cipher and digest vectors, written by the test service
// from its own reading of the formats, checked against our helpers: both sides
// are held to one set of bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "util/md5.h"
#include "util/xxtea.h"

namespace {

// A parse failure is thrown, so gtest fails the calling test instead of letting it loop over an
// empty root.
Json::Value LoadLoginExchange() {
    std::ifstream in(std::string(PALVO_SOURCE_DIR) + "/tests/vectors/login_exchange.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value root;
    if (!util::ParseJson(text, root)) throw std::runtime_error("login_exchange.json missing or broken");
    return root;
}

// The vectors write words as hex text. stoul throws on text with no leading hex digits, and the
// cast keeps the low 32 bits where unsigned long is wider.
uint32_t HexWord(const Json::Value& v) { return static_cast<uint32_t>(std::stoul(v.asString(), nullptr, 16)); }

// Two digits make a byte: "e4b8" gives 0xE4 0xB8. An odd last digit is dropped, and testing i + 1
// < size() avoids the wrap that size() - 1 would have on an empty string.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Key: the first 16 characters packed little-endian, zero-padded.
std::vector<uint32_t> TextKey(const std::string& key) {
    std::vector<uint32_t> k(4, 0);
    // "abcde" gives k[0] = 0x64636261 and k[1] = 0x65. Going through uint8_t first keeps a byte of
    // 0x80 or more from sign-extending over its neighbours.
    for (size_t i = 0; i < key.size() && i < 16; ++i) k[i / 4] |= uint32_t(uint8_t(key[i])) << (8 * (i % 4));
    return k;
}

TEST(SharedVectors, BareCipherWords) {
    const Json::Value v = LoadLoginExchange();
    // An absent or empty array would let the loop pass with nothing checked.
    ASSERT_GT(v["xxtea_words"].size(), 0u);
    for (const auto& c : v["xxtea_words"]) {
        std::vector<uint32_t> key, words, want;
        for (const auto& k : c["key_words"]) key.push_back(HexWord(k));
        for (const auto& w : c["plain_words"]) words.push_back(HexWord(w));
        for (const auto& w : c["cipher_words"]) want.push_back(HexWord(w));
        // The sign of the count picks the direction: positive enciphers in place, negative
        // deciphers. The plain words are overwritten here, so they are read from the JSON again
        // for the way back.
        util::XxteaCode(words.data(), static_cast<int32_t>(words.size()), key.data());
        EXPECT_EQ(words, want);
        util::XxteaCode(words.data(), -static_cast<int32_t>(words.size()), key.data());
        std::vector<uint32_t> plain;
        for (const auto& w : c["plain_words"]) plain.push_back(HexWord(w));
        EXPECT_EQ(words, plain);
    }
}

// The text form: UTF-8 bytes as zero-padded little-endian words plus a last
// word with the byte count.
TEST(SharedVectors, TextCipherBytes) {
    const Json::Value v = LoadLoginExchange();
    ASSERT_GT(v["xxtea_text"].size(), 0u);
    for (const auto& c : v["xxtea_text"]) {
        const std::string plain = FromHex(c["plain_utf8_hex"].asString());
        EXPECT_EQ(plain, c["plain"].asString());
        if (plain.empty()) {  // nothing to encipher: the text form is empty
            EXPECT_EQ(c["cipher_hex"].asString(), "");
            continue;
        }
        // Rounded up to whole words plus one for the length: 5 bytes take 2 + 1 = 3 words, a
        // buffer of 12 bytes, and 4 bytes take 2 words.
        const size_t words = (plain.size() + 3) / 4 + 1;
        std::string buf(words * 4, '\0');
        std::copy(plain.begin(), plain.end(), buf.begin());
        const uint32_t n = static_cast<uint32_t>(plain.size());
        // The byte count goes into the last four bytes, lowest first: 5 is stored as 05 00 00 00.
        for (int i = 0; i < 4; ++i) buf[buf.size() - 4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        const std::vector<uint32_t> key = TextKey(c["key"].asString());
        util::XxteaCodeBytes(reinterpret_cast<uint8_t*>(buf.data()), static_cast<int32_t>(words), key.data());
        EXPECT_EQ(util_test::Hex(buf), c["cipher_hex"].asString()) << c["plain"].asString();
    }
}

TEST(SharedVectors, Md5OfUtf8Bytes) {
    const Json::Value v = LoadLoginExchange();
    for (const auto& c : v["md5"]) EXPECT_EQ(util::Md5HexOfBytes(c["text"].asString()), c["hex"].asString());
    const Json::Value& login = v["login"];
    EXPECT_EQ(util::Md5HexOfBytes(login["password"].asString()), login["password_md5"].asString());
    // The login digest is a second MD5 over the hex text of the first, not over its 16 raw bytes,
    // so the letter case of that text matters.
    EXPECT_EQ(util::Md5HexOfBytes(login["password_md5"].asString()), login["digest"].asString());
}

}  // namespace
