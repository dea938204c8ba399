/*
 * Tracks which crowd notices the user has read, in a UI-thread list, while the notice text and
 * time live in the crowd records under g_csGlobal. GetCrowdNotice joins the two: fetching a joined
 * crowd's notice also stores its time as read, and IsCrowdNoticeRead compares that stored time
 * with the record's. The rest packs and unpacks the fixed 448-byte body and judges a received one:
 * Read yields the body, AcceptCrowdNotice holds it against sender, owner and message header, and
 * CrowdNoticeAwaitsOwner picks out the refusals that a known owner could turn.
 */
#include "model/crowd_notice.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <json/value.h>

#include "model/globals.h"
#include "model/record_lists.h"
#include "util/json.h"
#include "util/text.h"
#include "platform/message_queue.h"

namespace model {

using Guard = std::lock_guard<platform::RecursiveLock>;

std::vector<CrowdNoticeRead>& CrowdNoticesRead() {
    platform::AssertOnUiThread();
    // Allocated once and never freed, so no destructor runs at exit and the returned reference
    // stays valid.
    static auto& list = *new std::vector<CrowdNoticeRead>();
    return list;
}

namespace {

bool OwnsCrowd(int64_t crowdId) { return IsCrowdOwner(crowdId, Session().g_n64UserID); }

CrowdRecord* AttendedCrowd(int64_t crowdId) {
    // The pointer leads into the shared vector: use it only under g_csGlobal and before the table
    // grows or shrinks.
    for (CrowdRecord& c : Lists().g_vecAttendedCrowds)
        if (c.m_n64CrowdID == crowdId)
            return &c;
    return nullptr;
}

CrowdNoticeRead* ReadEntry(int64_t crowdId) {
    for (CrowdNoticeRead& e : CrowdNoticesRead())
        if (e.m_n64CrowdID == crowdId)
            return &e;
    return nullptr;
}

void PutLE64(uint8_t* p, int64_t v) {
    // Shifting the unsigned value keeps negative numbers well defined; 0x0102 becomes 02 01 and
    // six zero bytes on any host.
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

int64_t GetLE64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

// The first `chars` characters of a UTF-8 text.
std::string FirstChars(const std::string& utf8, size_t chars) {
    size_t i = 0, n = 0;
    while (i < utf8.size() && n < chars) {
        ++i;
        // Continuation bytes (10xxxxxx) belong to the character before them: in 61 C3 A9 the
        // second character ends at byte 3.
        while (i < utf8.size() && (static_cast<uint8_t>(utf8[i]) & 0xC0) == 0x80)
            ++i;
        ++n;
    }
    return utf8.substr(0, i);
}

}  // namespace

void SetCrowdNoticeRead(int64_t crowdId, int64_t readTime) {
    if (OwnsCrowd(crowdId))
        return;
    if (CrowdNoticeRead* e = ReadEntry(crowdId))
        e->m_n64ReadTime = readTime;
    else
        CrowdNoticesRead().push_back({crowdId, readTime});
}

void SetCrowdNotice(int64_t crowdId, const std::string& notice, int64_t time) {
    Guard lock(g_csGlobal);
    if (CrowdRecord* c = AttendedCrowd(crowdId)) {
        c->m_strNotice = notice;
        c->m_n64NoticeTime = time;
    }
}

int64_t GetCrowdNoticeTime(int64_t crowdId) {
    Guard lock(g_csGlobal);
    const CrowdRecord* c = AttendedCrowd(crowdId);
    return c ? c->m_n64NoticeTime : 0;
}

std::string GetCrowdNotice(int64_t crowdId) {
    Guard lock(g_csGlobal);
    for (const CrowdRecord& c : Lists().g_vecCreatedCrowds)
        if (c.m_n64CrowdID == crowdId)
            return c.m_strNotice;
    if (const CrowdRecord* c = AttendedCrowd(crowdId)) {
        // Reaches CrowdNoticesRead, so asking for a joined crowd's notice belongs on the UI
        // thread.
        SetCrowdNoticeRead(crowdId, c->m_n64NoticeTime);
        return c->m_strNotice;
    }
    return std::string();
}

int IsCrowdNoticeRead(int64_t crowdId) {
    if (OwnsCrowd(crowdId))
        return 1;
    if (GetCrowdCopy(crowdId).m_strNotice.empty())
        return 1;
    const int64_t noticeTime = GetCrowdNoticeTime(crowdId);
    const CrowdNoticeRead* e = ReadEntry(crowdId);
    // Equality decides, not order: any other notice time, even an earlier one, makes the notice
    // unread again, as does a missing entry.
    return e && e->m_n64ReadTime == noticeTime ? 1 : 0;
}

std::string CrowdNoticeReadToJson() {
    Json::Value root(Json::objectValue);
    for (const CrowdNoticeRead& e : CrowdNoticesRead())
        if (!OwnsCrowd(e.m_n64CrowdID))
            root[util::Int64ToString(e.m_n64CrowdID)] = Json::Int64(e.m_n64ReadTime);
    return root.empty() ? std::string() : util::JsonToStyledText(root);
}

bool IsCrowdNoticeType(uint8_t type) { return (type >= 16 && type <= 19) || type == 46; }

bool IsPlainCrowdNotice(uint8_t type) { return type == 16 || type == 17 || type == 19; }

std::string CutToCp936Field(const std::string& utf8, size_t size) {
    if (size == 0)
        return std::string();
    std::string head = utf8;
    // One byte is kept for the terminator. With size 16, eight two-byte characters need 17, so the
    // last goes and seven take 15.
    while (!head.empty() && util::StringToCp936(head).size() + 1 > size) {
        size_t cut = head.size() - 1;
        while (cut > 0 && (static_cast<uint8_t>(head[cut]) & 0xC0) == 0x80)
            --cut;
        head.resize(cut);
    }
    return head;
}

std::array<uint8_t, CrowdNoticeBody::kSize> CrowdNoticeBody::Write() const {
    // Zeroed first, so the padding, which nothing below writes, travels as zeros. Text 2 fits
    // exactly: 200 characters of at most two bytes and a terminator make 401.
    std::array<uint8_t, kSize> out {};
    PutLE64(&out[kCrowdIdOffset], crowdId);
    PutLE64(&out[kSubjectOffset], subjectId);
    (void)util::WideToGbk(CutToCp936Field(text1, kText1Size), reinterpret_cast<char*>(&out[kText1Offset]),
                          kText1Size);
    (void)util::WideToGbk(CutToCp936Field(FirstChars(text2, kText2MaxChars), kText2Size),
                          reinterpret_cast<char*>(&out[kText2Offset]), kText2Size);
    PutLE64(&out[kValueOffset], value);
    return out;
}

std::optional<CrowdNoticeBody> CrowdNoticeBody::Read(const uint8_t* in, size_t len) {
    if (!in || len < kSize)
        return std::nullopt;
    CrowdNoticeBody b;
    b.crowdId = GetLE64(in + kCrowdIdOffset);
    b.subjectId = GetLE64(in + kSubjectOffset);
    b.text1 = util::Cp936ToString(reinterpret_cast<const char*>(in + kText1Offset), kText1Size);
    b.text2 = util::Cp936ToString(reinterpret_cast<const char*>(in + kText2Offset), kText2Size);
    b.value = GetLE64(in + kValueOffset);
    return b;
}

bool AcceptCrowdNotice(const CrowdNoticeCheck& c) {
    if (!c.body || c.senderId <= 0 || c.body->crowdId != c.messageCrowdId)
        return false;
    const bool fromSubject = c.body->subjectId == c.senderId;
    // An unknown owner is 0 and must match nobody.
    const bool fromOwner = c.ownerId > 0 && c.senderId == c.ownerId;
    switch (c.type) {
    case CROWD_NOTICE_ATTENDED:
        // Someone joining need not be in the member list yet, so membership is not asked.
        return fromSubject;
    case CROWD_NOTICE_REMOVED:
        // Either a member leaves by itself or the owner removes somebody.
        return (fromSubject && c.senderIsMember) || fromOwner;
    case CROWD_NOTICE_CONFIG:
    case CROWD_NOTICE_DISMISSED:
        return fromOwner;
    case CROWD_NOTICE_NICKNAME:
        return fromSubject && c.senderIsMember;
    default:
        return false;
    }
}

bool CrowdNoticeAwaitsOwner(const CrowdNoticeCheck& c) {
    // With a known owner the verdict of AcceptCrowdNotice is final, so there is nothing to wait
    // for.
    if (!c.body || c.senderId <= 0 || c.body->crowdId != c.messageCrowdId || c.ownerId > 0)
        return false;
    return c.type == CROWD_NOTICE_DISMISSED || (c.type == CROWD_NOTICE_REMOVED && c.body->subjectId != c.senderId);
}

}  // namespace model
