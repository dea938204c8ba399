/*
 * Checks the MD5 code at two levels: the CMD5 object, fed in pieces and closed by FinalDigest, and
 * the one-call functions that return lower-case hex. Md5HexOfBytes digests the bytes as given,
 * while Md5Hex first turns the text into code page 936. The object tests depend on call order,
 * since FinalDigest needs an Update before it and leaves the object reset.
 */
#include "util/md5.h"

#include <gtest/gtest.h>
#include <stdexcept>

#include "test_support.h"

using namespace util;

TEST(Md5, Rfc1321Suite) {
    struct Case { const char* in; const char* hex; };
    const Case suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite) {
        // Both functions must agree here because ASCII text has the same bytes in code page 936.
        EXPECT_EQ(Md5HexOfBytes(c.in), c.hex) << c.in;
        EXPECT_EQ(Md5Hex(c.in), c.hex) << c.in;
    }
}

TEST(Md5, PiecewiseUpdatesMatchOneUpdate) {
    std::string data(1000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13);
    // Splits around the 56- and 64-byte boundaries of the padding.
    for (size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 999u}) {
        CMD5 md5;
        md5.Update(data.data(), split);
        md5.Update(data.data() + split, data.size() - split);
        uint8_t d[16];
        md5.FinalDigest(d);
        char hex[129];
        ByteToHex(d, hex);
        std::string lower(hex);
        // ByteToHex writes upper case and Md5HexOfBytes lower case, so one side is converted
        // before comparing.
        for (auto& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower, Md5HexOfBytes(data)) << split;
    }
}

TEST(Md5, ByteToHexIsUpperCaseAndTerminated) {
    uint8_t d[16];
    // Multiples of 17 run 0x00, 0x11 up to 0xFF, so each hex digit appears as a pair.
    for (int i = 0; i < 16; ++i)
        d[i] = static_cast<uint8_t>(i * 17);
    char out[129];
    // Without this fill, a zero already in the buffer could hide a missing terminator.
    std::memset(out, 'x', sizeof out);
    ByteToHex(d, out);
    EXPECT_STREQ(out, "00112233445566778899AABBCCDDEEFF");
}

TEST(Md5, FinalDigestWithoutDataThrowsAndDigestResets) {
    CMD5 md5;
    uint8_t d[16];
    EXPECT_THROW(md5.FinalDigest(d), std::runtime_error);
    md5.Update("", 0);  // an empty update on a fresh object counts as data
    EXPECT_NO_THROW(md5.FinalDigest(d));
    char hex[129];
    ByteToHex(d, hex);
    EXPECT_STREQ(hex, "D41D8CD98F00B204E9800998ECF8427E");  // the digest of no bytes
    EXPECT_THROW(md5.FinalDigest(d), std::runtime_error);  // FinalDigest resets
}

TEST(Md5Hex, DigestsCodePage936Bytes) {
    const Json::Value v = util_test::LoadVectors();
    for (const auto& c : v["md5hex"])
        EXPECT_EQ(Md5Hex(c["text"].asString()), c["hex"].asString()) << c["text"].asString();
    // The two characters take four bytes in code page 936 and six in UTF-8.
    EXPECT_NE(Md5Hex("中文"), Md5HexOfBytes("中文"));  // not the UTF-8 bytes
}

TEST(Md5Hex, TextsBeyondTheOldFieldAreDigestedWhole) {
    // The texts differ only in their last character, so any cut before it would make the digests
    // equal.
    const std::string a(300000, 'a');
    std::string b = a;
    b.back() = 'b';
    EXPECT_NE(Md5Hex(a), Md5Hex(b));
    EXPECT_EQ(Md5Hex(a), Md5HexOfBytes(a));
}
