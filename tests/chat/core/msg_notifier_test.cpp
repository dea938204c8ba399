/*
 * Checks how a received message record becomes the list of strings for the notifier, and when its
 * sound may play. The tests write a payload into a record, pair it with an environment that
 * supplies names, portraits and the time, and compare the entries of BuildNotifierArgs by
 * position. Which payload offsets are read depends on the record's type, and some types give no
 * list at all. The sound limiter is separate and keeps its own time of the last call.
 */
#include "chat/core/msg_notifier.h"

#include <cstring>

#include <gtest/gtest.h>

#include "chat/core/chat_payload.h"
#include "util/text.h"

namespace chat {
namespace {

model::MessageRecord Record(uint8_t type, int64_t sender) {
    model::MessageRecord r;
    r.m_byType = type;
    r.m_n64SenderID = sender;
    return r;
}

// Writes the text in code page 936, as the payload stores it, and adds no terminator, so the bytes
// after it must already be zero. The offset plus the encoded size has to stay within the payload.
void Put(model::MessageRecord& r, size_t off, const std::string& utf8) {
    const std::string g = util::StringToCp936(utf8);
    std::memcpy(r.m_abyPayload.data() + off, g.data(), g.size());
}

// contactName is set even when the sender is no contact, so a name wrongly taken from it would
// show up as "小红". Only crowd 77 is known.
NotifierEnv Env(bool contact) {
    NotifierEnv e;
    e.senderIsContact = contact;
    e.contactName = "小红";
    e.senderPortrait = "/p/s.png";
    e.now = 1700000000;
    e.isKnownCrowd = [](int64_t id) { return id == 77; };
    e.crowdNameOrNumber = [](int64_t id) { return "crowd" + std::to_string(id); };
    e.portraitOf = [](int64_t id) { return "/p/" + std::to_string(id) + ".png"; };
    return e;
}

TEST(MsgNotifierTest, ChatTextEntry) {
    model::MessageRecord r = Record(2, 3003);
    const std::vector<uint8_t> p = BuildChatPayload(std::string(500, 'x'), {}, 0, 0);
    std::memcpy(r.m_abyPayload.data(), p.data(), p.size());
    const auto args = BuildNotifierArgs(r, Env(true));
    ASSERT_TRUE(args);
    // The entries are told apart by position alone: conference id, crowd id, crowd name, sender
    // id, name, portrait, type, text and time. ASSERT stops here on another size, as the lines
    // below index without a check.
    ASSERT_EQ(args->size(), 9u);
    EXPECT_EQ((*args)[0], "");
    EXPECT_EQ((*args)[3], "3003");
    EXPECT_EQ((*args)[4], "小红");
    EXPECT_EQ((*args)[5], "/p/s.png");
    EXPECT_EQ((*args)[6], "2");
    // The 500 characters sent are cut to a preview of 200.
    EXPECT_EQ((*args)[7], std::string(200, 'x'));
    EXPECT_EQ((*args)[8], "1700000000");
    // A record whose flag word is set gets no preview.
    r.m_nFlag = 1;
    EXPECT_EQ((*BuildNotifierArgs(r, Env(true)))[7], "");
}

TEST(MsgNotifierTest, TypesAndTheirTexts) {
    model::MessageRecord gift = Record(36, 5);
    // For a gift, the count text is at offset 8 and the sender's name at 264. Only the 3 before
    // the "#" reaches the sentence.
    Put(gift, 8, "3#rose");
    Put(gift, 264, "nick");
    const auto g = BuildNotifierArgs(gift, Env(false));
    EXPECT_EQ((*g)[4], "nick");
    EXPECT_EQ((*g)[7], "3件新礼物已放入\"礼物盒\"");

    model::MessageRecord conf = Record(37, 5);
    // The conference id is a signed 32-bit number at offset 32, and a negative one keeps its sign
    // in the text.
    int32_t id = -12;
    std::memcpy(conf.m_abyPayload.data() + 32, &id, 4);
    EXPECT_EQ((*BuildNotifierArgs(conf, Env(true)))[0], "-12");

    model::MessageRecord apply = Record(34, 5);
    int64_t crowd = 77;
    // This type carries the crowd's id in its first 8 bytes and a name at offset 280. The portrait
    // is the crowd's, /p/77.png, and not the sender's.
    std::memcpy(apply.m_abyPayload.data(), &crowd, 8);
    apply.m_n64CrowdID = 77;
    Put(apply, 280, "群");
    const auto a = BuildNotifierArgs(apply, Env(false));
    EXPECT_EQ((*a)[1], "77");
    EXPECT_EQ((*a)[2], "crowd77");
    EXPECT_EQ((*a)[4], "群");
    EXPECT_EQ((*a)[5], "/p/77.png");
    // Only the payload's id changes to the unknown 78 while the record's m_n64CrowdID stays 77, so
    // it is the payload's id that must be known.
    crowd = 78;
    std::memcpy(apply.m_abyPayload.data(), &crowd, 8);
    EXPECT_FALSE(BuildNotifierArgs(apply, Env(false)));

    EXPECT_FALSE(BuildNotifierArgs(Record(29, 5), Env(true)));
    EXPECT_FALSE(BuildNotifierArgs(Record(15, 5), Env(true)));
}

TEST(MsgNotifierTest, SoundOncePerBurst) {
    // Each call with the option on moves the time, even one that returns false. That is why 1007
    // stays silent: it is 4 s after 1003, though 7 s after the last sound. 1013 is 6 s after 1007
    // and plays.
    MsgSoundLimiter s;
    EXPECT_TRUE(s.ShouldPlay(true, 1000));
    EXPECT_FALSE(s.ShouldPlay(true, 1003));   // 3 s
    EXPECT_FALSE(s.ShouldPlay(true, 1007));   // 4 s after the last call
    EXPECT_TRUE(s.ShouldPlay(true, 1013));    // 6 s
    EXPECT_FALSE(s.ShouldPlay(false, 1100));  // option off: time unchanged
    EXPECT_EQ(s.LastCall(), 1013);
}

// Offline messages take names and texts from the login reply's record.
TEST(MsgNotifierTest, OfflineEntries) {
    struct Case {
        uint8_t type;
        std::string nickname, portrait, tip;
    };
    const Case cases[] = {
        {2, "陌生人", "/p/s.png", "留言"},         // the plain payload
        {13, "陌生人", "/p/s.png", "加我"},        // the record's text
        {33, "陌生人", "/p/s.png", "加我"},
        {34, "群一", "/p/77.png", ""},             // the crowd's name and portrait
        {14, "陌生人", "/p/s.png", ""},
    };
    for (const Case& c : cases) {
        model::MessageRecord r = Record(c.type, 3003);
        // The flag is set here as well, yet type 2 still shows its payload text: with an offline
        // notice the flag does not blank the preview as it does in ChatTextEntry.
        r.m_nFlag = 1;
        Put(r, 0, "留言");
        NotifierEnv e = Env(false);
        // The notice brings the sender, the sender's name, the crowd with its name and a text. The
        // crowd's id and name fill entries 1 and 2 for each type in the table, and the notice's
        // text is used only by types 13 and 33.
        e.offline = OfflineNotice{3003, "陌生人", 77, "群一", "加我"};
        const auto args = BuildNotifierArgs(r, e);
        ASSERT_TRUE(args) << int(c.type);
        EXPECT_EQ(*args, (std::vector<std::string>{"", "77", "群一", "3003", c.nickname, c.portrait,
                                                   std::to_string(c.type), c.tip, "1700000000"}))
            << int(c.type);
    }
}

}  // namespace
}  // namespace chat
