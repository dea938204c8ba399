/*
 * Holds the wire formats to known bytes. Most tests take hex and expected fields from shared JSON
 * vectors through LoadVectors, parse the bytes, compare the fields and write them back, so reading
 * and writing are checked against the same outside data and not only against each other. The rest
 * use literal bytes, lists of type numbers or counters set in place. Output buffers are often
 * filled with a nonzero pattern first, so that a byte the writer skips shows up in the comparison.
 */
#include "net/engine.h"
#include "net/wire.h"

#include <gtest/gtest.h>

#include "model/globals.h"
#include "net_fixture.h"
#include "tests/support/test_lists.h"

namespace net {
namespace {

using testing::FromHex;
using testing::LoadVectors;
using testing::ToHex;

TEST(RelayHeader, SharedVectorsReadAndWriteByteForByte) {
    Json::Value v = LoadVectors("relay_forward.json");
    ASSERT_TRUE(v["cases"].isArray());
    for (const Json::Value& c : v["cases"]) {
        SCOPED_TRACE(c["name"].asString());
        std::vector<uint8_t> in = FromHex(c["in_hex"].asString());
        auto h = RelayHeader::Read(in.data(), in.size());
        // Ends the test here if the parse fails, since the checks below dereference h.
        ASSERT_TRUE(h);
        const Json::Value& e = c["header"];
        EXPECT_EQ(h->type, e["type"].asUInt());
        EXPECT_EQ(h->senderId, e["sender_id"].asString());
        EXPECT_EQ(h->receiverId, e["receiver_id"].asString());
        EXPECT_EQ(h->receiverIp, e["receiver_ip"].asString());
        EXPECT_EQ(h->receiverPort, e["receiver_port"].asUInt());
        EXPECT_EQ(h->senderIp, e["sender_ip"].asString());
        EXPECT_EQ(h->senderPort, e["sender_port"].asUInt());
        EXPECT_EQ(h->extra, e["extra"].asUInt());
        uint8_t out[RelayHeader::kSize];
        ASSERT_TRUE(h->Write(out));
        // The input may be longer than the header, so only its first kSize bytes are compared with
        // what Write produced.
        EXPECT_EQ(ToHex(out, sizeof(out)), ToHex(in.data(), RelayHeader::kSize));
    }
}

TEST(RelayHeader, BuildMatchesVectorAndKeepsTypeByte) {
    // The public-address test request as the start-up builds it.
    Json::Value c = LoadVectors("relay_forward.json")["cases"][4];
    // The case is picked by position, so its name is checked first: a reordered vector file stops
    // the test here.
    ASSERT_EQ(c["name"].asString(), "ps_public_address_test");
    const Json::Value& e = c["header"];
    uint8_t h[RelayHeader::kSize];
    // The filler makes any byte that neither ClearRelayHeader nor BuildRelayHeader sets differ
    // from the vector.
    std::memset(h, 0xAA, sizeof(h));
    ClearRelayHeader(h);
    ASSERT_TRUE(BuildRelayHeader(h, "", 0, e["receiver_ip"].asString(), e["receiver_port"].asInt(),
                                 e["sender_ip"].asString(), e["sender_port"].asInt(), e["extra"].asUInt()));
    EXPECT_EQ(h[0], TYPE_RELAYSERVER);  // Clear + Build without a type: 28
    h[0] = TYPE_PUBLICADDRESSTEST;
    EXPECT_EQ(ToHex(h, sizeof(h)), c["in_hex"].asString());
}

TEST(RelayHeader, AddressTextsFitOnlyWithTheirTerminator) {
    uint8_t field[16];
    // 15 characters and the terminating zero fill the 16 bytes exactly.
    EXPECT_EQ(WideToGbk16(field, "192.168.100.200"), 15);
    EXPECT_EQ(field[15], 0);
    std::memset(field, 0x55, sizeof(field));
    // 16 characters leave no room for the terminator: the result is -1, and the field is zeroed,
    // not left with a cut address.
    EXPECT_EQ(WideToGbk16(field, "192.168.100.2000"), -1);
    for (uint8_t b : field) EXPECT_EQ(b, 0);
    uint8_t h[RelayHeader::kSize] = {};
    EXPECT_FALSE(BuildRelayHeader(h, "1", 2, "1234567890123456", 1, "1.2.3.4", 2, 0));
}

TEST(RelayHeader, ShortDatagramIsRefused) {
    uint8_t h[RelayHeader::kSize] = {};
    EXPECT_FALSE(RelayHeader::Read(h, RelayHeader::kSize - 1));
}

TEST(AddressProbe, SharedVectorsBothDirections) {
    Json::Value v = LoadVectors("probe_reply.json");
    uint8_t k = static_cast<uint8_t>(v["probe_address_offset"].asUInt());
    for (const Json::Value& c : v["cases"]) {
        SCOPED_TRACE(c["name"].asString());
        uint8_t req[AddressProbe::kSize];
        AddressProbe{c["seq"].asUInt()}.Write(req);
        EXPECT_EQ(ToHex(req, sizeof(req)), c["request_hex"].asString());

        std::vector<uint8_t> reply = FromHex(c["reply_hex"].asString());
        // Read and Write both take k, the shared address offset; with another value the address
        // would not match the vector.
        auto r = AddressProbeReply::Read(reply.data(), reply.size(), k);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ip, c["source_ip"].asString());
        EXPECT_EQ(r->port, c["source_port"].asUInt());
        EXPECT_EQ(r->serverPort, c["server_port"].asUInt());
        EXPECT_EQ(r->seq, c["seq"].asUInt());
        uint8_t out[AddressProbeReply::kSize];
        ASSERT_TRUE(r->Write(out, k));
        EXPECT_EQ(ToHex(out, sizeof(out)), c["reply_hex"].asString());
        EXPECT_FALSE(AddressProbeReply::Read(reply.data(), reply.size() - 1, k));
    }
}

TEST(LinkDetectReply, LayoutAndPadding) {
    uint8_t out[LinkDetectReply::kSize];
    std::memset(out, 0xEE, sizeof(out));
    LinkDetectReply{TYPE_LINKDETECTDIRECTLYREPLY, 0x0102030405060708, 0xA1B2C3D4}.Write(out);
    // Little-endian layout of 24 bytes: the type 9e, seven zeros, the 8-byte value, the 4-byte
    // value, four zeros. The zeros must be written, as the buffer held 0xEE.
    EXPECT_EQ(ToHex(out, sizeof(out)), "9e000000000000000807060504030201d4c3b2a100000000");
}

TEST(PacketTypes, MessageDataAndAcks) {
    for (int t : {2, 5, 6, 7, 8, 12, 20, 25, 29, 33, 41, 46}) {
        EXPECT_TRUE(IsMessageDataType(t)) << t;
        // An acknowledgement is its data type plus 128, so 2 pairs with 130 and 46 with 174.
        EXPECT_TRUE(IsMessageAckType(t + 128)) << t;
    }
    for (int t : {0, 1, 3, 4, 9, 10, 11, 21, 22, 23, 24, 26, 27, 28, 30, 31, 32, 42, 43, 44, 45, 47, 126})
        EXPECT_FALSE(IsMessageDataType(t)) << t;
    // The upper half alone does not make an acknowledgement: 131 is 3 + 128, and 3 carries no
    // message data.
    for (int t : {128, 131, 132, 151, 152, 158, 159, 172, 255}) EXPECT_FALSE(IsMessageAckType(t)) << t;
}

TEST(NewMsgId, BasePlusCounter) {
    // Both parts are global state, so the test sets them itself. The counter is used before it
    // moves on: 1000 + 5, then 1000 + 6.
    model::Session().g_nSeqBase = 1000;
    model::TestLists().g_nSeqCounter = 5;
    EXPECT_EQ(NewMsgId(), 1005u);
    EXPECT_EQ(NewMsgId(), 1006u);
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// The constants both sides must agree on, as the test service documents them.
TEST(EngineSettings, DefaultsMatchTheServiceConstants) {
    Json::Value v = testing::LoadVectors("service_constants.json");
    // Default-constructed on purpose: a changed default fails here.
    const EngineSettings s;
    EXPECT_EQ(s.probeAddressOffset, v["probe_address_offset"].asUInt());
    EXPECT_EQ(s.routerPushPortConstant, v["router_push_port_constant"].asUInt());
}

}  // namespace
}  // namespace net
