/*
 * Converts conference records and control messages to and from fixed-layout byte buffers, decides
 * whether a received one counts, and keeps the list of known conferences. The readers give nothing
 * for a null or short buffer. The Accept and Decide checks then compare the record with the
 * message's own sender and this user's id; they change nothing themselves, so the caller applies
 * their answer to the table. Attender changes in the table go through AddIdToList and
 * RemoveIdFromList, which ignore an id's sign. The table is one shared instance without a lock,
 * which is why Conferences() asserts the UI thread.
 */
#include "chat/core/conference_state.h"

#include <algorithm>
#include <cstring>

#include "net/wire.h"
#include "util/gbk_cut.h"
#include "util/text.h"
#include "platform/message_queue.h"

namespace chat {

namespace {

int64_t Abs(int64_t id) { return id < 0 ? -id : id; }

}  // namespace

std::vector<int64_t> ConferenceRecord::Attenders() const {
    // The count is a public field, so it is capped here before it bounds the iterators; a count of
    // 12 still yields at most the 8 entries the array has.
    const size_t n = std::min<size_t>(m_nAttenderCnt, kMaxConferenceAttenders);
    return {m_an64Attenders.begin(), m_an64Attenders.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::optional<ConferenceRecord> ConferenceRecord::Read(const uint8_t* data, size_t size) {
    if (!data || size < kSize) return std::nullopt;
    ConferenceRecord r;
    r.m_nMedia = net::GetU32(data, kMediaOffset);
    // Copied as raw bytes: all 16 may be in use, so the field need not end in a zero and must be
    // read with its length.
    std::memcpy(r.m_szCreatorNick.data(), data + kCreatorNickOffset, kCreatorNickSize);
    r.m_n64CreatorID = net::GetI64(data, kCreatorIdOffset);
    r.m_nConfID = net::GetU32(data, kConfIdOffset);
    r.m_nAttenderCnt = net::GetU32(data, kCountOffset);
    if (r.m_nAttenderCnt > kMaxConferenceAttenders) return std::nullopt;
    // Slots past the count become zero whatever the payload holds there. With a count of 2, the
    // entries at offsets 40 and 48 are read and the six from 56 on are ignored.
    for (size_t i = 0; i < kMaxConferenceAttenders; ++i)
        r.m_an64Attenders[i] = i < r.m_nAttenderCnt ? net::GetI64(data, kAttendersOffset + 8 * i) : 0;
    return r;
}

std::vector<uint8_t> ConferenceRecord::Write() const {
    // Starting from zeros fixes the four bytes between the nick, which ends at 20, and the creator
    // id at 24; no field covers them.
    std::vector<uint8_t> b(kSize, 0);
    net::PutU32(b.data(), kMediaOffset, m_nMedia);
    std::memcpy(b.data() + kCreatorNickOffset, m_szCreatorNick.data(), kCreatorNickSize);
    net::PutI64(b.data(), kCreatorIdOffset, m_n64CreatorID);
    net::PutU32(b.data(), kConfIdOffset, m_nConfID);
    net::PutU32(b.data(), kCountOffset, m_nAttenderCnt);
    for (size_t i = 0; i < kMaxConferenceAttenders; ++i)
        net::PutI64(b.data(), kAttendersOffset + 8 * i, i < m_nAttenderCnt ? m_an64Attenders[i] : 0);
    return b;
}

bool HasAttender(const ConferenceRecord& r, int64_t id) {
    const std::vector<int64_t> list = r.Attenders();
    return std::any_of(list.begin(), list.end(), [&](int64_t a) { return Abs(a) == Abs(id); });
}

bool AddIdToList(ConferenceRecord& r, int64_t id) {
    // Zero is refused because it marks an unused slot. The duplicate test ignores the sign, so -7
    // is not added beside 7, and the entry already there keeps its sign.
    if (id == 0 || r.m_nAttenderCnt >= kMaxConferenceAttenders || HasAttender(r, id)) return false;
    r.m_an64Attenders[r.m_nAttenderCnt++] = id;
    return true;
}

void RemoveIdFromList(ConferenceRecord& r, int64_t id) {
    // Works from a copy, because the array is cleared and refilled in place. Refilling closes the
    // gap: removing 7 from {5, -7, 9} leaves {5, 9} with a count of 2 and zeros behind.
    const std::vector<int64_t> list = r.Attenders();
    r.m_an64Attenders.fill(0);
    r.m_nAttenderCnt = 0;
    for (int64_t a : list)
        if (Abs(a) != Abs(id)) r.m_an64Attenders[r.m_nAttenderCnt++] = a;
}

std::optional<ConferencePresence> ConferencePresence::Read(const uint8_t* data, size_t size) {
    if (!data || size < kSize) return std::nullopt;
    return ConferencePresence {net::GetI64(data, kSenderOffset), net::GetU32(data, kConfIdOffset)};
}

std::vector<uint8_t> ConferencePresence::Write() const {
    std::vector<uint8_t> b(kSize, 0);
    net::PutI64(b.data(), kSenderOffset, sender);
    net::PutU32(b.data(), kConfIdOffset, confId);
    return b;
}

std::optional<ConferenceChange> ConferenceChange::Read(const uint8_t* data, size_t size) {
    if (!data || size < kSize) return std::nullopt;
    ConferenceChange c;
    c.sender = net::GetI64(data, kSenderOffset);
    c.confId = net::GetU32(data, kConfIdOffset);
    c.subject = net::GetI64(data, kSubjectOffset);
    c.kind = net::GetU32(data, kKindOffset);
    return c;
}

std::vector<uint8_t> ConferenceChange::Write() const {
    std::vector<uint8_t> b(kSize, 0);
    net::PutI64(b.data(), kSenderOffset, sender);
    net::PutU32(b.data(), kConfIdOffset, confId);
    net::PutI64(b.data(), kSubjectOffset, subject);
    net::PutU32(b.data(), kKindOffset, kind);
    return b;
}

std::optional<ConferenceWords> ConferenceWords::Make(int64_t sender, uint32_t confId, const std::string& utf8) {
    ConferenceWords w;
    w.sender = sender;
    w.confId = confId;
    // The page holds a line to sixteen characters, but a character outside
    // the two-byte set takes four bytes: such a line loses only its tail,
    // cut between characters, rather than all of it.
    std::string gbk = util::StringToCp936(utf8);
    // Leaves at most 32 bytes, so the last byte of the zero-filled field stays as the terminator.
    // Sixteen two-byte characters fit exactly; fifteen of them and one of four bytes make 34, so
    // the last character goes and 30 bytes remain.
    gbk.resize(util::GbkCutLength(gbk, kTextSize - 1));
    std::memcpy(w.text.data(), gbk.data(), gbk.size());
    return w;
}

// Passes the field size because a received text is copied as it came and may have no terminator
// within its 33 bytes.
std::string ConferenceWords::Text() const { return util::Cp936ToString(text.data(), kTextSize); }

std::optional<ConferenceWords> ConferenceWords::Read(const uint8_t* data, size_t size) {
    if (!data || size < kSize) return std::nullopt;
    ConferenceWords w;
    w.sender = net::GetI64(data, kSenderOffset);
    w.confId = net::GetU32(data, kConfIdOffset);
    std::memcpy(w.text.data(), data + kTextOffset, kTextSize);
    return w;
}

std::vector<uint8_t> ConferenceWords::Write() const {
    std::vector<uint8_t> b(kSize, 0);
    net::PutI64(b.data(), kSenderOffset, sender);
    net::PutU32(b.data(), kConfIdOffset, confId);
    std::memcpy(b.data() + kTextOffset, text.data(), kTextSize);
    return b;
}

// Checks the sender first, then the kind, then whom the change is about. With creator 100 and this
// user 200, a departure of 200 sent by 100 gives Finish, the same one sent by 300 gives Ignore,
// and 300 reporting its own departure gives AttenderLeft.
ConferenceChangeEffect DecideConferenceChange(const ConferenceChange& c, int64_t messageSender, int64_t myId,
                                              int64_t creatorId) {
    if (messageSender <= 0 || c.sender != messageSender) return ConferenceChangeEffect::Ignore;
    // An unknown creator, given as zero or less, matches nobody, so no change can then end the
    // conference for this user.
    const bool fromCreator = creatorId > 0 && messageSender == creatorId;
    if (c.kind == ConferenceChange::kKindFinished)
        return fromCreator ? ConferenceChangeEffect::Finish : ConferenceChangeEffect::Ignore;
    if (c.kind != ConferenceChange::kKindLeft) return ConferenceChangeEffect::Ignore;
    // Being removed by the creator ends the conference on this side. This test must stay ahead of
    // the next one, which would otherwise report this user as just another attender who left.
    if (c.subject == myId) return fromCreator ? ConferenceChangeEffect::Finish : ConferenceChangeEffect::Ignore;
    if (c.subject == messageSender || fromCreator) return ConferenceChangeEffect::AttenderLeft;
    return ConferenceChangeEffect::Ignore;
}

// Sender and subject are the same user, so DecideConferenceChange treats the result as that user's
// own departure and needs no separate rule for refusals.
ConferenceChange RefusalAsDeparture(int64_t refuser, uint32_t confId) {
    ConferenceChange c;
    c.sender = refuser;
    c.confId = confId;
    c.subject = refuser;
    c.kind = ConferenceChange::kKindLeft;
    return c;
}

bool AcceptInvitation(const ConferenceRecord& r, int64_t messageSender, int64_t myId) {
    // The creator must be in the attender list too, and conference id 0 is refused because it is
    // the default of a record that was never filled.
    return messageSender > 0 && r.m_n64CreatorID == messageSender && r.m_nConfID != 0 && HasAttender(r, myId) &&
           HasAttender(r, messageSender);
}

bool AcceptPresence(const ConferencePresence& p, int64_t messageSender, int64_t myId, const ConferenceRecord* conf) {
    if (messageSender <= 0 || p.sender != messageSender || messageSender == myId || !conf) return false;
    // Only the creator checks the list. Other attenders accept a sender missing from theirs, as
    // long as they know the conference.
    if (conf->m_n64CreatorID == myId) return HasAttender(*conf, messageSender);
    return true;
}

// ---- The table ----

bool ConferenceTable::Add(const ConferenceRecord& r) {
    if (Find(r.m_nConfID)) return false;
    m_records.push_back(r);
    return true;
}

// An unknown id gives a default record, whose conference id is 0; use Find where the two cases
// must be told apart.
ConferenceRecord ConferenceTable::Get(uint32_t confId) const {
    if (const ConferenceRecord* r = Find(confId)) return *r;
    return ConferenceRecord {};
}

// The pointer goes into the vector, so it must not be kept across Add, Erase or Clear, which may
// move or destroy the record.
const ConferenceRecord* ConferenceTable::Find(uint32_t confId) const {
    for (const ConferenceRecord& r : m_records)
        if (r.m_nConfID == confId) return &r;
    return nullptr;
}

ConferenceRecord* ConferenceTable::FindMutable(uint32_t confId) {
    for (ConferenceRecord& r : m_records)
        if (r.m_nConfID == confId) return &r;
    return nullptr;
}

void ConferenceTable::Erase(uint32_t confId) {
    auto it = std::find_if(m_records.begin(), m_records.end(),
                           [&](const ConferenceRecord& r) { return r.m_nConfID == confId; });
    if (it != m_records.end()) m_records.erase(it);
}

void ConferenceTable::AddAttender(uint32_t confId, int64_t id) {
    if (ConferenceRecord* r = FindMutable(confId)) AddIdToList(*r, id);
}

void ConferenceTable::RemoveAttender(uint32_t confId, int64_t id) {
    if (ConferenceRecord* r = FindMutable(confId)) RemoveIdFromList(*r, id);
}

void ConferenceTable::UpdateAttender(uint32_t confId, int64_t id, bool add) {
    // Abs comes before the minus so that the stored id is negative whichever sign the caller
    // passes: both 7 and -7 are added as -7. An id already listed stays as it is, even if it is
    // stored as 7.
    if (add)
        AddAttender(confId, -Abs(id));
    else
        RemoveAttender(confId, id);
}

ConferenceTable& Conferences() {
    platform::AssertOnUiThread();
    static ConferenceTable table;
    return table;
}

}  // namespace chat
