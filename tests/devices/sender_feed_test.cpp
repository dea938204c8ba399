// The capture graphs into the media core: the generated camera and
// microphone go through the real senders, which send VP8 and Vorbis
// fragments to a participant.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "media/devices/sender_feed.h"
#include "media/media_wire.h"
#include "media_fixture.h"

using namespace media::devices;

namespace {

// Gives up after about 4 s (400 times 10 ms) and returns what has arrived, which may be fewer than
// count or nothing; the caller has to check.
std::vector<media::test::Sent> WaitForSent(media::test::FakeUdp& udp, size_t count) {
    for (int i = 0; i < 400; ++i) {
        {
            // The lock ends with this block, so the sending side can add datagrams during the
            // sleep.
            std::lock_guard lock(udp.m);
            if (udp.sent.size() >= count) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return udp.Take();
}

TEST(SenderFeed, CameraAndMicrophoneReachAParticipantAsFragments) {
    struct Case {
        const char* what;
        media::Medium medium;
        uint8_t kind;
    } cases[] = {{"video", media::Medium::Video, net::TYPE_VIDEO}, {"audio", media::Medium::Audio, net::TYPE_AUDIO}};
    for (const auto& c : cases) {
        // A fresh environment for each medium keeps video datagrams out of the audio case.
        media::test::Env env;
        ASSERT_TRUE(env.peers.Join(media::test::Participant(11, 1)));
        media::MediaSender sender(c.medium, env.Make(), 500);
        TestSourceFactory sources;
        // Declared after the sender and the sources, the graph is destroyed before them, also when
        // an ASSERT leaves the test early.
        MediaGraph graph;
        if (c.medium == media::Medium::Video) {
            ASSERT_TRUE(sender.InitVideo(640, 480, media::CaptureKind::I420));
            bool deviceOk = false;
            ASSERT_TRUE(BuildLocalVideoGraph(graph, sources, 0, false, VideoSenderFeed(sender), nullptr, deviceOk));
        } else {
            ASSERT_TRUE(BuildLocalAudioGraph(graph, sources, 0, AudioSenderFeed(sender)));
        }
        const auto sent = WaitForSent(env.udp, c.medium == media::Medium::Video ? 5 : 1);
        // The graph is taken down before the checks, while the sender it fed still exists; the
        // datagrams were already taken out.
        graph.TearDown();
        ASSERT_FALSE(sent.empty()) << c.what;
        EXPECT_EQ(media::test::Sent::Endpoint(sent[0].to), "10.1.0.1:5000") << c.what;
        auto h = media::MediaFragmentHeader::Read(sent[0].bytes.data(), sent[0].bytes.size());
        ASSERT_TRUE(h) << c.what;
        EXPECT_EQ(h->kind, c.kind) << c.what;
        EXPECT_GT(sender.FrameSeq(), 0) << c.what;
        if (c.medium == media::Medium::Audio) {
            // "OggS" opens every Ogg page, so finding it at bytes 104 to 107 shows that the first
            // audio datagram carries the start of a page.
            EXPECT_EQ(std::string(sent[0].bytes.begin() + 104, sent[0].bytes.begin() + 108), "OggS");
        }
    }
}

}  // namespace
