// The media datagrams against the bytes the test service's independent
// writer produced, and the checks that keep hostile header values out.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>

#include "media/frame_slot.h"
#include "media/media_wire.h"
#include "util/peer_addr.h"

namespace media {
namespace {

// PALVO_SOURCE_DIR must be a string literal, because the path is joined to it at compile time.
Json::Value Vectors() {
    std::ifstream in(PALVO_SOURCE_DIR "/tests/vectors/media_fragments.json");
    Json::Value v;
    in >> v;
    return v;
}

// Takes two digits at a time, so "0a1f" gives 0x0A, 0x1F; an odd last digit is dropped. An absent
// JSON member reads as an empty string and gives no bytes, so comparing it with written bytes
// fails.
std::vector<uint8_t> Hex(const std::string& h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The last fragment of a 3,400-byte frame: 1,200 + 1,200 + 1,000, hence index 2 and length 1000.
// Both the direct and the relayed test compare it with stored bytes, so a value changed here must
// change in the vectors too.
MediaFragmentHeader VideoHeader() {
    MediaFragmentHeader h;
    h.kind = net::TYPE_VIDEO;
    h.senderId = 123456;
    h.seq = 7;
    h.flag = 1;
    h.count = 3;
    h.index = 2;
    h.length = 1000;
    h.total = 3400;
    WriteSourceAddress(h.source, util::SockAddrFromText("127.0.0.1", 47124));
    h.viaRelay = 1;
    h.rsIp = "127.0.0.1";
    h.rsPort = 17031;
    h.ipSeenByRs = "10.0.0.5";
    h.portSeenByRs = 40000;
    return h;
}

TEST(MediaWire, HeadersAndAckMatchTheServiceBytesAndReadBack) {
    Json::Value v = Vectors();
    ASSERT_TRUE(v.isObject());
    uint8_t out[MediaFragmentHeader::kSize];
    MediaFragmentHeader video = VideoHeader();
    ASSERT_TRUE(video.Write(out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof(out)), Hex(v["video_header"]["hex"].asString()));
    EXPECT_EQ(MediaFragmentHeader::Read(out, sizeof(out)), video);
    // A buffer one byte short of the header must give no header at all, not a partly filled one.
    EXPECT_EQ(MediaFragmentHeader::Read(out, sizeof(out) - 1), std::nullopt);

    // Index, source and relay fields stay as constructed, so this vector also pins what the
    // defaults look like on the wire.
    MediaFragmentHeader audio;
    audio.kind = net::TYPE_AUDIO;
    audio.senderId = 7654321;
    audio.seq = 12;
    audio.flag = 1;
    audio.count = 1;
    audio.length = audio.total = 900;
    ASSERT_TRUE(audio.Write(out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof(out)), Hex(v["audio_header"]["hex"].asString()));

    uint8_t ack[MediaAck::kSize];
    MediaAck a {net::TYPE_VIDEOREPORT, 7654321, 8};
    a.Write(ack);
    EXPECT_EQ(std::vector<uint8_t>(ack, ack + sizeof(ack)), Hex(v["video_ack"]["hex"].asString()));
    EXPECT_EQ(MediaAck::Read(ack, sizeof(ack)), a);
    // 23 is the type of a video fragment: its bytes must not pass as an ack even when the length
    // is right.
    ack[0] = 23;
    EXPECT_EQ(MediaAck::Read(ack, sizeof(ack)), std::nullopt);

    auto src = ReadSourceAddress(video.source);
    ASSERT_TRUE(src);
    EXPECT_EQ(ntohs(src->sin_port), 47124);
    EXPECT_EQ(ntohl(src->sin_addr.s_addr), 0x7F000001u);
}

TEST(MediaWire, RelayedFormsMatchTheServiceBytes) {
    Json::Value v = Vectors();
    std::vector<uint8_t> payload = Hex(v["relayed_fragment_rs"]["payload_hex"].asString());
    struct Case {
        const char* name;
        uint8_t type;
        RelayTarget target;
    } cases[] = {
        {"relayed_fragment_rs", net::TYPE_RELAYSERVER, {"123456", 7654321, "127.0.0.1", 47125, "127.0.0.1", 47124}},
        {"relayed_fragment_router", net::TYPE_RELAYUSER, {"123456", 7654321, "10.0.0.9", 41000, "10.0.0.5", 40001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With the 0xEE filler, a header byte that the writers skip shows up as a mismatch; a zero
        // filler could hide it.
        std::vector<uint8_t> out(kRelayedFragmentSize, 0xEE);
        ASSERT_TRUE(WriteRelayEnvelope(out.data(), c.type, c.target));
        ASSERT_TRUE(VideoHeader().Write(out.data() + net::RelayHeader::kSize));
        // The payload starts at 180: 76 bytes of envelope, then 104 of fragment header. Zeroing
        // first leaves zeros, not filler, behind a shorter payload.
        std::fill(out.begin() + 180, out.end(), 0);
        std::copy(payload.begin(), payload.end(), out.begin() + 180);
        EXPECT_EQ(out, Hex(v[c.name]["hex"].asString()));
    }
    std::vector<uint8_t> ack(kRelayedAckSize);
    ASSERT_TRUE(WriteRelayEnvelope(ack.data(), net::TYPE_RELAYSERVER,
                                   {"123456", 7654321, "127.0.0.1", 47125, "127.0.0.1", 47124}));
    MediaAck {net::TYPE_VIDEOREPORT, 7654321, 8}.Write(ack.data() + net::RelayHeader::kSize);
    EXPECT_EQ(ack, Hex(v["relayed_ack_rs"]["hex"].asString()));
}

TEST(MediaWire, FragmentCountsAndPlacedFragments) {
    struct {
        int32_t total, count, lastLen;
    } cases[] = {{1, 1, 1}, {1200, 1, 1200}, {1201, 2, 1}, {2400, 2, 1200}, {60000, 50, 1200}};
    auto slot = std::make_unique<MediaSendSlot>();
    for (auto c : cases) {
        SCOPED_TRACE(c.total);
        // The total must be in the slot before the template is filled: the count is derived from
        // it, rounded up (1,201 bytes give 2 fragments), while the flag follows from the sequence
        // number.
        slot->m_nTotal = c.total;
        FillMediaHeaderTemplate(*slot, net::TYPE_AUDIO, 8, 1001);
        EXPECT_EQ(slot->m_nCount, c.count);
        EXPECT_EQ(slot->m_bFlag, 1);  // 8 is a multiple of 4
        int32_t len = 0;
        // len receives the payload size without the header, which is why the header size is added
        // for FragmentFits below.
        uint8_t* d = PlaceFragmentHeader(*slot, c.count - 1, len);
        EXPECT_EQ(len, c.lastLen);
        auto h = MediaFragmentHeader::Read(d, MediaFragmentHeader::kSize);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->index, c.count - 1);
        EXPECT_EQ(h->length, c.lastLen);
        EXPECT_EQ(h->total, c.total);
        EXPECT_EQ(h->senderId, 1001u);
        EXPECT_TRUE(FragmentFits(*h, MediaFragmentHeader::kSize + static_cast<size_t>(len)));
    }
    slot->m_nTotal = 10;
    FillMediaHeaderTemplate(*slot, net::TYPE_AUDIO, 9, 1001);
    EXPECT_EQ(slot->m_bFlag, 0);
}

TEST(MediaWire, HeaderValuesThatDoNotFitAreRefused) {
    // `received` includes the 104-byte header. More may arrive than `length` says, but not less
    // (100 + 104 = 204 against 203), and index x 1,200 + length must stay within the total (1,200
    // + 1,200 = 2,400 against 1,300).
    struct Case {
        const char* name;
        int32_t count, index, length, total;
        size_t received;
        bool fits;
    } cases[] = {
        {"one whole fragment", 1, 0, 1200, 1200, 1304, true},
        {"last short fragment", 2, 1, 1, 1201, 105, true},
        {"relayed copy carries the full area", 2, 1, 1, 1201, 1304, true},
        {"count 0", 0, 0, 10, 10, 114, false},
        {"count 51", 51, 0, 10, 10, 114, false},
        {"negative index", 2, -1, 10, 1210, 114, false},
        {"index not below count", 2, 2, 10, 1210, 114, false},
        {"length above 1,200", 2, 0, 1201, 2400, 1305, false},
        {"negative length", 1, 0, -1, 10, 114, false},
        {"total above 60,000", 50, 0, 1200, 60001, 1304, false},
        {"total above count x 1,200", 1, 0, 1200, 1201, 1304, false},
        {"total 0", 1, 0, 0, 0, 104, false},
        {"length beyond what arrived", 1, 0, 100, 100, 203, false},
        {"fragment beyond the total", 2, 1, 1200, 1300, 1304, false},
    };
    for (const Case& c : cases) {
        MediaFragmentHeader h;
        h.kind = net::TYPE_VIDEO;
        h.count = c.count;
        h.index = c.index;
        h.length = c.length;
        h.total = c.total;
        EXPECT_EQ(FragmentFits(h, c.received), c.fits) << c.name;
    }
}

}  // namespace
}  // namespace media
