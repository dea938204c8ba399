/*
 * Changes the created, attended and leaving crowd tables under g_csGlobal. Its centre is the
 * crowd-data cycle: MarkCrowdDataStale counts a request out or holds it back, ParseCrowdData
 * counts the reply in and rebuilds the member list, and TakeHeldCrowdDataFetch then releases a
 * held request. Because a reply may be older than a change made meanwhile, NoteChange records
 * nicknames and removals with the number of replies still out, and ParseCrowdData applies them
 * again over each rebuilt list. The count in m_nDataFetchesOut drives all of this, so a request
 * sent or given up has to go through these functions.
 */
#include "model/crowd_tables.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <json/value.h>

#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "util/json.h"

namespace model {

using Guard = std::lock_guard<platform::RecursiveLock>;
using util::JsonToBool;
using util::JsonToInt;
using util::JsonToInt64;
using util::JsonToString;

namespace {

CrowdRecord* FindIn(std::vector<CrowdRecord>& table, int64_t crowdId) {
    // The pointer is good only while g_csGlobal stays held and the table is not resized; push_back
    // or erase may leave it dangling.
    for (CrowdRecord& c : table)
        if (c.m_n64CrowdID == crowdId)
            return &c;
    return nullptr;
}

CrowdRecord* Created(int64_t crowdId) { return FindIn(Lists().g_vecCreatedCrowds, crowdId); }
CrowdRecord* Attended(int64_t crowdId) { return FindIn(Lists().g_vecAttendedCrowds, crowdId); }

// Runs fn on the crowd of the table(s) named, under g_csGlobal.
template <class Find, class Fn>
void WithCrowd(int64_t crowdId, Find find, Fn&& fn) {
    Guard lock(g_csGlobal);
    // For an unknown crowd fn does not run at all, so callers that return a result set its default
    // before the call.
    if (CrowdRecord* c = find(crowdId))
        fn(*c);
}

// The comm-data fields of one "comm" element, written into every member
// record with its id.
void ApplyComm(ContactRecord& m, const Json::Value& e) {
    // Leaves the id and the nickname inside the crowd alone: those come from the "base" element,
    // not from "comm".
    m.m_nOpenScope = JsonToInt(e["privacy_openscope"]);
    m.m_strNickname = JsonToString(e["reg_nickname"]);
    m.m_bPortraitSetted = JsonToBool(e["portrait_setted"]);
    m.m_strPortraitFile = JsonToString(e["portrait_file"]);
    m.m_n64PortraitCRC = JsonToInt64(e["portrait_file_crc32"]);
    m.m_strFsDomain = JsonToString(e["fs_domain"]);
    m.m_strPSIP = JsonToString(e["palvo_ps_ip"]);
    m.m_strHSIP = JsonToString(e["palvo_hs_ip"]);
    m.m_strMSIP = JsonToString(e["palvo_ms_ip"]);
    m.m_strRSIP = JsonToString(e["palvo_rs_ip"]);
    m.m_nPSPort = JsonToInt(e["palvo_ps_port"]);
    m.m_nHSPort = JsonToInt(e["palvo_hs_port"]);
    m.m_nMSPort = JsonToInt(e["palvo_ms_port"]);
    m.m_nRSPort = JsonToInt(e["palvo_rs_port"]);
    m.m_strIP = JsonToString(e["palvo_ip"]);
    m.m_strIPHS = JsonToString(e["palvo_ip_hs"]);
    m.m_strIPMS = JsonToString(e["palvo_ip_ms"]);
    m.m_strIPRS = JsonToString(e["palvo_ip_rs"]);
    m.m_nPort = JsonToInt(e["palvo_port"]);
    m.m_nPortHS = JsonToInt(e["palvo_port_hs"]);
    m.m_nPortMS = JsonToInt(e["palvo_port_ms"]);
    m.m_nPortRS = JsonToInt(e["palvo_port_rs"]);
    util::ParseJsonIntArray(m, JsonToString(e["palvo_session_key"]));
    m.m_bOnline = JsonToBool(e["palvo_is_online"]);
    SyncAddressTexts(m);
    // Being reported online counts as a sign of life now; for a member reported offline the live
    // time is left as it was.
    if (m.m_bOnline)
        m.m_n64LastLiveTime = Now();
}

// A member the service still reports online at the address it had keeps the
// link found to it, and the status its link reported, so a refreshed list
// neither cuts the members off (a notice sent just after would miss them) nor
// shows them offline until the next detection. A member reported offline
// starts afresh: no link, and no live time.
void KeepLinks(std::vector<ContactRecord>& members, const std::vector<ContactRecord>& old) {
    for (ContactRecord& m : members)
        for (const ContactRecord& o : old)
            if (m.m_bOnline && o.m_n64ContactID == m.m_n64ContactID && o.m_bLinked && o.m_strIP == m.m_strIP &&
                o.m_nPort == m.m_nPort) {
                // Only a member with the same id, address and port gets here; after a change of
                // address the old link would lead to the wrong place.
                m.m_bLinked = 1;
                m.m_nLinkMode = o.m_nLinkMode;
                // A link can exist on a record that was not online; its status is then not worth
                // carrying over.
                if (o.m_bOnline) {
                    m.m_enumOnlineStatus = o.m_enumOnlineStatus;
                    m.m_strStatusInfo = o.m_strStatusInfo;
                }
                // Taking the later time means a refresh never moves the live time backwards.
                m.m_n64LastLiveTime = std::max(m.m_n64LastLiveTime, o.m_n64LastLiveTime);
                break;
            }
}

// A reply answers one fetch out, taken as the oldest (a second fetch is asked
// only once the first is answered, so replies come back in the order asked; a
// deletion's reply, which may come in any order, is outlasted by every change
// told before it, see AwaitCrowdDeletionReply):
// hands back the changes told since that fetch was asked, which the reply may
// predate, and forgets those no later reply can.
std::vector<NoticedChange> AnswerOldestFetch(CrowdRecord& crowd) {
    // With nothing counted out, the reply has no fetch to answer, and the count must not go below
    // zero.
    if (crowd.m_nDataFetchesOut <= 0)
        return {};
    --crowd.m_nDataFetchesOut;
    // Copied before the counts drop, so a change on its last count still covers this reply. A
    // change noted with two fetches out starts at 2: the first reply leaves it at 1, the second
    // gets it too and then removes it, and a third no longer sees it.
    std::vector<NoticedChange> kept = crowd.m_vecNoticedChanges;
    std::erase_if(crowd.m_vecNoticedChanges, [](NoticedChange& n) { return --n.repliesToOutlast <= 0; });
    return kept;
}

void KeepNoticedChanges(CrowdRecord& crowd, const std::vector<NoticedChange>& kept) {
    const int64_t self = Session().g_n64UserID;
    // Runs after ReadMembers has rebuilt the list. A removal and a nickname may both be remembered
    // for one member; the nickname then finds no record once the removal is applied, so the member
    // stays gone.
    for (const NoticedChange& n : kept) {
        // The user is not in the member list, so the user's own removal is expressed by emptying
        // the whole list.
        if (n.removed && n.memberId == self)
            crowd.m_vecMembers.clear();
        else if (n.removed)
            std::erase_if(crowd.m_vecMembers, [&](const ContactRecord& m) { return m.m_n64ContactID == n.memberId; });
        else if (n.memberId == self)
            crowd.m_strSelfNickname = n.nickname;
        else if (ContactRecord* m = FindMember(crowd, n.memberId))
            m->m_strCrowdNickname = n.nickname;
    }
}

// Remembers a change against the replies of the fetches now out; a later
// change of the same kind replaces it.
void NoteChange(CrowdRecord& crowd, int64_t memberId, bool removed, const std::string& nickname = {}) {
    // Only the same kind is replaced: a new nickname does not wipe out a remembered removal of
    // that member.
    std::erase_if(crowd.m_vecNoticedChanges,
                  [&](const NoticedChange& n) { return n.memberId == memberId && n.removed == removed; });
    // With no fetch out there is no older reply to guard against, and the change in the record
    // itself is enough.
    if (crowd.m_nDataFetchesOut > 0)
        crowd.m_vecNoticedChanges.push_back({memberId, removed, nickname, crowd.m_nDataFetchesOut});
}

void ReadMembers(CrowdRecord& crowd, const Json::Value& members, int32_t& stale) {
    const int64_t self = Session().g_n64UserID;
    // The old records are kept aside until the end, since KeepLinks needs them to carry links into
    // the new list.
    const std::vector<ContactRecord> old = std::move(crowd.m_vecMembers);
    crowd.m_vecMembers.clear();
    crowd.m_vecMembers.shrink_to_fit();
    const Json::Value& base = members["base"];
    // "base" alone decides who is a member. If it is missing or no array, the list ends up empty,
    // whatever "comm" holds.
    if (base.isArray())
        for (const Json::Value& e : base) {
            ContactRecord m;
            m.m_n64ContactID = JsonToInt64(e["member_id"]);
            m.m_strCrowdNickname = JsonToString(e["nickname"]);
            // The user's own element only supplies the nickname; keeping it out of the list
            // preserves the rule that m_vecMembers holds the others.
            if (m.m_n64ContactID == self)
                crowd.m_strSelfNickname = m.m_strCrowdNickname;
            else
                crowd.m_vecMembers.push_back(std::move(m));
        }
    const Json::Value& comm = members["comm"];
    // Without "comm" there are no addresses or states to apply, but the links are still offered to
    // the new records.
    if (!comm.isArray()) {
        KeepLinks(crowd.m_vecMembers, old);
        return;
    }
    for (const Json::Value& e : comm) {
        const int64_t id = JsonToInt64(e["user_id"]);
        if (id == self)
            continue;
        const std::string path = GetContactPortraitPath(id);
        // The error_code form does not throw; when the file cannot be examined, exists returns
        // false and the portrait counts as missing.
        std::error_code ec;
        if (!stale && JsonToBool(e["portrait_setted"]) && !std::filesystem::exists(path, ec))
            stale = 1;
        const int64_t crc = JsonToInt64(e["portrait_file_crc32"]);
        // There is no break after a match, so an id listed twice in "base" gets its data in both
        // records.
        for (ContactRecord& m : crowd.m_vecMembers) {
            if (m.m_n64ContactID != id)
                continue;
            // A portrait file that exists may still be outdated, which the checksum tells. Once
            // stale is set, both checks are skipped, as one hit is enough for the whole reply.
            if (!stale && IsPortraitStale(path, crc))
                stale = 1;
            ApplyComm(m, e);
        }
    }
    KeepLinks(crowd.m_vecMembers, old);
}

}  // namespace

void ParseCrowdNotice(const std::string* text, int64_t* time, std::string* notice) {
    if (!text)
        return;
    Json::Value root;
    // Indexing a JsonCpp value by name is valid only for an object or null, so arrays, numbers and
    // strings are turned away before the lookups below.
    if (!util::ParseJson(*text, root) || !(root.isObject() || root.isNull()))
        return;
    if (notice)
        *notice = JsonToString(root["notice"]);
    if (time)
        *time = JsonToInt64(root["ts"]);
}

int ParseCrowdData(int64_t crowdId, const std::string& json, int32_t* portraitsStale) {
    int32_t stale = 0;
    if (portraitsStale)
        *portraitsStale = 0;
    // Parsed before the lock: the engine threads wait on it for member records.
    Json::Value root;
    const bool parsed = util::ParseJson(json, root) && root.isObject();
    Guard lock(g_csGlobal);
    CrowdRecord* crowd = FindCrowd(crowdId);
    if (!crowd)
        return 0;
    // Must come before the parsed check: a broken reply has still answered its fetch, and leaving
    // it counted would hold back later requests.
    const std::vector<NoticedChange> kept = AnswerOldestFetch(*crowd);
    // The crowd keeps the data it had, changes included, so nothing has to be applied again.
    if (!parsed)
        return 0;
    crowd->m_bDataReceived = 1;

    std::string notice;
    int64_t noticeTime = 0;
    // The notice is JSON inside a JSON string and is parsed a second time. If it is absent or
    // unreadable, the defaults above are stored, which clears the crowd's notice and its time.
    if (root["notice"].isString()) {
        const std::string text = root["notice"].asString();
        ParseCrowdNotice(&text, &noticeTime, &notice);
    }
    crowd->m_n64OwnerID = JsonToInt64(root["user_id"]);
    crowd->m_nCategory = JsonToInt(root["category"]);
    crowd->m_nSubclass = JsonToInt(root["subclass"]);
    crowd->m_strReadme = JsonToString(root["readme"]);
    crowd->m_strFsDomain = JsonToString(root["fs_domain"]);
    crowd->m_strNotice = notice;
    crowd->m_n64NoticeTime = noticeTime;

    const Json::Value& members = root["members"];
    // Without a "members" object the old list stays. It already contains the noticed changes, so
    // they are applied only after a rebuild.
    if (members.isObject()) {
        ReadMembers(*crowd, members, stale);
        KeepNoticedChanges(*crowd, kept);
    }
    if (portraitsStale)
        *portraitsStale = stale;
    return 1;
}

int MarkCrowdDataStale(int64_t crowdId) {
    int askNow = 0;
    WithCrowd(crowdId, FindCrowd, [&](CrowdRecord& c) {
        c.m_bDataReceived = 0;
        c.m_bDataRequested = 1;
        // The hold is a flag, not a count: three calls while one fetch is out lead to a single
        // further fetch. The first call returns 1 with the count at 1, the others return 0, and
        // once the reply brings the count to 0, TakeHeldCrowdDataFetch returns 1.
        if (c.m_nDataFetchesOut > 0) {
            c.m_bDataFetchHeld = 1;
            return;
        }
        ++c.m_nDataFetchesOut;
        askNow = 1;
    });
    return askNow;
}

int TakeHeldCrowdDataFetch(int64_t crowdId) {
    int askNow = 0;
    WithCrowd(crowdId, FindCrowd, [&](CrowdRecord& c) {
        // All replies must be in, including one counted by AwaitCrowdDeletionReply, before the
        // held fetch may go.
        if (!c.m_bDataFetchHeld || c.m_nDataFetchesOut > 0)
            return;
        c.m_bDataFetchHeld = 0;
        ++c.m_nDataFetchesOut;
        askNow = 1;
    });
    return askNow;
}

void ForgetCrowdDataFetch(int64_t crowdId) {
    WithCrowd(crowdId, FindCrowd, [](CrowdRecord& c) {
        if (c.m_nDataFetchesOut > 0)
            --c.m_nDataFetchesOut;
        // The held request is dropped together with the one given up, and clearing the requested
        // flag lets the data be asked for afresh.
        c.m_bDataFetchHeld = 0;
        c.m_bDataRequested = 0;
    });
}

void AwaitCrowdDeletionReply(int64_t crowdId) {
    WithCrowd(crowdId, FindCrowd, [](CrowdRecord& c) {
        ++c.m_nDataFetchesOut;
        // Replies may now arrive in either order, so each remembered change must last one more.
        // With one fetch out and a change at 1, both numbers become 2, and the change survives
        // whichever reply comes second.
        for (NoticedChange& n : c.m_vecNoticedChanges)
            ++n.repliesToOutlast;
    });
}

int32_t IsCrowdDataRequested(int64_t crowdId) {
    int32_t requested = 0;
    WithCrowd(crowdId, FindCrowd, [&](CrowdRecord& c) { requested = c.m_bDataRequested; });
    return requested;
}

void ClearCrowdDataRequested(int64_t crowdId) {
    WithCrowd(crowdId, FindCrowd, [](CrowdRecord& c) { c.m_bDataRequested = 0; });
}

void ClearCrowdJoinPending(int64_t crowdId) {
    WithCrowd(crowdId, Attended, [](CrowdRecord& c) { c.m_bJoinPending = 0; });
}

void MarkCrowdQuitting(int64_t crowdId) {
    WithCrowd(crowdId, Attended, [](CrowdRecord& c) { c.m_bQuitPending = 1; });
}

void MarkCrowdDismissing(int64_t crowdId) {
    WithCrowd(crowdId, Created, [](CrowdRecord& c) { c.m_bDismissPending = 1; });
}

void ClearCrowdDismissing(int64_t crowdId) {
    WithCrowd(crowdId, Created, [](CrowdRecord& c) { c.m_bDismissPending = 0; });
}

void MarkCrowdDismissed(int64_t crowdId) {
    WithCrowd(crowdId, Attended, [](CrowdRecord& c) { c.m_bDismissed = 1; });
}

void ClearCrowdMembers(int64_t crowdId) {
    // The record itself stays in the attended table, empty and marked.
    WithCrowd(crowdId, Attended, [](CrowdRecord& c) {
        c.m_vecMembers.clear();
        c.m_vecMembers.shrink_to_fit();
        c.m_bRemoved = 1;
        // Noted under the user's own id, which KeepNoticedChanges takes as the order to empty the
        // list again after a late reply.
        NoteChange(c, Session().g_n64UserID, true);
    });
}

int AddCrowdMember(int64_t crowdId, ContactRecord member) {
    Guard lock(g_csGlobal);
    CrowdRecord* c = FindCrowd(crowdId);
    // The size is tested before adding: a list of 150 still takes one more and ends at 151, and
    // from then on additions are refused.
    if (!c || !c->m_bDataReceived || c->m_vecMembers.size() > kMaxCrowdMembersToAdd)
        return 0;
    if (FindMember(*c, member.m_n64ContactID))
        return 0;
    c->m_vecMembers.push_back(std::move(member));
    return 1;
}

int RemoveCrowdMember(int64_t crowdId, int64_t memberId) {
    Guard lock(g_csGlobal);
    // Also when the list does not hold the member yet: a reply on its way may.
    if (CrowdRecord* c = FindCrowd(crowdId))
        NoteChange(*c, memberId, true);
    // A created record without the member does not end the search; the attended one is tried next.
    // A return of 0 can still have left a remembered removal behind.
    for (CrowdRecord* c : {Created(crowdId), Attended(crowdId)}) {
        if (!c)
            continue;
        auto& list = c->m_vecMembers;
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const ContactRecord& m) { return m.m_n64ContactID == memberId; });
        if (it != list.end()) {
            list.erase(it);
            return 1;
        }
    }
    return 0;
}

void SetCrowdMemberNickname(int64_t crowdId, int64_t memberId, const std::string& nickname) {
    WithCrowd(crowdId, FindCrowd, [&](CrowdRecord& c) {
        // A member who is not in the list is passed over, and the nickname is then not remembered
        // either.
        if (ContactRecord* m = FindMember(c, memberId)) {
            m->m_strCrowdNickname = nickname;
            NoteChange(c, memberId, false, nickname);
        }
    });
}

std::string GetCrowdSelfNickname(int64_t crowdId) {
    Guard lock(g_csGlobal);
    if (const CrowdRecord* c = FindCrowd(crowdId))
        return c->m_strSelfNickname;
    return Session().g_strNickname;
}

int SetCrowdSelfNickname(int64_t crowdId, const std::string& nickname) {
    Guard lock(g_csGlobal);
    int changed = 0;
    // Unlike RemoveCrowdMember, this does not stop at the first hit: a crowd in both tables gets
    // the nickname in both records.
    for (CrowdRecord* c : {Created(crowdId), Attended(crowdId)}) {
        if (!c)
            continue;
        // Set again once the service took it: replies asked since may predate that too.
        NoteChange(*c, Session().g_n64UserID, false, nickname);
        if (c->m_strSelfNickname != nickname) {
            c->m_strSelfNickname = nickname;
            changed = 1;
        }
    }
    return changed;
}

void UpdateCreatedCrowd(int64_t crowdId, int32_t attendType, const std::string& question,
                        const std::string& answer, const std::string& notice, int64_t noticeTime) {
    WithCrowd(crowdId, Created, [&](CrowdRecord& c) {
        c.m_nAttendType = attendType;
        c.m_strQuestion = question;
        c.m_strAnswer = answer;
        c.m_strNotice = notice;
        // With a time of 0 or less, the new text is stored beside the time the record already had.
        if (noticeTime > 0)
            c.m_n64NoticeTime = noticeTime;
    });
}

std::vector<int64_t> GetCrowdsOfMember(int64_t userId) {
    Guard lock(g_csGlobal);
    std::vector<int64_t> ids;
    // A crowd held in both tables would be listed twice.
    for (auto* table : {&Lists().g_vecCreatedCrowds, &Lists().g_vecAttendedCrowds})
        for (CrowdRecord& c : *table)
            if (FindMember(c, userId))
                ids.push_back(c.m_n64CrowdID);
    return ids;
}

int IsAttendedCrowdsFull() {
    Guard lock(g_csGlobal);
    // Only attended crowds count towards the limit of 12; created ones do not.
    return Lists().g_vecAttendedCrowds.size() >= kMaxAttendedCrowds ? 1 : 0;
}

void AddCreatedCrowd(const CrowdRecord& crowd) {
    Guard lock(g_csGlobal);
    // A record already there is kept as it is and not updated from the argument.
    if (!Created(crowd.m_n64CrowdID))
        Lists().g_vecCreatedCrowds.push_back(crowd);
}

bool RemoveCrowd(int64_t crowdId, bool leaving) {
    Guard lock(g_csGlobal);
    bool removed = false;
    for (auto* table : {&Lists().g_vecCreatedCrowds, &Lists().g_vecAttendedCrowds}) {
        const auto it = std::find_if(table->begin(), table->end(),
                                     [&](const CrowdRecord& c) { return c.m_n64CrowdID == crowdId; });
        if (it == table->end())
            continue;
        // Only the first record found is kept, the created one before the attended one, so a crowd
        // in both tables leaves a single copy.
        if (leaving && !removed) {
            // Removing an earlier leaving record first keeps the ids unique, so
            // GetLeavingCrowdCopy returns the latest one.
            std::erase_if(Lists().g_vecLeavingCrowds, [&](const CrowdRecord& c) { return c.m_n64CrowdID == crowdId; });
            Lists().g_vecLeavingCrowds.push_back(std::move(*it));
        }
        // Must follow the move above, which still reads the element through the iterator that
        // erase invalidates.
        table->erase(it);
        removed = true;
    }
    return removed;
}

CrowdRecord GetLeavingCrowdCopy(int64_t crowdId) {
    Guard lock(g_csGlobal);
    if (const CrowdRecord* c = FindIn(Lists().g_vecLeavingCrowds, crowdId))
        return *c;
    return CrowdRecord();
}

void ForgetLeavingCrowds(const std::vector<int64_t>& keep) {
    Guard lock(g_csGlobal);
    // An empty `keep` drops every leaving crowd.
    std::erase_if(Lists().g_vecLeavingCrowds, [&](const CrowdRecord& c) {
        return std::find(keep.begin(), keep.end(), c.m_n64CrowdID) == keep.end();
    });
}

}  // namespace model
