#include "chat/core/chat_payload.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "model/history.h"
#include "util/text.h"

namespace chat {
namespace {

int32_t Word(const std::vector<uint8_t>& p, size_t i) {
    int32_t v;
    std::memcpy(&v, p.data() + 4 * i, 4);
    return v;
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(ChatPayloadTest, BuildsHeadTextAndEntries) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<LocalImage> imgs;
        int32_t files, whisper;
        std::vector<int32_t> head;
        std::vector<ImageEntry> entries;
    } cases[] = {
        {"text only", "ab", {}, 0, 0, {2, 0, 0, 0}, {}},
        {"chinese text", "你好", {}, 0, 0, {4, 0, 0, 0}, {}},
        {"one emoticon, no file", "", {{123456789, 0, "", "res:/gif/#403"}}, 0, 0, {0, 1, 0, 0}, {{123456789, 403, 0}}},
        {"picture and emoticon", "ab", {{11, 1, "", "/tmp/x.png"}, {12, 2, "", "res:/gif/#400"}}, 1, 0, {2, 2, 1, 0},
         {{11, -1, 1}, {12, 400, 2}}},
        {"whisper flag", "x", {}, 0, 1, {1, 0, 0, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> p = BuildChatPayload(c.text, c.imgs, c.files, c.whisper);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Word(p, i), c.head[i]);
        EXPECT_EQ(p.size(), kChatHeadSize + static_cast<size_t>(c.head[0]) + kImageEntrySize * c.entries.size());
        const ParsedChatPayload back = ParseChatPayload(p.data(), p.size());
        EXPECT_EQ(back.text, c.text);
        EXPECT_EQ(back.entries, c.entries);
    }
}

// A message's text through the wire payload and a history record: 936 texts
// byte for byte as before, emoji and other characters beyond 936 intact.
TEST(ChatPayloadTest, TextsSurviveWireAndHistory) {
    struct Case { const char* text; const char* bytes; };
    const Case cases[] = {
        {"你好 ok", "\xc4\xe3\xba\xc3 ok"},
        {"表情测试 😀👍🎉 ok", "\xb1\xed\xc7\xe9\xb2\xe2\xca\xd4 \x94\x39\xfc\x36\x94\x39\xd1\x31\x94\x39\xbd\x35 ok"},
        {"ก𠀀", "\x81\x32\xce\x39\x95\x32\x82\x36"},
    };
    const uint32_t key[4] = {1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<uint8_t> p = BuildChatPayload(c.text, {}, 0, 0);
        EXPECT_EQ(std::string(p.begin() + kChatHeadSize, p.end()), c.bytes);
        EXPECT_EQ(ParseChatPayload(p.data(), p.size()).text, c.text);

        model::MessageRecord r = model::InitMessageRecord(1700000000, 7);
        r.m_byType = model::TYPE_TEXT;
        std::memcpy(r.m_abyPayload.data(), p.data(), p.size());
        std::vector<uint8_t> disk(model::MessageRecord::kSize);
        model::EncodeHistoryRecord(r, key, disk.data());
        model::MessageRecord back;
        ASSERT_TRUE(model::DecodeHistoryRecord(disk.data(), disk.size(), key, back));
        EXPECT_EQ(ParseChatPayload(back.m_abyPayload.data(), p.size()).text, c.text);
    }
}

// A crowd row keeps its sayer's name behind the chat payload, through the
// history file; a payload that reaches the place, a forged marker or a name
// too long for its field keep none.
TEST(ChatPayloadTest, ARecordKeepsItsSayersNameBehindThePayload) {
    const uint32_t key[4] = {1, 2, 3, 4};
    const std::string longName = Repeat("名", 33);  // 66 bytes in code page 936
    const struct Case {
        const char* name;
        int32_t textBytes;  // head word 0; -1 for a real text "你好"
        std::string keep;
        bool kept;
        std::string back;
    } cases[] = {
        {"a crowd text", -1, "Carol", true, "Carol"},
        {"a chinese name", -1, "卡罗尔😀", true, "卡罗尔😀"},
        {"no name known", -1, "", false, ""},
        {"a name over 63 bytes", -1, longName, false, ""},
        {"a payload that ends where the place starts", static_cast<int32_t>(kKeptNameOffset - kChatHeadSize), "Carol",
         true, "Carol"},
        {"a payload that reaches into the place", static_cast<int32_t>(kKeptNameOffset - kChatHeadSize + 1), "Carol",
         false, ""},
        {"a negative text length", -5, "Carol", true, "Carol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::MessageRecord r = model::InitMessageRecord(1700000000, 7);
        r.m_byType = model::TYPE_TEXT;
        uint8_t* p = r.m_abyPayload.data();
        if (c.textBytes == -1) {
            const std::vector<uint8_t> text = BuildChatPayload("你好", {}, 0, 0);
            std::memcpy(p, text.data(), text.size());
        } else {
            std::memcpy(p, &c.textBytes, 4);
        }
        // What a sender put there is never taken for a kept name.
        std::memcpy(p + kKeptNameOffset, "NAMEforged", 10);
        const bool reaches = c.textBytes != -1 && c.textBytes > static_cast<int32_t>(kKeptNameOffset - kChatHeadSize);
        EXPECT_EQ(KeepSayerName(p, model::MessageRecord::kPayloadMax, c.keep), c.kept);
        std::vector<uint8_t> disk(model::MessageRecord::kSize);
        model::EncodeHistoryRecord(r, key, disk.data());
        model::MessageRecord back;
        ASSERT_TRUE(model::DecodeHistoryRecord(disk.data(), disk.size(), key, back));
        EXPECT_EQ(KeptSayerName(back.m_abyPayload.data(), model::MessageRecord::kPayloadMax), c.back);
        // The chat payload's own bytes stay as they were where they reach the place.
        if (reaches) {
            EXPECT_EQ(std::memcmp(back.m_abyPayload.data() + kKeptNameOffset, "NAMEforged", 10), 0);
        }
        if (c.textBytes == -1) {
            EXPECT_EQ(ParseChatPayload(back.m_abyPayload.data(), kPayloadMax).text, "你好");
        }
        // A payload shorter than a record's reads no name.
        EXPECT_EQ(KeptSayerName(back.m_abyPayload.data(), kPayloadMax - 1), "");
    }
}

// A text at the byte limit is cut before a four-byte character, never inside it.
TEST(ChatPayloadTest, ByteLimitNeverSplitsAFourByteCharacter) {
    const std::string text = std::string(kMaxTextBytes - 2, 'a') + "😀";
    const std::vector<uint8_t> p = BuildChatPayload(text, {}, 0, 0);
    EXPECT_EQ(Word(p, 0), static_cast<int32_t>(kMaxTextBytes - 2));
    EXPECT_EQ(ParseChatPayload(p.data(), p.size()).text, std::string(kMaxTextBytes - 2, 'a'));
}

TEST(ChatPayloadTest, FullLengthTextWithTenImagesFitsTheTask) {
    std::vector<LocalImage> imgs(12, LocalImage{1, 0, "", "res:/gif/#401"});
    const std::vector<uint8_t> p = BuildChatPayload(Repeat("汉", kMaxChars), imgs, 0, 0);
    EXPECT_EQ(p.size(), 9736u);  // only 10 entries are taken
    EXPECT_EQ(Word(p, 1), 10);
}

TEST(ChatPayloadTest, CutsByUtf16Units) {
    EXPECT_EQ(CharCount(CutToChars(std::string(4801, 'a'), kMaxChars)), 4800u);
    EXPECT_EQ(CharCount(CutToChars(Repeat("字", 700), kMaxCharsCrowd)), 600u);
    EXPECT_EQ(CutToChars("abc", 10), "abc");
    // A character outside the BMP counts two and is never split.
    EXPECT_EQ(CutToChars("a\xF0\x9F\x98\x80", 2), "a");
    EXPECT_EQ(CutToChars("a\xF0\x9F\x98\x80", 3), "a\xF0\x9F\x98\x80");
}

TEST(ChatPayloadTest, MalformedHeadsReadOnlyWhatIsThere) {
    struct Case {
        const char* name;
        int32_t head[4];
        size_t len;
        size_t textBytes;
        size_t entries;
    } cases[] = {
        {"text longer than the payload", {5000, 0, 0, 0}, 100, 84, 0},
        {"text above 9,600 bytes", {20000, 0, 0, 0}, 9840, 9600, 0},
        {"negative text length", {-5, 1, 0, 0}, 64, 0, 1},
        {"more entries than fit", {4, 1000, 0, 0}, 16 + 4 + 12 * 3 + 5, 4, 3},
        {"negative entry count", {4, -3, 0, 0}, 64, 4, 0},
        {"shorter than a head", {4, 1, 0, 0}, 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buf(c.len, 'a');
        if (c.len >= 16) std::memcpy(buf.data(), c.head, 16);
        // Exactly len bytes on the heap: a read past them is the fault.
        auto exact = std::make_unique<uint8_t[]>(c.len);
        std::memcpy(exact.get(), buf.data(), c.len);
        const ParsedChatPayload p = ParseChatPayload(exact.get(), c.len);
        EXPECT_EQ(p.text.size(), c.textBytes);
        EXPECT_EQ(p.entries.size(), c.entries);
    }
}

TEST(ChatPayloadTest, PreviewTakesTwoHundredCharacters) {
    const std::vector<uint8_t> p = BuildChatPayload(Repeat("好", 500), {}, 0, 0);
    EXPECT_EQ(CharCount(ChatPreviewText(p.data(), p.size())), 200u);
    const std::vector<uint8_t> img = BuildChatPayload("", {{1, 0, "", "res:/gif/#400"}}, 0, 0);
    EXPECT_EQ(ChatPreviewText(img.data(), img.size()), "");
    std::vector<uint8_t> none(64, 0);
    EXPECT_EQ(ChatPreviewText(none.data(), none.size()), "");
}

TEST(ChatPayloadTest, EmoticonNumberOfAPath) {
    EXPECT_EQ(EmoticonOfPath("res:/gif/#400"), 400);
    EXPECT_EQ(EmoticonOfPath("res:/gif/#405"), 405);
    EXPECT_EQ(EmoticonOfPath("/home/u/a#1.png"), -1);
    EXPECT_EQ(EmoticonOfPath("a/#12x"), 12);
    EXPECT_EQ(EmoticonOfPath("/#400"), -1);  // "/#" must follow the first character
    EXPECT_EQ(EmoticonOfPath("#400"), -1);
}

TEST(ChatPayloadTest, LocalMessageFromThePage) {
    const LocalMessage m = ParseLocalMessage(R"({"text":"hi","imgs":"[{\"pos\":1,\"id\":5,\"img\":\"\",\"filepath\":\"res:/gif/#401\"}]","img_cnt":1})");
    EXPECT_EQ(m.text, "hi");
    EXPECT_EQ(m.imgCount, 1);
    const std::vector<LocalImage> imgs = ParseLocalImages(m.imgs);
    ASSERT_EQ(imgs.size(), 1u);
    EXPECT_EQ(imgs[0].pos, 1);
    EXPECT_EQ(imgs[0].filepath, "res:/gif/#401");
    EXPECT_EQ(ParseLocalImages(LocalImagesToJson(imgs))[0].id, 5);
    for (const char* bad : {"", "not json", "[1,2]", "0"}) {
        const LocalMessage e = ParseLocalMessage(bad);
        EXPECT_TRUE(e.text.empty() && e.imgs.empty() && e.imgCount == 0) << bad;
    }
}

}  // namespace
}  // namespace chat
