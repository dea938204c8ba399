// Conferences without windows: the conference record (also the invitation's
// payload), the three control records (presence 39, change 40, words 41),
// the table of known conferences and the checks a received control record
// must pass before it changes anything. All records are written and read
// field by field, little-endian, at fixed offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace chat {

inline constexpr uint8_t TYPE_CONFERENCEWORDS = 41;
// Every control record travels as a 64-byte payload, the record at its start.
inline constexpr size_t kConferencePayloadSize = 64;
inline constexpr size_t kMaxConferenceAttenders = 8;

// One conference this user created, joined or was invited to (104 bytes).
// Attender ids compare by absolute value; a negative id is an attender that
// announced itself.
struct ConferenceRecord {
    static constexpr size_t kMediaOffset = 0;
    static constexpr size_t kCreatorNickOffset = kMediaOffset + 4;
    static constexpr size_t kCreatorNickSize = 16;
    static constexpr size_t kCreatorIdOffset = kCreatorNickOffset + kCreatorNickSize + 4;
    static constexpr size_t kConfIdOffset = kCreatorIdOffset + 8;
    static constexpr size_t kCountOffset = kConfIdOffset + 4;
    static constexpr size_t kAttendersOffset = kCountOffset + 4;
    static constexpr size_t kSize = kAttendersOffset + 8 * kMaxConferenceAttenders;

    uint32_t m_nMedia = 1;  // 1 audio, 0 video
    std::array<char, kCreatorNickSize> m_szCreatorNick {};
    int64_t m_n64CreatorID = 0;
    uint32_t m_nConfID = 0;
    uint32_t m_nAttenderCnt = 0;
    std::array<int64_t, kMaxConferenceAttenders> m_an64Attenders {};

    bool Audio() const { return m_nMedia != 0; }
    std::vector<int64_t> Attenders() const;
    // Null for a short payload or an attender count above eight.
    static std::optional<ConferenceRecord> Read(const uint8_t* data, size_t size);
    std::vector<uint8_t> Write() const;
};
static_assert(ConferenceRecord::kSize == 104);

// Appends the id unless the list is full or holds its absolute value;
// true when appended.
bool AddIdToList(ConferenceRecord& r, int64_t id);
// Drops every entry of the id's absolute value, keeping the others' order.
void RemoveIdFromList(ConferenceRecord& r, int64_t id);
bool HasAttender(const ConferenceRecord& r, int64_t id);

// Type 39: the sender is present in the conference.
struct ConferencePresence {
    static constexpr size_t kSenderOffset = 0;
    static constexpr size_t kConfIdOffset = kSenderOffset + 8;
    static constexpr size_t kSize = kConfIdOffset + 4 + 4;
    int64_t sender = 0;
    uint32_t confId = 0;
    static std::optional<ConferencePresence> Read(const uint8_t* data, size_t size);
    std::vector<uint8_t> Write() const;
};
static_assert(ConferencePresence::kSize == 16);

// Type 40: the conference ended (kind 1) or the subject left or was removed (kind 0).
struct ConferenceChange {
    static constexpr uint32_t kKindLeft = 0;
    static constexpr uint32_t kKindFinished = 1;
    static constexpr size_t kSenderOffset = 0;
    static constexpr size_t kConfIdOffset = kSenderOffset + 8;
    static constexpr size_t kSubjectOffset = kConfIdOffset + 4 + 4;
    static constexpr size_t kKindOffset = kSubjectOffset + 8;
    static constexpr size_t kSize = kKindOffset + 4 + 4;
    int64_t sender = 0;
    uint32_t confId = 0;
    int64_t subject = 0;
    uint32_t kind = kKindLeft;
    static std::optional<ConferenceChange> Read(const uint8_t* data, size_t size);
    std::vector<uint8_t> Write() const;
};
static_assert(ConferenceChange::kSize == 32);

// Type 41: a short line said in the conference, code page 936 in 33 bytes.
struct ConferenceWords {
    static constexpr size_t kSenderOffset = 0;
    static constexpr size_t kConfIdOffset = kSenderOffset + 8;
    static constexpr size_t kTextOffset = kConfIdOffset + 4;
    static constexpr size_t kTextSize = 33;
    static constexpr size_t kSize = kTextOffset + kTextSize + 3;
    int64_t sender = 0;
    uint32_t confId = 0;
    std::array<char, kTextSize> text {};

    // Null when the text with its terminator does not fit (never cut).
    static std::optional<ConferenceWords> Make(int64_t sender, uint32_t confId, const std::string& utf8);
    // The field as UTF-8, read no further than its 33 bytes.
    std::string Text() const;
    static std::optional<ConferenceWords> Read(const uint8_t* data, size_t size);
    std::vector<uint8_t> Write() const;
};
static_assert(ConferenceWords::kSize == 48);

// What a received type-40 record does. The end of a conference and the
// removal of anybody else count only from its creator, a departure only from
// the one leaving, and the record must name the message's real sender:
// otherwise any attender could end the conference for all or expel others.
enum class ConferenceChangeEffect { Ignore, Finish, AttenderLeft };
ConferenceChangeEffect DecideConferenceChange(const ConferenceChange& c, int64_t messageSender, int64_t myId,
                                              int64_t creatorId);

// A refusal (8) of an invitation, seen as the refusing user's departure.
ConferenceChange RefusalAsDeparture(int64_t refuser, uint32_t confId);

// A received invitation (37, 38) counts only from the conference's creator
// and with a list that names this user.
bool AcceptInvitation(const ConferenceRecord& r, int64_t messageSender, int64_t myId);

// A received presence (39). The record must name its real sender; the
// creator takes it only from somebody it invited, so no contact can join a
// conference (and receive its media) uninvited.
bool AcceptPresence(const ConferencePresence& p, int64_t messageSender, int64_t myId, const ConferenceRecord* conf);

// The conferences this user knows, in the order they arrived. UI thread.
class ConferenceTable {
public:
    // False when a record of that conference id exists already.
    bool Add(const ConferenceRecord& r);
    // A copy; an empty audio record when the id is unknown.
    ConferenceRecord Get(uint32_t confId) const;
    const ConferenceRecord* Find(uint32_t confId) const;
    void Erase(uint32_t confId);
    void AddAttender(uint32_t confId, int64_t id);
    void RemoveAttender(uint32_t confId, int64_t id);
    // Adds the id negated (it announced itself), or removes it.
    void UpdateAttender(uint32_t confId, int64_t id, bool add);
    size_t Size() const { return m_records.size(); }
    const std::vector<ConferenceRecord>& Records() const { return m_records; }
    void Clear() { m_records.clear(); }

private:
    ConferenceRecord* FindMutable(uint32_t confId);
    std::vector<ConferenceRecord> m_records;
};

ConferenceTable& Conferences();

}  // namespace chat
