// Received sound on its way to the speaker and captured sound on its way to
// the sender: late seconds play without a gap, a stall or a burst never
// leaves the call behind for good, and a source's backlog is not sent as a
// train of old seconds.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "media/capture_cut.h"
#include "media/playout_queue.h"

namespace media {
namespace {

constexpr size_t kSecond = 88200;
constexpr int64_t kPieceMs = 20;

// One second whose every sample is `k + 1`, so the output tells which
// second plays when.
std::vector<uint8_t> Marked(int k) {
    std::vector<uint8_t> s(kSecond);
    for (size_t i = 0; i < s.size(); i += 2) s[i] = static_cast<uint8_t>(k + 1);
    return s;
}

struct Played {
    std::map<int, int64_t> start;  // second -> when its first sample played (ms)
    std::map<int, size_t> bytes;   // second -> bytes of it played
    uint64_t gap = 0, dropped = 0;
};

// A speaker taking a piece every 20 ms up to `untilMs`; second k arrives at
// arrivals[k] (ms).
Played Play(const std::vector<int64_t>& arrivals, int64_t untilMs) {
    PlayoutQueue q;
    Played out;
    size_t next = 0;
    std::vector<uint8_t> piece(PlayoutQueue::kPieceBytes);
    for (int64_t t = 0; t <= untilMs; t += kPieceMs) {
        while (next < arrivals.size() && arrivals[next] <= t) {
            std::vector<uint8_t> s = Marked(static_cast<int>(next));
            q.Push(s.data(), s.size());
            ++next;
        }
        q.Take(piece.data(), piece.size());
        for (size_t i = 0; i < piece.size(); i += 2) {
            if (!piece[i]) continue;
            const int k = piece[i] - 1;
            if (!out.start.count(k)) out.start[k] = t + static_cast<int64_t>(i * 10 / 882);
            out.bytes[k] += 2;
        }
    }
    out.gap = q.GapBytes();
    out.dropped = q.DroppedBytes();
    return out;
}

TEST(Playout, LateSecondsPlayWithinTheLeadAndAStallIsCaughtUp) {
    struct Case {
        const char* what;
        std::vector<int64_t> arrivals;
        // Seconds from this one on play at most `lead` after they arrive.
        int caughtUpFrom;
        int64_t lead;
        // Whole: no gap, nothing dropped; CaughtUp: some sound dropped;
        // Kept: nothing dropped (late ones leave gaps).
        enum { Whole, CaughtUp, Kept } sound;
    } cases[] = {
        {"on time", {1000, 2000, 3000, 4000, 5000, 6000, 7000}, 0, 60, Case::Whole},
        {"jitter of 40 ms either way", {1000, 2040, 2960, 4030, 4990, 6040, 6960, 8000}, 0, 140, Case::Whole},
        // Seconds 2..5 held up 4 s and delivered at once, then on time.
        {"a 4 s stall", {1000, 2000, 7000, 7000, 7000, 7000, 7000, 8000, 9000, 10000}, 6, 60, Case::CaughtUp},
        // A backlog of 10 s arriving together at the start.
        {"a backlog", {900, 900, 900, 900, 900, 900, 900, 900, 900, 900, 1000, 2000, 3000}, 11, 60, Case::CaughtUp},
        // A microphone of 2 s latency: its seconds come in pairs, the second
        // of each pair milliseconds after the first. Each is heard in full,
        // the later one a second behind.
        {"pairs every 2 s", {2000, 2004, 4000, 4006, 6000, 6003, 8000, 8005, 10000, 10004}, 0, 1000 + 60, Case::Whole},
        {"pairs with jitter", {2000, 2030, 4040, 4041, 5980, 6010, 8030, 8031, 9990, 9995}, 0, 1000 + 100, Case::Whole},
        // Four seconds held up 3 s come together and the rest on time: a
        // pair of them waits, but the next second to come finds the speaker
        // a second behind and is caught up.
        {"an even stall", {1000, 2000, 6000, 6000, 6000, 6000, 7000, 8000, 9000, 10000, 11000}, 6, 60, Case::CaughtUp},
        // Seconds 0.5 s late now and then: late, not behind, so nothing
        // goes (the jitter of a lossy path comes and goes).
        {"late seconds", {1000, 2500, 3000, 4500, 5000, 6000, 7000}, 0, 560, Case::Kept},
        // The second of each pair 0.4 s behind the first: late, not behind,
        // so all of it plays.
        {"a pair's second late", {2000, 2400, 4000, 4400, 6000, 6400, 8000, 8400}, 0, 1000 + 60, Case::Whole},
    };
    for (const Case& c : cases) {
        const Played p = Play(c.arrivals, c.arrivals.back() + 2000 + c.lead);
        for (size_t k = static_cast<size_t>(c.caughtUpFrom); k < c.arrivals.size(); ++k) {
            ASSERT_TRUE(p.start.count(static_cast<int>(k))) << c.what << ": second " << k << " never played";
            EXPECT_LE(p.start.at(static_cast<int>(k)) - c.arrivals[k], c.lead + kPieceMs) << c.what << ": second " << k;
            EXPECT_EQ(p.bytes.at(static_cast<int>(k)), kSecond) << c.what << ": second " << k << " cut";
        }
        if (c.sound == Case::Whole) {
            EXPECT_EQ(p.gap, 0u) << c.what;
        }
        if (c.sound == Case::CaughtUp) {
            EXPECT_GT(p.dropped, 0u) << c.what;
        } else {
            EXPECT_EQ(p.dropped, 0u) << c.what;
        }
    }
}

TEST(Playout, SoundStopsWithinASecondAndTheLeadOfTheLastArrival) {
    const Played p = Play({1000, 2000, 3000}, 8000);
    int64_t last = 0;
    for (const auto& [k, start] : p.start) last = std::max(last, start + static_cast<int64_t>(p.bytes.at(k) * 10 / 882));
    EXPECT_LE(last - 3000, 1000 + 60 + kPieceMs);
}

// What a source hands over (bytes per hand-over at a time) and what goes to
// the sender: (time handed, first byte's place in the source's stream).
std::vector<std::pair<int64_t, size_t>> Cut(const std::vector<std::pair<int64_t, size_t>>& handovers) {
    std::vector<std::pair<int64_t, size_t>> sent;
    int64_t now = 0;
    size_t fed = 0;
    CaptureCut cut(kSecond, kSecond, [&](const uint8_t* pcm, size_t len) {
        EXPECT_EQ(len, kSecond);
        // The stream is numbered by its frames: of each 4 bytes the first
        // three hold the frame's number.
        const size_t frame = static_cast<size_t>(pcm[0] | (pcm[1] << 8) | (pcm[2] << 16));
        sent.emplace_back(now, frame);
    });
    for (const auto& [at, bytes] : handovers) {
        now = at;
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i + 3 <= bytes; i += 4) {
            const size_t frame = (fed + i) / 4;
            data[i] = static_cast<uint8_t>(frame);
            data[i + 1] = static_cast<uint8_t>(frame >> 8);
            data[i + 2] = static_cast<uint8_t>(frame >> 16);
        }
        fed += bytes;
        cut.Push(data.data(), data.size(), at);
    }
    return sent;
}

TEST(CaptureCut, OnTimeSourcesKeepEverySecondAndABacklogSendsOnlyItsNewest) {
    constexpr size_t k10ms = kSecond / 100;
    // A source of short latency: 10 ms every 10 ms for 5 s.
    std::vector<std::pair<int64_t, size_t>> steady;
    for (int64_t t = 10; t <= 5000; t += 10) steady.emplace_back(t, k10ms);
    EXPECT_EQ(Cut(steady).size(), 5u);
    // A source of 2 s latency: 2 s every 2 s.
    std::vector<std::pair<int64_t, size_t>> blocks;
    for (int64_t t = 2000; t <= 10000; t += 2000) blocks.emplace_back(t, 2 * kSecond);
    const auto fromBlocks = Cut(blocks);
    ASSERT_EQ(fromBlocks.size(), 10u);
    for (size_t i = 0; i < fromBlocks.size(); ++i) EXPECT_EQ(fromBlocks[i].first, 2000 + 2000 * static_cast<int64_t>(i / 2));
    // A 10 s backlog at the start, then on time: after the first hand-over
    // the next second sent is the newest one, not the train behind it.
    std::vector<std::pair<int64_t, size_t>> backlog;
    for (int i = 0; i < 1000; ++i) backlog.emplace_back(10, k10ms);
    for (int64_t t = 20; t <= 3000; t += 10) backlog.emplace_back(t, k10ms);
    const auto fromBacklog = Cut(backlog);
    ASSERT_GE(fromBacklog.size(), 3u);
    EXPECT_LE(fromBacklog.size(), 6u);
    // Whatever went out at the start, by 1.1 s the sender has the sound of now.
    for (const auto& [at, frame] : fromBacklog)
        if (at >= 1100) {
            EXPECT_GE(frame * 4, 10 * kSecond + static_cast<size_t>(at - 10) * kSecond / 1000 - kSecond - 2 * k10ms) << at;
        }
}

}  // namespace
}  // namespace media
