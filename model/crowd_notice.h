// Crowd notices: the owner's notice text with its read state, and the
// 448-byte notice body that members send each other when a crowd changes
// (types 16 left or removed, 17 joined, 18 notice changed, 19 dismissed,
// 46 nickname inside the crowd).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace model {

// ---- Notice read state (UI thread only, no lock) ----

struct CrowdNoticeRead {
    int64_t m_n64CrowdID = 0;
    int64_t m_n64ReadTime = 0;
};
// In the order the crowds were first entered; never an owned crowd.
std::vector<CrowdNoticeRead>& CrowdNoticesRead();

// Unless the user owns the crowd: the crowd's element gets the time, or a new
// element is appended.
void SetCrowdNoticeRead(int64_t crowdId, int64_t readTime);
// Joined crowds only.
void SetCrowdNotice(int64_t crowdId, const std::string& notice, int64_t time);
int64_t GetCrowdNoticeTime(int64_t crowdId);
// The notice text; for a joined crowd it counts as read from now on.
std::string GetCrowdNotice(int64_t crowdId);
// 1 for an owned crowd, an empty notice or a read time equal to the notice's.
int IsCrowdNoticeRead(int64_t crowdId);
// {"<crowd id>": time, ...} in styled form; "" when nothing is listed.
std::string CrowdNoticeReadToJson();

// ---- The notice body ----

enum CrowdNoticeType : uint8_t {
    CROWD_NOTICE_REMOVED = 16,
    CROWD_NOTICE_ATTENDED = 17,
    CROWD_NOTICE_CONFIG = 18,
    CROWD_NOTICE_DISMISSED = 19,
    CROWD_NOTICE_NICKNAME = 46,
};
bool IsCrowdNoticeType(uint8_t type);
// 16, 17 and 19 travel plain; 18 and 46 have their first 64 bytes enciphered.
bool IsPlainCrowdNotice(uint8_t type);

struct CrowdNoticeBody {
    static constexpr size_t kCrowdIdOffset = 0;
    static constexpr size_t kSubjectOffset = kCrowdIdOffset + 8;
    static constexpr size_t kText1Offset = kSubjectOffset + 8;
    static constexpr size_t kText1Size = 16;
    static constexpr size_t kText2Offset = kText1Offset + kText1Size;
    static constexpr size_t kText2Size = 401;
    static constexpr size_t kPaddingOffset = kText2Offset + kText2Size;
    static constexpr size_t kPaddingSize = 7;
    static constexpr size_t kValueOffset = kPaddingOffset + kPaddingSize;
    static constexpr size_t kSize = kValueOffset + 8;
    // Characters of text 2 that travel.
    static constexpr size_t kText2MaxChars = 200;

    int64_t crowdId = 0;
    int64_t subjectId = 0;
    std::string text1;  // UTF-8
    std::string text2;  // UTF-8
    int64_t value = 0;

    // Text 1 is cut at a character boundary to fit its field and text 2 to
    // its first 200 characters, so a long nickname still travels.
    std::array<uint8_t, kSize> Write() const;
    // nullopt for fewer than 448 bytes.
    static std::optional<CrowdNoticeBody> Read(const uint8_t* in, size_t len);
};
static_assert(CrowdNoticeBody::kText1Offset == 16);
static_assert(CrowdNoticeBody::kText2Offset == 32);
static_assert(CrowdNoticeBody::kPaddingOffset == 433);
static_assert(CrowdNoticeBody::kValueOffset == 440);
static_assert(CrowdNoticeBody::kSize == 448);

// The longest head of the text whose code page 936 form with its terminator
// fits in `size` bytes, never splitting a character.
std::string CutToCp936Field(const std::string& utf8, size_t size);

// Whether a received notice may change anything. A notice that comes plain
// could name anybody, so the sender must be the one it is about, or the
// owner of the crowd for what only the owner may do; and the crowd named in
// the body must be the crowd the message was sent for.
struct CrowdNoticeCheck {
    uint8_t type = 0;
    int64_t senderId = 0;
    int64_t messageCrowdId = 0;  // the crowd id of the message header
    int64_t ownerId = 0;         // the crowd's owner as this user knows it
    bool senderIsMember = false; // the sender is in this user's member list
    const CrowdNoticeBody* body = nullptr;
};
bool AcceptCrowdNotice(const CrowdNoticeCheck& check);
// Whether a notice that only the owner may send (a removal of somebody else,
// the dismissal) was refused for want of the owner, who is unknown until the
// crowd's data have come: once the service's data name the owner, the notice
// can be judged again. The sender is never taken on its word.
bool CrowdNoticeAwaitsOwner(const CrowdNoticeCheck& check);

// What a received notice changed (the main window applies it; an open crowd
// window shows it).
struct CrowdNoticeOutcome {
    bool applied = false;
    uint8_t type = 0;
    int64_t crowdId = 0;
    int64_t subjectId = 0;
    bool membersChanged = false;  // the member list of the crowd changed
    bool leftCrowd = false;       // the user was removed, or the crowd was dismissed
    bool noticeChanged = false;
    // Refused until the crowd's data name its owner (CrowdNoticeAwaitsOwner).
    bool awaitsOwner = false;
};

}  // namespace model
