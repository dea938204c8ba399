// Received sound on its way to the speaker and captured sound on its way to
// the sender: late seconds play without a gap, a stall or a burst never
// leaves the call behind for good, and a source's backlog is not sent as a
// train of old seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "media/capture_cut.h"
#include "media/playout_queue.h"

namespace media {
namespace {

constexpr size_t kSecond = 88200;
constexpr int64_t kPieceMs = 20;
constexpr int64_t kJitterMs = PlayoutQueue::kJitterBytes * 10 / 882;

// One loud second whose every sample's low byte is `k + 1`, so the output
// tells which second plays when. `quiet`: the same mark at a level a person
// does not hear.
std::vector<uint8_t> Marked(int k, bool quiet = false) {
    std::vector<uint8_t> s(kSecond);
    for (size_t i = 0; i < s.size(); i += 2) {
        s[i] = static_cast<uint8_t>(k + 1);
        s[i + 1] = quiet ? 0 : 0x40;
    }
    return s;
}

struct Played {
    std::map<int, int64_t> start;  // second -> when its first sample played (ms)
    std::map<int, size_t> bytes;   // second -> bytes of it played
    uint64_t gap = 0, dropped = 0;
    // Silence played between two sounds, as heard (ms), and each stretch of
    // it: (when the sound came back, ms; its length, ms).
    int64_t silentMs = 0;
    std::vector<std::pair<int64_t, int64_t>> silences;
};

// A speaker taking a piece every 20 ms up to `untilMs`; second k arrives at
// arrivals[k] (ms), quiet while k is below `quietUntil`.
Played Play(const std::vector<int64_t>& arrivals, int64_t untilMs, size_t quietUntil = 0) {
    PlayoutQueue q;
    Played out;
    size_t next = 0;
    std::vector<uint8_t> piece(PlayoutQueue::kPieceBytes);
    uint64_t silence = 0;  // samples since the last sound
    for (int64_t t = 0; t <= untilMs; t += kPieceMs) {
        while (next < arrivals.size() && arrivals[next] <= t) {
            std::vector<uint8_t> s = Marked(static_cast<int>(next), next < quietUntil);
            q.Push(s.data(), s.size());
            ++next;
        }
        q.Take(piece.data(), piece.size());
        for (size_t i = 0; i < piece.size(); i += 2) {
            if (!piece[i]) {
                if (!out.start.empty()) ++silence;
                continue;
            }
            if (silence) {
                out.silentMs += static_cast<int64_t>(silence * 1000 / 44100);
                out.silences.emplace_back(t + static_cast<int64_t>(i * 10 / 882), silence * 1000 / 44100);
            }
            silence = 0;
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
        // Seconds from this one on play at most `lead` after they arrive,
        // and the cushion loud sound keeps for a source's block jitter.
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
            EXPECT_LE(p.start.at(static_cast<int>(k)) - c.arrivals[k], c.lead + kJitterMs + kPieceMs)
                << c.what << ": second " << k;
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

// When the far side's seconds arrive (ms) if its microphone hands its sound
// over in blocks of `blockMs` starting `phaseMs` in: a second leaves with the
// block that completes it, so up to a block late, in a pattern that repeats
// every few seconds. `pairFirst`: the first two seconds come together (a
// capture that began with sound already waiting).
std::vector<int64_t> BlockArrivals(double blockMs, double phaseMs, int seconds, bool pairFirst = false) {
    std::vector<int64_t> out;
    for (int k = 0; k < seconds; ++k) {
        const double done = 1000.0 * (k + 1);
        out.push_back(static_cast<int64_t>(phaseMs + std::ceil((done - phaseMs) / blockMs) * blockMs));
    }
    if (pairFirst) out[0] = out[1] - 5;
    return out;
}

TEST(Playout, SoundHandedOverInBlocksPlaysWithoutAGap) {
    // A pipe or network microphone: 2,048 samples at 22,050 Hz a block.
    constexpr double kBlockMs = 2048 * 1000.0 / 22050;
    struct Case {
        const char* what;
        std::vector<int64_t> arrivals;
        bool dropsAllowed;
    } cases[] = {
        {"the first second comes early in the blocks' pattern", BlockArrivals(kBlockMs, 10, 14), false},
        {"the first second comes midway", BlockArrivals(kBlockMs, 40, 14), false},
        {"the first second comes late in the pattern", BlockArrivals(kBlockMs, 85, 14), false},
        // The pair stands a second above the lead until it is cut back.
        {"a pair first, then blocks", BlockArrivals(kBlockMs, 10, 14, true), true},
        {"a pair first, then blocks, another phase", BlockArrivals(kBlockMs, 60, 14, true), true},
    };
    for (const Case& c : cases) {
        const Played p = Play(c.arrivals, c.arrivals.back() + 1500);
        EXPECT_EQ(p.silentMs, 0) << c.what << ": silence between seconds";
        EXPECT_EQ(p.gap, 0u) << c.what << ": silence the queue counted";
        if (!c.dropsAllowed) {
            EXPECT_EQ(p.dropped, 0u) << c.what;
        }
        // The last second plays in full, a lead and a block after it came.
        const int last = static_cast<int>(c.arrivals.size()) - 1;
        ASSERT_TRUE(p.start.count(last)) << c.what;
        EXPECT_EQ(p.bytes.at(last), kSecond) << c.what;
        EXPECT_LE(p.start.at(last) - c.arrivals.back(), PlayoutQueue::kLeadBytes * 10 / 882 + 100 + 2 * kPieceMs)
            << c.what;
    }
}

TEST(Playout, AQuietStretchGivesBackTheCushionASteadySourceDoesNotNeed) {
    // Seconds on time (jitter of a few ms): the quiet ones before the loud
    // one take back what the queue holds beyond its lead, so the loud one
    // is heard as soon as ever.
    std::vector<int64_t> arrivals;
    for (int k = 0; k < 12; ++k) arrivals.push_back(1000 + 1000 * k + (k % 3) * 4);
    const Played p = Play(arrivals, arrivals.back() + 1500, 11);
    ASSERT_TRUE(p.start.count(11));
    EXPECT_LE(p.start.at(11) - arrivals[11], PlayoutQueue::kLeadBytes * 10 / 882 + 2 * kPieceMs);
    EXPECT_EQ(p.bytes.at(11), kSecond);
    EXPECT_EQ(p.silentMs, 0);
}

TEST(Playout, AfterTheSenderStoodStillTheCushionIsWhatItsSoundNeeds) {
    // The queue has watched a source's seconds come for 10 s; then the
    // sender stands still 4 s and goes on. The first second after it plays
    // behind the jitter this source showed, not a cushion for any source,
    // and no gap follows.
    constexpr double kBlockMs = 2048 * 1000.0 / 22050;
    struct Case {
        const char* what;
        std::vector<int64_t> arrivals;
        size_t resumeAt;     // the first second after the stand-still
        int64_t jitterMs;    // the source's
    };
    std::vector<Case> cases;
    {
        Case c {"a sound card's 10 ms hand-overs", {}, 10, 10};
        for (int k = 0; k < 18; ++k) c.arrivals.push_back(1000 + 1000 * k + (k >= 10 ? 4000 : 0) + (k * 7) % 10);
        cases.push_back(c);
    }
    {
        Case c {"a pipe's blocks of 93 ms", BlockArrivals(kBlockMs, 30, 18), 10, 93};
        for (size_t k = 10; k < c.arrivals.size(); ++k) c.arrivals[k] += 4000;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        const Played p = Play(c.arrivals, c.arrivals.back() + 1500);
        const int k = static_cast<int>(c.resumeAt);
        ASSERT_TRUE(p.start.count(k)) << c.what;
        EXPECT_LE(p.start.at(k) - c.arrivals[c.resumeAt],
                  PlayoutQueue::kLeadBytes * 10 / 882 + c.jitterMs + 2 * kPieceMs)
            << c.what << ": the first second after the stand-still";
        for (const auto& [at, ms] : p.silences)
            EXPECT_LT(at, c.arrivals[c.resumeAt] + 300) << c.what << ": " << ms << " ms of silence before " << at;
    }
}

TEST(Playout, WhatTheSpeakerHeldWhenItStoodStillGoes) {
    // Second 0 plays 300 ms, then the speaker stands still 4 s; the seconds
    // sent meanwhile (1 to 4) come when it goes on, before it takes again
    // or after its first take.
    for (const bool burstFirst : {true, false}) {
        PlayoutQueue q;
        std::vector<uint8_t> piece(PlayoutQueue::kPieceBytes);
        const auto push = [&](int k) {
            const std::vector<uint8_t> s = Marked(k);
            q.Push(s.data(), s.size());
        };
        push(0);
        for (size_t t = 0; t < (PlayoutQueue::kLeadBytes + PlayoutQueue::kJitterBytes) / PlayoutQueue::kPieceBytes + 15; ++t)
            q.Take(piece.data(), piece.size());
        if (burstFirst)
            for (int k = 1; k <= 4; ++k) push(k);
        q.SpeakerStoodStill();
        if (!burstFirst) {
            q.Take(piece.data(), piece.size());
            EXPECT_EQ(piece[0], 0) << "second 0 played after the stand-still";
            for (int k = 1; k <= 4; ++k) push(k);
        }
        std::map<int, size_t> played;
        for (int t = 0; t < 150; ++t) {
            q.Take(piece.data(), piece.size());
            for (size_t i = 0; i < piece.size(); i += 2)
                if (piece[i]) played[piece[i] - 1] += 2;
        }
        EXPECT_EQ(played.count(0), 0u) << (burstFirst ? "burst first" : "stand-still first");
        EXPECT_EQ(played[4], kSecond) << (burstFirst ? "burst first" : "stand-still first");
    }
}

TEST(Playout, SoundStopsWithinASecondAndTheLeadOfTheLastArrival) {
    const Played p = Play({1000, 2000, 3000}, 8000);
    int64_t last = 0;
    for (const auto& [k, start] : p.start) last = std::max(last, start + static_cast<int64_t>(p.bytes.at(k) * 10 / 882));
    EXPECT_LE(last - 3000, 1000 + 60 + kJitterMs + kPieceMs);
}

// What a source hands over (bytes per hand-over at a time) to a capture
// built at time 0 and what goes to the sender: (time handed, first byte's
// place in the source's stream). `behind`, when given, gets for each second
// sent how far (bytes) its end lies behind the newest sound handed over at
// that time (the hand-overs of one instant all count).
std::vector<std::pair<int64_t, size_t>> Cut(const std::vector<std::pair<int64_t, size_t>>& handovers,
                                            std::vector<size_t>* behind = nullptr) {
    std::vector<std::pair<int64_t, size_t>> sent;
    int64_t now = 0;
    size_t fed = 0, fedByNow = 0;
    CaptureCut cut(kSecond, kSecond, 0, [&](const uint8_t* pcm, size_t len) {
        EXPECT_EQ(len, kSecond);
        // The stream is numbered by its frames: of each 4 bytes the first
        // three hold the frame's number.
        const size_t frame = static_cast<size_t>(pcm[0] | (pcm[1] << 8) | (pcm[2] << 16));
        sent.emplace_back(now, frame);
        if (behind) behind->push_back(fedByNow - (frame * 4 + len));
    });
    for (size_t h = 0; h < handovers.size(); ++h) {
        const auto [at, bytes] = handovers[h];
        if (h == 0 || at != now)
            for (size_t n = h; n < handovers.size() && handovers[n].first == at; ++n) fedByNow += handovers[n].second;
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

// A source's hand-overs: `bytes` every `everyMs` from `fromMs` to `toMs`.
void Steady(std::vector<std::pair<int64_t, size_t>>& out, int64_t fromMs, int64_t toMs, int64_t everyMs, size_t bytes) {
    for (int64_t t = fromMs; t <= toMs; t += everyMs) out.emplace_back(t, bytes);
}

TEST(CaptureCut, SoundFromBeforeTheCaptureOrAStandStillIsNotSent) {
    // A block of a pipe microphone (2,048 samples), and 220 samples (10 ms)
    // of a sound card.
    constexpr size_t kBlock = 8192, k10ms = 880;
    constexpr int64_t kBlockMs = 93;
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, size_t>> handovers;
        // Every second sent ends at most this far behind the newest sound.
        size_t maxBehind;
        // A second is sent within this long of `resumeMs` (the start, the
        // end of the stand-still).
        int64_t resumeMs, soundWithinMs;
    };
    std::vector<Case> cases;
    {
        // 3 s of sound waiting in the source's pipe when the capture starts.
        Case c {"sound waiting when the capture starts", {}, kBlock, 110, 1000};
        Steady(c.handovers, 110, 110, 1, 3 * kSecond);
        Steady(c.handovers, 110 + kBlockMs, 6000, kBlockMs, kBlock);
        cases.push_back(c);
    }
    for (auto [block, everyMs] : {std::pair {kBlock, kBlockMs}, std::pair {k10ms, int64_t {10}}}) {
        // The program stood still 4 s: the source kept its sound and hands
        // it over at once when the program goes on.
        Case c {block == kBlock ? "a stand-still, blocks of 93 ms" : "a stand-still, 10 ms hand-overs", {}, block,
                7100, 200};
        Steady(c.handovers, everyMs, 3100, everyMs, block);
        for (size_t left = 4 * kSecond; left; left -= std::min(left, block))
            c.handovers.emplace_back(7100, std::min(left, block));
        Steady(c.handovers, 7100 + everyMs, 11000, everyMs, block);
        cases.push_back(c);
    }
    {
        // A source of 2 s latency: 2 s every 2 s, each hand-over in pieces.
        Case c {"a source of 2 s latency", {}, kSecond, 2000, 100};
        for (int64_t t = 2000; t <= 10000; t += 2000)
            for (int n = 0; n < 20; ++n) c.handovers.emplace_back(t, 2 * kSecond / 20);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        std::vector<size_t> behind;
        const auto sent = Cut(c.handovers, &behind);
        ASSERT_FALSE(sent.empty()) << c.what;
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_LE(behind[i], c.maxBehind) << c.what << ": the second sent at " << sent[i].first << " ms ends "
                                              << behind[i] * 1000 / kSecond << " ms behind the newest sound";
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const auto& s) {
            return s.first >= c.resumeMs && s.first <= c.resumeMs + c.soundWithinMs;
        })) << c.what << ": nothing sent within " << c.soundWithinMs << " ms of " << c.resumeMs;
    }
}

}  // namespace
}  // namespace media
