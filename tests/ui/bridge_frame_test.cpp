/*
 * Exercises the frame protocol over a local socket pair: what frame::Write sends on one end,
 * frame::Read must give back on the other as a type byte and a payload, or as a status when no
 * whole frame can be had. Split3, which cuts a payload into three parts, is checked on plain
 * strings.
 */
#include "platform/gtk/bridge_frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace frame = platform::gtk::frame;

struct Pair {
    int a = -1, b = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~Pair() {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
};

TEST(BridgeFrame, FramesOfAnySizeArriveWholeAndInOrder) {
    Pair p;
    std::string big(3 * 1024 * 1024, 'x');
    // A NUL inside the payload must not end it, so the length has to come from the frame's head.
    big[12345] = '\0';
    // Larger than the socket buffer: the writer blocks until the reader reads.
    std::thread writer([&] {
        EXPECT_TRUE(frame::Write(p.a, 'C', "1\0fnA\0[]"));
        EXPECT_TRUE(frame::Write(p.a, 'E', big));
        EXPECT_TRUE(frame::Write(p.a, 'R', ""));
    });
    char t;
    std::string s;
    ASSERT_EQ(frame::Read(p.b, &t, &s, 2000), frame::ReadStatus::Ok);
    EXPECT_EQ(t, 'C');
    ASSERT_EQ(frame::Read(p.b, &t, &s, 2000), frame::ReadStatus::Ok);
    EXPECT_EQ(t, 'E');
    EXPECT_EQ(s, big);
    ASSERT_EQ(frame::Read(p.b, &t, &s, 2000), frame::ReadStatus::Ok);
    EXPECT_EQ(t, 'R');
    EXPECT_EQ(s, "");
    writer.join();
}

TEST(BridgeFrame, EmptySocketTimesOutAndAClosedOneSaysSo) {
    Pair p;
    char t;
    std::string s;
    EXPECT_EQ(frame::Read(p.b, &t, &s, 0), frame::ReadStatus::TimedOut);
    EXPECT_EQ(frame::Read(p.b, &t, &s, 50), frame::ReadStatus::TimedOut);
    close(p.a);
    // Keeps ~Pair from closing the same descriptor number again.
    p.a = -1;
    EXPECT_EQ(frame::Read(p.b, &t, &s, 1000), frame::ReadStatus::Closed);
}

TEST(BridgeFrame, OversizedLengthIsRefusedWithoutReadingIt) {
    Pair p;
    // Four length bytes, then the type. All 0xFF is the largest length in either byte order.
    const unsigned char head[5] = {0xFF, 0xFF, 0xFF, 0xFF, 'C'};
    ASSERT_EQ(write(p.a, head, 5), 5);
    char t;
    std::string s;
    EXPECT_EQ(frame::Read(p.b, &t, &s, 1000), frame::ReadStatus::Bad);
    EXPECT_TRUE(s.empty());
}

TEST(BridgeFrame, Split3) {
    std::string_view a, b, c;
    std::string ok = std::string("12\0fnX\0", 7) + "[1,\"a\\u0000\"]";
    ASSERT_TRUE(frame::Split3(ok, &a, &b, &c));
    EXPECT_EQ(a, "12");
    EXPECT_EQ(b, "fnX");
    EXPECT_EQ(c, "[1,\"a\\u0000\"]");
    EXPECT_FALSE(frame::Split3(std::string_view("12\0fnX", 6), &a, &b, &c));
    EXPECT_FALSE(frame::Split3("", &a, &b, &c));
}

}  // namespace
