// The send road without a window: what reaches the page, the engine, the
// pending list, the history and the temp-files list, and in which order.
#include "chat/core/send_message.h"

#include <algorithm>
#include <cstring>
#include <map>

#include <gtest/gtest.h>
#include <json/json.h>

#include "chat/core/outgoing.h"
#include "net/message_payload.h"
#include "net/session_key.h"
#include "util/json.h"
#include "net/wire.h"
#include "util/text.h"

namespace chat {
namespace {

constexpr int64_t kPeer = 8888888;
constexpr int64_t kMe = 123456;

// Records every effect as a short word, and keeps what was handed over.
class RecordingPorts : public SendPorts {
public:
    std::map<std::string, int64_t> files;  // path -> size of the files that exist
    std::string tempFolder = "/temp/";     // pictures already there go on the delete list
    // Tests compare the whole list, so a missing call, an extra one or two swapped ones all fail.
    // FileSize adds no word, since it only answers a question and changes nothing.
    std::vector<std::string> log;
    std::string handedBack, alert, mobileText;
    std::vector<uint8_t> rowPlain;
    uint32_t rowMsgId = 0;
    uint32_t sentMsgId = 0;
    int64_t sentTo = 0;
    std::vector<model::PendingMessage> pending;
    std::vector<model::MessageRecord> history;
    std::vector<std::string> tempFiles, deleted;

    void HandTextBack(const std::string& text) override { log.push_back("back"), handedBack = text; }
    void AppendAlert(const std::string& text) override { log.push_back("alert"), alert = text; }
    void ShowMyRow(const std::vector<uint8_t>& plain, uint32_t msgId) override {
        log.push_back("row");
        rowPlain = plain;
        rowMsgId = msgId;
    }
    // Fills the same two fields as ShowMyRow, but with code page 936 bytes. Only the log word,
    // "row" or "mobrow", tells which of the two was called.
    void ShowMyMobileRow(const std::vector<uint8_t>& text936, uint32_t msgId) override {
        log.push_back("mobrow");
        rowPlain = text936;
        rowMsgId = msgId;
    }
    void PostMobileText(int64_t peerId, const std::string& text) override {
        log.push_back("mobile");
        EXPECT_EQ(peerId, kPeer);
        mobileText = text;
    }
    void PreparePictures(std::vector<LocalImage>& imgs, std::vector<std::string>& deleteList) override {
        log.push_back("prepare");
        // The rfind with position 0 is a prefix test: "/temp/9.jpg" goes on the list,
        // "/pics/a.png" does not. The pictures themselves are left as they came, and whether the
        // file exists is not asked.
        for (const LocalImage& i : imgs)
            if (i.filepath.rfind(tempFolder, 0) == 0) deleteList.push_back(i.filepath);
    }
    // Keeps apart two cases that the sender must both refuse: a path missing from the map gives
    // false and leaves size unset, while an empty file gives true with size 0.
    bool FileSize(const std::string& path, int64_t* size) override {
        const auto it = files.find(path);
        if (it == files.end()) return false;
        *size = it->second;
        return true;
    }
    // Notes only the id and the receiver. What the task holds is checked later through the task of
    // the pending entry.
    void StartSend(net::TransferTask& task, int64_t peerId) override {
        log.push_back("send");
        sentMsgId = task.m_nMsgID;
        sentTo = peerId;
    }
    void AddPending(int64_t peerId, const model::PendingMessage& pm) override {
        log.push_back("pending");
        EXPECT_EQ(peerId, kPeer);
        pending.push_back(pm);
    }
    void TouchRecent(int64_t peerId) override {
        log.push_back("recent");
        EXPECT_EQ(peerId, kPeer);
    }
    void AppendHistory(int64_t peerId, const model::MessageRecord& r) override {
        log.push_back("history");
        EXPECT_EQ(peerId, kPeer);
        history.push_back(r);
    }
    // Replaces the list instead of adding to it, so a test sees what the last call handed over.
    void AppendTempFiles(const std::vector<std::string>& paths) override {
        log.push_back("temp");
        tempFiles = paths;
    }
    void DeleteFile(const std::string& path) override {
        log.push_back("delete");
        deleted.push_back(path);
    }
};

struct Pic {
    int32_t id;
    std::string path;
};

// Builds the JSON text that SendLocalMessage takes as input, with the pictures in the order given.
// That order matters, because tests match payload entries and deletions against it.
std::string LocalMsg(const std::string& text, const std::vector<Pic>& pics = {}) {
    std::vector<LocalImage> imgs;
    for (const Pic& p : pics) imgs.push_back({p.id, 0, "<img>", p.path});
    Json::Value v;
    v["text"] = text;
    v["imgs"] = LocalImagesToJson(imgs);
    v["img_cnt"] = static_cast<int>(pics.size());
    return util::JsonToCompactText(v);
}

// Counts copies, not bytes: 4800 times "长" is 14400 bytes of UTF-8 but 4800 characters, and the
// limits are about the latter.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The effects of a one-to-one send without attached files, in order: my row is shown before the
// task goes out, and the pending entry and the history follow the send. A send with real files
// adds "temp" and "delete" after these.
const std::vector<std::string> kSentLog = {"prepare", "row", "send", "pending", "recent", "history"};

class SendMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Needed before any send, because building a task enciphers its payload and WhisperWord
        // deciphers it again with this key.
        const uint32_t key[4] = {1, 2, 3, 4};
        std::memcpy(net::g_nSessionKey, key, sizeof(key));
    }
    RecordingPorts ports;
    // Sets only mode, peer and own id. The crowd id, the whisper fields and the mobile flag keep
    // their defaults, so tests about those build a SendConversation themselves.
    SendOutcome Send(const std::string& json, int mode = CHAT_SINGLE) {
        return SendLocalMessage(json, {mode, kPeer, kMe}, ports);
    }
};

// The limit counts UTF-16 units: 2400 emoji make 4800 and pass, one more "x" makes 4801 and fails.
// It is tested before the road is chosen, so a crowd text of 601 is TooLong, while one of 600 gets
// past the limit and ends as NotOneToOne, because Send names no crowd. Blank text alone is
// Nothing, but a picture beside it makes it worth sending.
TEST_F(SendMessageTest, DecidesWhatIsSentByTextModeAndLimit) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const std::vector<std::string> tooLong = {"back", "alert"};
    struct Case {
        const char* name;
        std::string json;
        int mode;
        SendOutcome outcome;
        std::vector<std::string> log;
    } cases[] = {
        {"empty", LocalMsg(""), CHAT_SINGLE, SendOutcome::Nothing, {}},
        {"not JSON", "{", CHAT_SINGLE, SendOutcome::Nothing, {}},
        {"blanks only", LocalMsg(" \t\n\u00a0\u3000"), CHAT_SINGLE, SendOutcome::Nothing, {}},
        {"one letter", LocalMsg("x"), CHAT_SINGLE, SendOutcome::Sent, kSentLog},
        {"blank text with a picture", LocalMsg(" ", {{7, "res:/gif/#401"}}), CHAT_SINGLE, SendOutcome::Sent, kSentLog},
        {"single at the limit", LocalMsg(Repeat("长", 4800)), CHAT_SINGLE, SendOutcome::Sent, kSentLog},
        {"single one over", LocalMsg(Repeat("长", 4801)), CHAT_SINGLE, SendOutcome::TooLong, tooLong},
        {"pairs count two", LocalMsg(Repeat(emoji, 2400)), CHAT_SINGLE, SendOutcome::Sent, kSentLog},
        {"pairs one over", LocalMsg(Repeat(emoji, 2400) + "x"), CHAT_SINGLE, SendOutcome::TooLong, tooLong},
        {"crowd at its limit", LocalMsg(Repeat("长", 600)), CHAT_CROWD, SendOutcome::NotOneToOne, {}},
        {"crowd one over", LocalMsg(Repeat("长", 601)), CHAT_CROWD, SendOutcome::TooLong, tooLong},
        {"conference at the single limit", LocalMsg(Repeat("长", 4800)), CHAT_CONFERENCE, SendOutcome::NotOneToOne, {}},
        {"conference one over", LocalMsg(Repeat("长", 4801)), CHAT_CONFERENCE, SendOutcome::TooLong, tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without fresh ports the log of one case would run on into the next.
        ports = RecordingPorts();
        EXPECT_EQ(Send(c.json, c.mode), c.outcome);
        EXPECT_EQ(ports.log, c.log);
    }
}

TEST_F(SendMessageTest, TextOverTheLimitGoesBackWhole) {
    const std::string text = Repeat("长", 601);
    ASSERT_EQ(Send(LocalMsg(text), CHAT_CROWD), SendOutcome::TooLong);
    EXPECT_EQ(ports.handedBack, text);
    // The alert names the limit of the mode, here the 600 of a crowd, and then the counted length
    // of this text.
    EXPECT_EQ(ports.alert, "消息过长：最多 600 个字符，当前 601 个。请删减后再发送。");
}

// Follows one message through all its copies. The id ties them together, so row, task, pending
// entry and history must all carry the same one. The text holds markup characters to show that
// they are stored as typed, without HTML escaping.
TEST_F(SendMessageTest, PendingHistoryAndRowGetExactlyWhatWasSent) {
    ASSERT_EQ(Send(LocalMsg("你好 <b>&")), SendOutcome::Sent);
    ASSERT_EQ(ports.pending.size(), 1u);
    ASSERT_EQ(ports.history.size(), 1u);
    const model::PendingMessage& pm = ports.pending[0];
    EXPECT_EQ(ports.sentTo, kPeer);
    EXPECT_EQ(ports.rowMsgId, ports.sentMsgId);
    // The pending entry keeps the id as a signed number and the task as an unsigned one, hence the
    // cast.
    EXPECT_EQ(pm.m_nMsgID, static_cast<int32_t>(ports.sentMsgId));
    EXPECT_EQ(pm.m_byType, kTypeText);
    EXPECT_EQ(pm.m_n64ReceiverID, kPeer);
    EXPECT_EQ(pm.m_strText, "你好 <b>&");
    // Has to be an ASSERT, since the next lines read through the pointer.
    ASSERT_NE(pm.m_pTask, nullptr);
    EXPECT_EQ(pm.m_pTask->m_nMsgID, ports.sentMsgId);
    EXPECT_EQ(pm.m_pTask->m_n64ReceiverID, kPeer);
    EXPECT_EQ(pm.m_pTask->m_strText, "你好 <b>&");
    const model::MessageRecord& h = ports.history[0];
    EXPECT_EQ(h.m_byType, kTypeText);
    EXPECT_EQ(h.m_n64SenderID, kMe);
    EXPECT_EQ(h.m_nMsgID, ports.sentMsgId);
    // Compares as many bytes as the row was given, so whatever the record holds after them is not
    // looked at.
    EXPECT_EQ(std::memcmp(h.m_abyPayload.data(), ports.rowPlain.data(), ports.rowPlain.size()), 0);
    EXPECT_EQ(ParseChatPayload(ports.rowPlain.data(), ports.rowPlain.size()).text, "你好 <b>&");
    EXPECT_TRUE(ports.tempFiles.empty());  // no picture travelled: the list is not touched
}

TEST_F(SendMessageTest, OnlyRealNonEmptyPicturesTravelAsFiles) {
    // Of the six pictures below, 1 is a built-in emoticon, 3 and 6 have no entry here and 4 has
    // size 0, so only 2 and 5 are attached. Picture 6 still lies under the temp folder and is
    // therefore deleted although it was never sent.
    ports.files = {{"/pics/a.png", 10}, {"/pics/empty.png", 0}, {"/temp/9.jpg", 2000000}};
    const std::vector<Pic> pics = {{1, "res:/gif/#401"}, {2, "/pics/a.png"}, {3, "/pics/missing.png"},
                                   {4, "/pics/empty.png"}, {5, "/temp/9.jpg"}, {6, "/temp/8.png"}};
    ASSERT_EQ(Send(LocalMsg("看", pics)), SendOutcome::Sent);
    ASSERT_EQ(ports.pending.size(), 1u);
    const net::TransferTask& t = *ports.pending[0].m_pTask;
    // Stops the test if the count is wrong, because the lines below index the first two images.
    ASSERT_EQ(t.m_nImages, 2);
    EXPECT_EQ(t.m_aImages[0].m_nID, 2);
    EXPECT_EQ(t.m_aImages[0].m_strPath, "/pics/a.png");
    EXPECT_EQ(t.m_aImages[1].m_nID, 5);
    EXPECT_EQ(t.m_aImages[1].m_strPath, "/temp/9.jpg");
    EXPECT_EQ(ports.tempFiles, (std::vector<std::string>{"/pics/a.png", "/temp/9.jpg"}));
    // Every picture keeps its place in the payload; head word 2 counts the attached files.
    const ParsedChatPayload p = ParseChatPayload(ports.rowPlain.data(), ports.rowPlain.size());
    EXPECT_EQ(p.head[2], 2);
    ASSERT_EQ(p.entries.size(), pics.size());
    // The number comes from the end of the path "res:/gif/#401".
    EXPECT_EQ(p.entries[0].emoticon, 401);
    // Pictures that already lay in the temp folder go last, newest first.
    EXPECT_EQ(ports.deleted, (std::vector<std::string>{"/temp/8.png", "/temp/9.jpg"}));
    // "temp" follows the history and the deletions come last, one log word for each file.
    EXPECT_EQ(ports.log, (std::vector<std::string>{"prepare", "row", "send", "pending", "recent", "history", "temp",
                                                   "delete", "delete"}));
}

// An emoticon travels as its number less 400 between "%" and ";", so #405 becomes "%5;" and #400
// becomes "%0;". The upper-case path shows that the prefix matches in either case. The limit of
// 500 applies to the text with its codes: 498 characters and the three of "%1;" make 501, which is
// too long.
TEST_F(SendMessageTest, MobileRoadSendsTextAndEmoticonCodesAndKeepsType47) {
    const std::vector<std::string> mobSent = {"mobrow", "mobile", "history", "recent"};
    const std::vector<std::string> tooLong = {"back", "alert"};
    ports.files = {{"/pics/a.png", 10}};
    struct Case {
        const char* name;
        std::string json;
        SendOutcome outcome;
        std::vector<std::string> log;
        std::string sent;  // what goes to the service
    } cases[] = {
        {"plain text", LocalMsg("你好 <b>&"), SendOutcome::Sent, mobSent, "你好 <b>&"},
        {"emoticons become codes, files and paths stay home",
         LocalMsg("看", {{1, "res:/gif/#405"}, {2, "/pics/a.png"}, {3, "/pics/missing.png"}, {4, "RES:/GIF/#400"}}),
         SendOutcome::Sent, mobSent, "看%5;%0;"},
        {"a picture alone sends nothing", LocalMsg("", {{2, "/pics/a.png"}}), SendOutcome::Nothing, {}, ""},
        {"at the limit", LocalMsg(Repeat("长", 500)), SendOutcome::Sent, mobSent, Repeat("长", 500)},
        {"codes push it over", LocalMsg(Repeat("长", 498), {{1, "res:/gif/#401"}}), SendOutcome::TooLong, tooLong, ""},
        {"one over", LocalMsg(Repeat("长", 501)), SendOutcome::TooLong, tooLong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ports = RecordingPorts();
        ports.files = {{"/pics/a.png", 10}};
        // Apart from the mobile flag this is the same one-to-one conversation that Send builds, so
        // the flag alone picks the other road.
        SendConversation conv{CHAT_SINGLE, kPeer, kMe};
        conv.mobile = true;
        EXPECT_EQ(SendLocalMessage(c.json, conv, ports), c.outcome);
        // No "prepare" may show up, because pictures aren't sent on this road, and the history
        // comes before "recent" here, the reverse of kSentLog.
        EXPECT_EQ(ports.log, c.log);
        EXPECT_EQ(ports.mobileText, c.sent);
        if (c.outcome != SendOutcome::Sent) continue;
        // No peer-to-peer task, no pending entry; the record is the code page 936 text alone.
        ASSERT_EQ(ports.history.size(), 1u);
        const model::MessageRecord& h = ports.history[0];
        EXPECT_EQ(h.m_byType, net::TYPE_MOBTEXT);
        EXPECT_EQ(h.m_n64SenderID, kMe);
        EXPECT_EQ(h.m_nMsgID, ports.rowMsgId);
        const std::string gbk = util::StringToCp936(c.sent);
        EXPECT_EQ(std::memcmp(h.m_abyPayload.data(), gbk.data(), gbk.size()), 0);
        // A zero byte must follow the text in the record, since the record's payload has no length
        // of its own in these checks.
        EXPECT_EQ(h.m_abyPayload[gbk.size()], 0);
        // The row gets a buffer of at least the full record size, not just the bytes of the text.
        EXPECT_GE(ports.rowPlain.size(), model::MessageRecord::kPayloadMax);
    }
}

// The crowd road: what a crowd window shows, sends and keeps.
class CrowdPorts : public RecordingPorts {
public:
    bool reachable = true;
    // Starts at -1 because 0 is a real value, meaning the whole crowd. A -1 left after the call
    // proves that StartCrowdSend was never reached.
    int64_t onlyMember = -1;
    net::TransferTask task;
    std::vector<model::MessageRecord> crowdHistory;
    int64_t whisperTo = 0;
    std::string whisperLine;
    int32_t whisperEmoticon = 0;

    bool StartCrowdSend(net::TransferTask& t, int64_t crowdId, int64_t only) override {
        log.push_back("crowdsend");
        EXPECT_EQ(crowdId, kCrowd);
        onlyMember = only;
        // Keeps a copy, so the test can decipher the payload after SendLocalMessage has returned.
        net::AssignTransferTask(task, t);
        // The answer steers the outcome: false turns Sent into NoReceiver and adds the alert.
        return reachable;
    }
    void AppendCrowdHistory(int64_t crowdId, const model::MessageRecord& r) override {
        log.push_back("crowdhistory");
        EXPECT_EQ(crowdId, kCrowd);
        crowdHistory.push_back(r);
    }
    void ShowMyWhisper(int64_t crowdId, int64_t memberId, const std::string& line, int32_t emoticon) override {
        log.push_back("whisper");
        EXPECT_EQ(crowdId, kCrowd);
        whisperTo = memberId;
        whisperLine = line;
        whisperEmoticon = emoticon;
    }
    static constexpr int64_t kCrowd = 4242;
};

// Head word 3 of the task's payload, deciphered as a receiver would.
uint32_t WhisperWord(const net::TransferTask& task) {
    // Takes a copy, as deciphering works in place and the task should stay as sent. The range is
    // there in any chat payload, which has at least 64 bytes.
    std::vector<uint8_t> head(task.m_abyPayload.begin(), task.m_abyPayload.begin() + 64);
    net::CipherMsgBlock(head.data(), head.size(), -16);
    uint32_t w = 0;
    // Word 3 starts at byte 12, after three words of 4 bytes; memcpy reads it without asking for
    // an aligned address.
    std::memcpy(&w, head.data() + 12, 4);
    return w;
}

// A whisper uses the same crowd send as a normal text but names one member, shows a whisper line
// instead of a row and leaves no history. If nobody is selected, or the user himself is, the text
// goes back to him before anything is prepared or sent.
TEST_F(SendMessageTest, CrowdTextsGoToTheCrowdAndWhispersToTheSelectedMemberOnly) {
    constexpr int64_t kMember = 777;
    const std::vector<std::string> handedBack = {"back", "alert"};
    struct Case {
        const char* name;
        bool whisper;
        int64_t to;
        bool reachable;
        SendOutcome outcome;
        std::vector<std::string> log;
        int64_t onlyMember;
    } cases[] = {
        {"crowd text", false, 0, true, SendOutcome::Sent, {"prepare", "row", "crowdsend", "crowdhistory"}, 0},
        {"nobody reachable: shown, kept, told", false, 0, false, SendOutcome::NoReceiver,
         {"prepare", "row", "crowdsend", "crowdhistory", "alert"}, 0},
        {"whisper", true, kMember, true, SendOutcome::Sent, {"prepare", "whisper", "crowdsend"}, kMember},
        {"whisper with nobody selected", true, 0, true, SendOutcome::NoWhisperTarget, handedBack, -1},
        {"whisper to myself", true, kMe, true, SendOutcome::NoWhisperTarget, handedBack, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrowdPorts p;
        p.reachable = c.reachable;
        // The peer id stays 0, since a crowd message is addressed through crowdId and whisperTo.
        SendConversation conv{CHAT_CROWD, 0, kMe};
        conv.crowdId = CrowdPorts::kCrowd;
        conv.whisper = c.whisper;
        conv.whisperTo = c.to;
        const std::string text = "大家好 <b>&";
        EXPECT_EQ(SendLocalMessage(LocalMsg(text, {{9, "res:/gif/#403"}}), conv, p), c.outcome);
        EXPECT_EQ(p.log, c.log);
        EXPECT_EQ(p.onlyMember, c.onlyMember);
        // Nothing of the one-to-one road: no pending entry, no peer history.
        EXPECT_TRUE(p.pending.empty());
        EXPECT_TRUE(p.history.empty());
        if (c.outcome == SendOutcome::NoWhisperTarget) {
            EXPECT_EQ(p.handedBack, text);
            EXPECT_EQ(p.alert, kNoWhisperTargetText);
            // No task was handed over in this case, so p.task is still empty and the checks below
            // would read nothing useful.
            continue;
        }
        EXPECT_EQ(p.task.m_byType, kTypeCrowdText);
        EXPECT_EQ(p.task.m_n64CrowdID, CrowdPorts::kCrowd);
        // This word in the payload is how a receiver can tell a whisper from a text to all, as
        // both have the type kTypeCrowdText.
        EXPECT_EQ(WhisperWord(p.task), c.whisper ? 1u : 0u);
        if (c.whisper) {
            EXPECT_EQ(p.whisperTo, kMember);
            // The whisper line comes HTML-escaped, "<b>&" as "&lt;b&gt;&amp;", while the text
            // handed back above is compared as typed.
            EXPECT_EQ(p.whisperLine, "大家好 &lt;b&gt;&amp;");
            EXPECT_EQ(p.whisperEmoticon, 403);
            EXPECT_TRUE(p.crowdHistory.empty());
        } else {
            ASSERT_EQ(p.crowdHistory.size(), 1u);
            const model::MessageRecord& r = p.crowdHistory[0];
            // The record is kept as TYPE_TEXT although the task went out as kTypeCrowdText; the
            // crowd id in the record says where it belongs.
            EXPECT_EQ(r.m_byType, net::TYPE_TEXT);
            EXPECT_EQ(r.m_n64CrowdID, CrowdPorts::kCrowd);
            EXPECT_EQ(r.m_n64SenderID, kMe);
            EXPECT_EQ(r.m_nMsgID, p.rowMsgId);
            // Stops at the end of the row's bytes, so the record may be longer than the row.
            EXPECT_TRUE(std::equal(p.rowPlain.begin(), p.rowPlain.end(), r.m_abyPayload.begin()));
        }
        // The alert comes on top of the row and the history record, which stay even though nobody
        // could be reached.
        if (!c.reachable) { EXPECT_EQ(p.alert, kNoCrowdReceiverText); }
    }
}

TEST(SendMessageRulesTest, BlankTextIsWhatThePageCallsBlank) {
    struct Case {
        const char* text;
        bool blank;
    } cases[] = {{"", true}, {" \t\r\n\v\f", true}, {"\u00a0\u2000\u200a\u3000\ufeff", true}, {"\u200b", false},
                 {" x ", false}, {"\xF0\x9F\x98\x80", false}, {"\xff", false}};
    // The blanks reach beyond ASCII, to the no-break space, the ideographic space and U+FEFF, but
    // U+200B right after U+200A is not one of them. The byte 0xFF is not valid UTF-8 and counts as
    // text, so a broken string isn't mistaken for an empty one.
    for (const Case& c : cases) EXPECT_EQ(IsBlankText(c.text), c.blank) << c.text;
}

}  // namespace
}  // namespace chat
