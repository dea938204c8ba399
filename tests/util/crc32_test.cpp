/*
 * Holds Crc32 to outside references first: a published check value, stored vectors and zlib. The
 * text and file variants are then compared with Crc32 over the exact bytes they should cover, so
 * their tests rely on the plain ones.
 */
#include "util/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "test_support.h"

using namespace util;

TEST(Crc32, PublishedAndGoldenVectors) {
    EXPECT_EQ(Crc32(9, "123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32(0, "x"), 0u);
    const Json::Value v = util_test::LoadVectors();
    for (const auto& c : v["crc32"]) {
        const std::string s = c["ascii"].asString();
        EXPECT_EQ(Crc32(s.size(), s.data()), c["crc"].asUInt64()) << s;
    }
}

TEST(Crc32, EqualsZlibOverAllByteValues) {
    std::string bytes;
    // As 7 is odd, the pattern passes through all 256 byte values before it repeats; lengths from
    // 256 up therefore cover each of them.
    for (int i = 0; i < 3000; ++i)
        bytes += static_cast<char>((i * 7 + 3) & 0xFF);
    for (size_t n : {1u, 2u, 255u, 256u, 3000u}) {
        const uLong z = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
        const uint64_t ours = Crc32(n, bytes.data());
        EXPECT_EQ(ours, z) << n;
        EXPECT_EQ(ours >> 32, 0u);
    }
}

TEST(Crc32, TextCrcCoversFirstHalfOfUtf16Storage) {
    // "abcd": four characters -> the four bytes 61 00 62 00.
    const unsigned char firstHalf[] = {0x61, 0x00, 0x62, 0x00};
    EXPECT_EQ(TextCrc32("abcd"), Crc32(4, firstHalf));
    EXPECT_EQ(TextCrc32(""), 0u);
    const Json::Value v = util_test::LoadVectors();
    for (const auto& c : v["text_crc32"])
        EXPECT_EQ(TextCrc32(c["text"].asString()), c["crc"].asUInt64()) << c["text"].asString();
    // A typical session-key text.
    const std::string key = "[1,-2,3,4]";
    // The key has 10 characters, so 10 of its 20 UTF-16 bytes count: "[1,-2", each character
    // followed by a zero byte. Three-digit octal escapes keep the digit after them separate, and
    // the explicit length keeps the string from ending at the first zero.
    const std::string wide("[\0001\000,\000-\0002\000", 10);  // first 10 bytes of UTF-16LE
    EXPECT_EQ(TextCrc32(key), Crc32(10, wide.data()));
}

class FileCrc : public ::testing::Test {
protected:
    std::string Make(const char* name, size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
        const std::string path = m_dir.path() + "/" + name;
        util_test::WriteFile(path, bytes);
        // Holds the content of the latest file only, so the checks on one file must come before
        // the next Make.
        m_bytes = bytes;
        return path;
    }
    util_test::TempDir m_dir;
    std::string m_bytes;
};

TEST_F(FileCrc, HeadAndWholeLimits) {
    const std::string big = Make("big", 5000);
    EXPECT_EQ(GetFileHeadCRC32(big), Crc32(1024, m_bytes.data()));
    EXPECT_EQ(GetFileCRC32(big, false), Crc32(1024, m_bytes.data()));
    EXPECT_EQ(GetFileCRC32(big, true), Crc32(5000, m_bytes.data()));

    const std::string small = Make("small", 100);
    EXPECT_EQ(GetFileHeadCRC32(small), Crc32(100, m_bytes.data()));

    const std::string atLimit = Make("limit", 32768);
    EXPECT_EQ(GetFileCRC32(atLimit, true), Crc32(32768, m_bytes.data()));
    // Rules out that the file at the limit was refused, since a refusal also answers 0.
    EXPECT_NE(GetFileCRC32(atLimit, true), 0u);

    // One byte past 32768 the whole-file form gives 0, while the head form still reads its 1024
    // bytes.
    const std::string over = Make("over", 32769);
    EXPECT_EQ(GetFileCRC32(over, true), 0u);
    EXPECT_EQ(GetFileCRC32(over, false), Crc32(1024, m_bytes.data()));
}

// Zero is also the answer for a file over the limit, so a caller cannot tell these cases apart by
// the result.
TEST_F(FileCrc, MissingFileOrFolderGivesZero) {
    EXPECT_EQ(GetFileHeadCRC32(m_dir.path() + "/none"), 0u);
    EXPECT_EQ(GetFileCRC32(m_dir.path() + "/none", true), 0u);
    EXPECT_EQ(GetFileCRC32(m_dir.path(), true), 0u);
}
