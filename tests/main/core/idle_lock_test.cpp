// Idle threshold, idle status, the unlock digest, the auto-reply payload and
// the one-reply-per-sender rule.
#include <gtest/gtest.h>

#include "main/core/idle_lock.h"

namespace mainwnd {
namespace {

TEST(IdleLock, ThresholdByOption) {
    const struct {
        int32_t minutes;
        int64_t idleSeconds;
        bool passed;
    } cases[] = {
        {0, 900, false}, {0, 901, true}, {8, 8100, false}, {8, 8101, true},
        {9, 1000000, false},  // never
        {3, -5, false},       // activity stamped in the future
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdleThresholdPassed(c.minutes, 1000000 + c.idleSeconds, 1000000), c.passed)
            << c.minutes << " " << c.idleSeconds;
}

TEST(IdleLock, IdleStatusByOption) {
    EXPECT_EQ(IdleSwitchStatus(1), 1);
    EXPECT_EQ(IdleSwitchStatus(3), 3);
    EXPECT_EQ(IdleSwitchStatus(0), 2);
    EXPECT_EQ(IdleSwitchStatus(2), 2);
    EXPECT_EQ(IdleSwitchStatus(7), 2);
}

// The digests the login page stores: MD5 of the UTF-8 bytes, lower-case hex,
// twice (computed apart from our code).
TEST(IdleLock, UnlockTakesThePagesDigestForAsciiAndChinesePasswords) {
    const struct {
        const char* password;
        const char* pageDigest;
    } cases[] = {
        {"test123", "e08a7c49d96c2b475656cc8fe18cee8e"},
        {"密码123", "8e4224a9a7960c3f7327395e942bd484"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LockDigest(c.password), c.pageDigest);
        EXPECT_TRUE(LockPasswordMatches(c.password, c.pageDigest)) << c.password;
        std::string upper = c.pageDigest;
        for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(LockPasswordMatches(c.password, upper)) << c.password;
        EXPECT_FALSE(LockPasswordMatches(std::string(c.password) + "x", c.pageDigest));
        EXPECT_FALSE(LockPasswordMatches("", c.pageDigest));
    }
    // The code-page, upper-case form would lock the Chinese password out.
    EXPECT_FALSE(LockPasswordMatches("密码123", "13696F2855890C152271D6F0FF2F6058"));
    EXPECT_FALSE(LockPasswordMatches("test123", ""));
}

TEST(IdleLock, AutoReplyPayload) {
    const struct {
        std::string text;
        size_t textBytes;
        size_t payload;
    } cases[] = {
        {std::string(20, 'a'), 20, 64},
        {std::string(48, 'a'), 48, 64},
        {std::string(49, 'a'), 49, 65},
        {std::string(100, 'a'), 100, 116},
        {"我在开会", 8, 64},  // two bytes a character in code page 936
    };
    for (const auto& c : cases) {
        const auto p = BuildAutoReplyPayload(c.text);
        ASSERT_TRUE(p) << c.text;
        ASSERT_EQ(p->size(), c.payload) << c.text;
        EXPECT_EQ((*p)[0] | ((*p)[1] << 8) | ((*p)[2] << 16) | ((*p)[3] << 24), static_cast<int>(c.textBytes));
        for (int i = 4; i < 16; ++i) EXPECT_EQ((*p)[i], 0) << i;
        for (size_t i = 16 + c.textBytes; i < p->size(); ++i) EXPECT_EQ((*p)[i], 0) << i;
    }
    const auto zh = BuildAutoReplyPayload("我在开会");
    EXPECT_EQ(std::string(zh->begin() + 16, zh->begin() + 24), "\xCE\xD2\xD4\xDA\xBF\xAA\xBB\xE1");
    // Blank texts send nothing; a text past the historical buffer is refused, not cut.
    for (const char* blank : {"", "   ", " \t\r\n "}) EXPECT_FALSE(BuildAutoReplyPayload(blank)) << '"' << blank << '"';
    EXPECT_TRUE(BuildAutoReplyPayload(std::string(9600, 'a')));
    EXPECT_FALSE(BuildAutoReplyPayload(std::string(9601, 'a')));
}

TEST(IdleLock, OneAutoReplyPerSenderPerPeriod) {
    AutoReplyLimiter limiter;
    EXPECT_TRUE(limiter.ShouldReply(8888888));
    EXPECT_FALSE(limiter.ShouldReply(8888888));  // the other side's auto-reply is not answered
    EXPECT_TRUE(limiter.ShouldReply(123456));
    limiter.NewPeriod();
    EXPECT_TRUE(limiter.ShouldReply(8888888));
}

}  // namespace
}  // namespace mainwnd
