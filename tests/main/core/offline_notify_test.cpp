/*
 * Runs the hand-over of stored offline messages against a recording environment, and checks the
 * history records built from such messages. Recorder supplies the callbacks and logs calls in
 * order, so one list comparison covers the portrait fetches, the kind of hand-over and the pause
 * after each. Its sleep only logs, so no test waits. The record tests call
 * BuildOfflineMessageRecord directly, and that depends on the history key in the global session.
 */
#include "main/core/offline_notify.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/globals.h"
#include "model/history.h"
#include "util/text.h"

namespace mainwnd {
namespace {

StrangerMsg Msg(uint8_t type, int64_t sender, std::string portrait = "", std::string crowdPortrait = "") {
    StrangerMsg m;
    m.m_nType = type;
    m.m_n64SenderID = sender;
    m.m_strPortrait = std::move(portrait);
    m.m_strCrowdPortrait = std::move(crowdPortrait);
    return m;
}

// Every call of the environment, in order, as one line each.
struct Recorder {
    std::vector<std::string> log;
    int closeAfter = -1;  // hand-overs before the program starts closing
    int handed = 0;
    OfflineNotifyEnv Env() {
        OfflineNotifyEnv e;
        // A negative closeAfter never closes. The callbacks hold `this`, so the Recorder must
        // outlive the environment it hands out.
        e.closing = [this] { return closeAfter >= 0 && handed >= closeAfter; };
        e.isContact = [](int64_t id) { return id == 7; };
        e.ensureSenderPortrait = [this](const StrangerMsg& m) { log.push_back("portrait " + std::to_string(m.m_n64SenderID)); };
        e.ensureCrowdPortrait = [this](const StrangerMsg& m) { log.push_back("crowd " + std::to_string(m.m_n64SenderID)); };
        e.handOver = [this](const StrangerMsg& m, OfflineHandOver how) {
            ++handed;
            const char* kind = how == OfflineHandOver::PeerMessage ? "peer" : how == OfflineHandOver::GiftsNotice ? "gifts" : "offline";
            log.push_back(std::string(kind) + " " + std::to_string(m.m_n64SenderID));
        };
        e.sleep = [this](int ms) { log.push_back("sleep " + std::to_string(ms)); };
        return e;
    }
};

TEST(OfflineNotify, HandsOverInOrderOnePerSecondWithWhatEachBecomes) {
    Recorder rec;
    // Sender 7 is the only contact. Types 13 and 14 from it become peer messages, while 36 stays a
    // gifts notice. A portrait is fetched just before the message it belongs to is handed over.
    RunOfflineMsgsNotify({Msg(2, 5, "a.jpg"), Msg(13, 7), Msg(13, 8), Msg(36, 7), Msg(34, 9, "", "c.png"), Msg(34, 9, "", "xy"), Msg(14, 7)},
                         rec.Env());
    const std::vector<std::string> want = {
        "portrait 5", "offline 5", "sleep 1000",
        "peer 7", "sleep 1000",                   // application from a contact: a peer message
        "offline 8", "sleep 1000",                // the same from a stranger
        "gifts 7", "sleep 1000",                  // gifts: the box only, even from a contact
        "crowd 9", "offline 9", "sleep 1000",
        "offline 9", "sleep 1000",                // crowd portrait text of 2 characters: no fetch
        "peer 7", "sleep 1000",
    };
    EXPECT_EQ(rec.log, want);
}

TEST(OfflineNotify, ClosingStopsBeforeTheNextMessage) {
    Recorder rec;
    // One of ten equal messages goes out. Its pause is still taken, and closing is noticed before
    // the second.
    rec.closeAfter = 1;
    RunOfflineMsgsNotify(std::vector<StrangerMsg>(10, Msg(2, 5)), rec.Env());
    EXPECT_EQ(rec.log, (std::vector<std::string>{"offline 5", "sleep 1000"}));
}

TEST(OfflineNotify, ShownKinds) {
    // Walks all 256 values of the byte, so a kind added by mistake fails just like one that was
    // lost.
    for (int t = 0; t < 256; ++t) {
        const bool shown = t == 2 || t == 13 || t == 14 || t == 33 || t == 34 || t == 36;
        EXPECT_EQ(IsOfflineKindShown(static_cast<uint8_t>(t)), shown) << t;
    }
}

TEST(OfflineNotify, RecordCarriesThePlainTextInCodePage936) {
    StrangerMsg m = Msg(2, 5);
    m.m_n64CrowdID = 44;
    m.m_n64PostTime = 1700000000;
    m.m_strMessage = "你好 ok";
    // Read back from the history only when it carries the session's key check.
    const std::string keyBefore = model::Session().g_strHistoryKey;
    // Set before the build, because the record gets its key check from the session at that moment;
    // put back afterwards so later tests find the old key.
    model::Session().g_strHistoryKey = "11,22,33,44";
    const model::MessageRecord r = BuildOfflineMessageRecord(m);
    EXPECT_TRUE(model::IsRecordOfKey(r, "11,22,33,44"));
    model::Session().g_strHistoryKey = keyBefore;
    EXPECT_EQ(r.m_byType, 2);
    EXPECT_EQ(r.m_n64SenderID, 5);
    EXPECT_EQ(r.m_n64CrowdID, 44);
    EXPECT_EQ(r.m_n64Time, 1700000000);
    EXPECT_EQ(r.m_nFlag, 1u);
    const std::string gbk = util::StringToCp936(m.m_strMessage);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.m_abyPayload.data())), gbk);
}

TEST(OfflineNotify, LongTextIsCutOnACharacterBoundary) {
    StrangerMsg m = Msg(2, 5);
    m.m_strMessage = "a";
    for (int i = 0; i < 6000; ++i) m.m_strMessage += "字";  // 2 bytes each: 12,001 bytes
    const model::MessageRecord r = BuildOfflineMessageRecord(m);
    const std::string kept(reinterpret_cast<const char*>(r.m_abyPayload.data()));
    // The kept 9839 bytes are the single a and 4919 whole characters, so the cut falls between two
    // characters.
    EXPECT_EQ(kept.size(), model::MessageRecord::kPayloadMax - 1);  // 1 + 2*4919
    EXPECT_EQ(r.m_abyPayload[model::MessageRecord::kPayloadMax], 0);
    // Half a character left at the cut would show up as '_' in the decoded text.
    EXPECT_EQ(util::Cp936ToString(kept.data(), kept.size()).find('_'), std::string::npos);
}

}  // namespace
}  // namespace mainwnd
