// The conference records byte by byte (offsets written out here, not taken
// from the header), the attender list, the table, and the checks that keep
// one attender from ending or emptying another's conference.
#include "chat/core/conference_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chat {
namespace {

uint64_t Le(const std::vector<uint8_t>& b, size_t off, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[off + static_cast<size_t>(i)];
    return v;
}

constexpr int64_t kA = 100001, kB = 100002, kC = 100003, kD = 100004;

TEST(ConferenceRecordTest, FieldsAtTheirOffsetsAndBack) {
    ConferenceRecord r;
    r.m_nMedia = 0;
    r.m_szCreatorNick[0] = 'a';
    r.m_n64CreatorID = kA;
    r.m_nConfID = 0x01020304;
    ASSERT_TRUE(AddIdToList(r, kA));
    ASSERT_TRUE(AddIdToList(r, -kB));
    const std::vector<uint8_t> b = r.Write();
    ASSERT_EQ(b.size(), 104u);
    EXPECT_EQ(Le(b, 0, 4), 0u);
    EXPECT_EQ(b[4], 'a');
    EXPECT_EQ(Le(b, 24, 8), static_cast<uint64_t>(kA));
    EXPECT_EQ(Le(b, 32, 4), 0x01020304u);
    EXPECT_EQ(Le(b, 36, 4), 2u);
    EXPECT_EQ(Le(b, 40, 8), static_cast<uint64_t>(kA));
    EXPECT_EQ(static_cast<int64_t>(Le(b, 48, 8)), -kB);
    EXPECT_EQ(Le(b, 56, 8), 0u);

    const auto back = ConferenceRecord::Read(b.data(), b.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Write(), b);
    EXPECT_EQ(back->Attenders(), (std::vector<int64_t> {kA, -kB}));

    EXPECT_FALSE(ConferenceRecord::Read(b.data(), 103));
    std::vector<uint8_t> bad = b;
    bad[36] = 9;  // nine attenders cannot be
    EXPECT_FALSE(ConferenceRecord::Read(bad.data(), bad.size()));
}

TEST(ConferenceRecordTest, ListComparesByAbsoluteValueAndHoldsEight) {
    ConferenceRecord r;
    EXPECT_TRUE(AddIdToList(r, kA));
    EXPECT_FALSE(AddIdToList(r, -kA));
    for (int64_t i = 1; i < 8; ++i) EXPECT_TRUE(AddIdToList(r, kA + i));
    EXPECT_FALSE(AddIdToList(r, kA + 8));  // a ninth
    RemoveIdFromList(r, -(kA + 3));        // removal by either sign
    EXPECT_EQ(r.m_nAttenderCnt, 7u);
    EXPECT_FALSE(HasAttender(r, kA + 3));
    EXPECT_EQ(r.Attenders()[3], kA + 4);  // order kept
    EXPECT_EQ(r.m_an64Attenders[7], 0);   // unused entries zero
}

TEST(ConferenceControlTest, PresenceChangeAndWordsLayouts) {
    const std::vector<uint8_t> p = ConferencePresence {kB, 77}.Write();
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(Le(p, 0, 8), static_cast<uint64_t>(kB));
    EXPECT_EQ(Le(p, 8, 4), 77u);

    ConferenceChange c;
    c.sender = kA;
    c.confId = 77;
    c.subject = kC;
    c.kind = ConferenceChange::kKindFinished;
    const std::vector<uint8_t> cb = c.Write();
    ASSERT_EQ(cb.size(), 32u);
    EXPECT_EQ(Le(cb, 0, 8), static_cast<uint64_t>(kA));
    EXPECT_EQ(Le(cb, 8, 4), 77u);
    EXPECT_EQ(Le(cb, 16, 8), static_cast<uint64_t>(kC));
    EXPECT_EQ(Le(cb, 24, 4), 1u);
    const auto cr = ConferenceChange::Read(cb.data(), cb.size());
    ASSERT_TRUE(cr);
    EXPECT_EQ(cr->subject, kC);
    EXPECT_FALSE(ConferenceChange::Read(cb.data(), 31));
    EXPECT_FALSE(ConferencePresence::Read(p.data(), 15));
}

TEST(ConferenceControlTest, WordsFieldHoldsSixteenChineseCharactersAndALongerLineIsCutBetweenCharacters) {
    const std::string sixteen = "一二三四五六七八九十百千万亿兆京";
    const auto w = ConferenceWords::Make(kA, 5, sixteen);
    ASSERT_TRUE(w);
    const std::vector<uint8_t> b = w->Write();
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(Le(b, 8, 4), 5u);
    EXPECT_NE(b[12 + 31], 0);
    EXPECT_EQ(b[12 + 32], 0);
    EXPECT_EQ(ConferenceWords::Read(b.data(), b.size())->Text(), sixteen);
    EXPECT_TRUE(ConferenceWords::Make(kA, 5, "<b>x</b>"));
    // A line over the field (characters of four bytes each) loses only its
    // tail, cut between characters, and stays terminated.
    struct Case { std::string line, sent; } cases[] = {
        {sixteen + "国", sixteen},
        {"好😀😀😀😀😀😀😀😀", "好😀😀😀😀😀😀😀"},
        {"😀😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀"},
    };
    for (const Case& c : cases) {
        const auto cut = ConferenceWords::Make(kA, 5, c.line);
        ASSERT_TRUE(cut) << c.line;
        const std::vector<uint8_t> cb = cut->Write();
        EXPECT_EQ(cb[12 + 32], 0) << c.line;
        EXPECT_EQ(ConferenceWords::Read(cb.data(), cb.size())->Text(), c.sent);
    }

    // A forged line without its terminator is read no further than its field.
    std::vector<uint8_t> forged(64, 'A');
    const auto f = ConferenceWords::Read(forged.data(), forged.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Text(), std::string(33, 'A'));
}

TEST(ConferenceChecksTest, EndsAndRemovalsCountOnlyFromTheCreator) {
    using E = ConferenceChangeEffect;
    constexpr uint32_t kFin = ConferenceChange::kKindFinished, kLeft = ConferenceChange::kKindLeft;
    // I am C; A created the conference.
    struct Case {
        const char* what;
        int64_t recordSender, messageSender, subject;
        uint32_t kind;
        E want;
    } cases[] = {
        {"creator ends", kA, kA, 0, kFin, E::Finish},
        {"creator removes me", kA, kA, kC, kLeft, E::Finish},
        {"creator removes B", kA, kA, kB, kLeft, E::AttenderLeft},
        {"B leaves", kB, kB, kB, kLeft, E::AttenderLeft},
        {"B forges an end", kB, kB, 0, kFin, E::Ignore},
        {"B forges my removal", kB, kB, kC, kLeft, E::Ignore},
        {"B forges D's removal", kB, kB, kD, kLeft, E::Ignore},
        {"B names A as the sender", kA, kB, 0, kFin, E::Ignore},
        {"B says A left", kA, kB, kA, kLeft, E::Ignore},
        {"unknown kind", kA, kA, kB, 7, E::Ignore},
    };
    for (const Case& c : cases) {
        ConferenceChange r;
        r.sender = c.recordSender;
        r.confId = 9;
        r.subject = c.subject;
        r.kind = c.kind;
        EXPECT_EQ(DecideConferenceChange(r, c.messageSender, kC, kA), c.want) << c.what;
    }
    // A refusal is the refuser's own departure.
    EXPECT_EQ(DecideConferenceChange(RefusalAsDeparture(kB, 9), kB, kA, kA), E::AttenderLeft);
}

TEST(ConferenceChecksTest, InvitationsAndPresence) {
    ConferenceRecord r;
    r.m_n64CreatorID = kA;
    r.m_nConfID = 9;
    ASSERT_TRUE(AddIdToList(r, kA));
    ASSERT_TRUE(AddIdToList(r, kB));
    EXPECT_TRUE(AcceptInvitation(r, kA, kB));
    EXPECT_FALSE(AcceptInvitation(r, kD, kB)) << "somebody else's conference";
    EXPECT_FALSE(AcceptInvitation(r, kA, kC)) << "a list that does not name me";

    // The creator (A) takes presence only from those it invited.
    EXPECT_TRUE(AcceptPresence({kB, 9}, kB, kA, &r));
    EXPECT_FALSE(AcceptPresence({kD, 9}, kD, kA, &r));
    EXPECT_FALSE(AcceptPresence({kB, 9}, kD, kA, &r)) << "a record naming somebody else";
    EXPECT_FALSE(AcceptPresence({kB, 9}, kB, kA, nullptr));
    // An invitee (B) hears of later invitees only through their presence.
    EXPECT_TRUE(AcceptPresence({kD, 9}, kD, kB, &r));
}

TEST(ConferenceTableTest, OneRecordPerIdAndAnnouncedAttendersNegative) {
    ConferenceTable t;
    ConferenceRecord r;
    r.m_nConfID = 9;
    r.m_n64CreatorID = kA;
    ASSERT_TRUE(t.Add(r));
    EXPECT_FALSE(t.Add(r));
    EXPECT_EQ(t.Size(), 1u);
    t.UpdateAttender(9, kC, true);
    EXPECT_EQ(t.Get(9).Attenders(), (std::vector<int64_t> {-kC}));
    t.RemoveAttender(9, kC);
    EXPECT_EQ(t.Get(9).m_nAttenderCnt, 0u);
    // Unknown ids: nothing changes; the copy is an empty audio record.
    t.AddAttender(10, kB);
    EXPECT_EQ(t.Get(10).m_nMedia, 1u);
    EXPECT_EQ(t.Get(10).m_nConfID, 0u);
    t.Erase(9);
    EXPECT_EQ(t.Size(), 0u);
}

}  // namespace
}  // namespace chat
