/*
 * Looks up and changes the shared contact, crowd, stranger and message id lists under one global
 * lock. The Find functions take no lock and return pointers into the vectors, so their caller must
 * hold g_csGlobal for as long as it uses the result. The other functions take the lock themselves
 * and give back flags, numbers or whole copies that stay usable after it is released. The lock is
 * recursive, so a locked function may call another that locks again.
 */
#include "model/record_lists.h"

#include <algorithm>
#include <mutex>

namespace model {

using Guard = std::lock_guard<platform::RecursiveLock>;

// The pointer goes stale when the vector grows or an element is erased, so use it before changing
// the list.
ContactRecord* FindRecord(std::vector<ContactRecord>& list, int64_t id) {
    for (ContactRecord& r : list)
        if (r.m_n64ContactID == id)
            return &r;
    return nullptr;
}

ContactRecord* FindContact(int64_t id) { return FindRecord(Lists().g_vecContacts, id); }

CrowdRecord* FindCrowd(int64_t crowdId) {
    for (auto* crowds : {&Lists().g_vecCreatedCrowds, &Lists().g_vecAttendedCrowds})
        for (CrowdRecord& c : *crowds)
            if (c.m_n64CrowdID == crowdId)
                return &c;
    return nullptr;
}

// Leaving crowds are searched last, so a crowd that is also in the created or attended list is
// answered from there.
CrowdRecord* FindCrowdOrLeaving(int64_t crowdId) {
    if (CrowdRecord* c = FindCrowd(crowdId))
        return c;
    for (CrowdRecord& c : Lists().g_vecLeavingCrowds)
        if (c.m_n64CrowdID == crowdId)
            return &c;
    return nullptr;
}

ContactRecord* FindMember(CrowdRecord& crowd, int64_t memberId) {
    return FindRecord(crowd.m_vecMembers, memberId);
}

namespace {

bool ListHolds(const std::vector<int64_t>& ids, int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Reads one integer member, chosen by a member pointer, for the flag getters below. An unknown id
// gives 0, which callers can't tell from a stored 0.
template <class Field>
int32_t ContactField(int64_t id, Field field) {
    Guard lock(g_csGlobal);
    const ContactRecord* c = FindContact(id);
    return c ? c->*field : 0;
}

// The list is named by its member: it is reached only once the lock is held.
ContactRecord CopyOf(std::vector<ContactRecord> SessionLists::*list, int64_t id) {
    Guard lock(g_csGlobal);
    if (const ContactRecord* r = FindRecord(Lists().*list, id))
        return *r;
    return ContactRecord();
}

// Erases before appending, so a replaced record moves to the end of the list. A record whose id is
// not there yet is simply added.
void Replace(std::vector<ContactRecord>& list, const ContactRecord& record) {
    auto it = std::find_if(list.begin(), list.end(), [&](const ContactRecord& r) {
        return r.m_n64ContactID == record.m_n64ContactID;
    });
    if (it != list.end())
        list.erase(it);
    list.push_back(record);
}

}  // namespace

bool IsContact(int64_t id) {
    Guard lock(g_csGlobal);
    return FindContact(id) != nullptr;
}

bool IsLanUser(int64_t id) {
    Guard lock(g_csGlobal);
    return FindRecord(Lists().g_vecLanUsers, id) != nullptr;
}

bool IsBlacklisted(int64_t id) {
    Guard lock(g_csGlobal);
    return ListHolds(Lists().g_vecBlacklistIds, id);
}

// Returns 0 for an unknown group as well as for a group whose flag is 0.
int32_t GetGroupHideFlag(int32_t groupId) {
    Guard lock(g_csGlobal);
    for (const ContactGroup& g : Lists().g_vecContactGroups)
        if (g.m_nGroupID == groupId)
            return g.m_bHideTo;
    return 0;
}

int32_t GetContactHideToPeer(int64_t id) { return ContactField(id, &ContactRecord::m_bHideToPeer); }
int32_t GetContactShowToPeer(int64_t id) { return ContactField(id, &ContactRecord::m_bShowToPeer); }
int32_t GetContactScreenToPeer(int64_t id) {
    return ContactField(id, &ContactRecord::m_bScreenToPeer);
}
int32_t GetContactOpenScope(int64_t id) { return ContactField(id, &ContactRecord::m_nOpenScope); }

int32_t GetMenuContactCareOnline() {
    // Held across both steps, so the menu's contact id is read and looked up under one hold of the
    // lock; ContactField then locks a second time.
    Guard lock(g_csGlobal);
    return ContactField(Session().g_n64MenuContactID, &ContactRecord::m_bCareOnline);
}

int32_t IsStrangerOutLinked(int64_t id) {
    Guard lock(g_csGlobal);
    const ContactRecord* r = FindRecord(Lists().g_vecStrangersOut, id);
    return r ? r->m_bLinked : 0;
}

bool IsKnownCrowd(int64_t crowdId) {
    Guard lock(g_csGlobal);
    return FindCrowd(crowdId) != nullptr;
}

// Looks at created and attended crowds only; for a crowd found just among the leaving ones the
// answer is false.
bool IsCrowdOwner(int64_t crowdId, int64_t userId) {
    Guard lock(g_csGlobal);
    const CrowdRecord* c = FindCrowd(crowdId);
    return c && c->m_n64OwnerID == userId;
}

// When no crowd lists the member, *crowdId keeps the value the caller gave it.
bool FindCrowdOfMember(int64_t memberId, int64_t* crowdId) {
    Guard lock(g_csGlobal);
    for (auto* crowds : {&Lists().g_vecCreatedCrowds, &Lists().g_vecAttendedCrowds})
        for (CrowdRecord& c : *crowds)
            if (FindMember(c, memberId)) {
                if (crowdId)
                    *crowdId = c.m_n64CrowdID;
                return true;
            }
    return false;
}

ContactRecord GetContactCopy(int64_t id) { return CopyOf(&SessionLists::g_vecContacts, id); }
ContactRecord GetLanUserCopy(int64_t id) { return CopyOf(&SessionLists::g_vecLanUsers, id); }
ContactRecord GetStrangerOutCopy(int64_t id) { return CopyOf(&SessionLists::g_vecStrangersOut, id); }
ContactRecord GetStrangerInCopy(int64_t id) { return CopyOf(&SessionLists::g_vecStrangersIn, id); }

ContactRecord GetCrowdMemberCopy(int64_t crowdId, int64_t memberId) {
    Guard lock(g_csGlobal);
    for (auto* crowds : {&Lists().g_vecCreatedCrowds, &Lists().g_vecAttendedCrowds})
        for (CrowdRecord& c : *crowds)
            if (c.m_n64CrowdID == crowdId)
                if (const ContactRecord* m = FindMember(c, memberId))
                    return *m;
    return ContactRecord();
}

// The contact record wins over any member record of the same id. The copy is made before the guard
// is released, since the return value is built before locals are destroyed.
ContactRecord GetPeerCopy(int64_t id) {
    Guard lock(g_csGlobal);
    if (ContactRecord* c = FindContact(id)) return *c;
    for (auto* crowds : {&Lists().g_vecCreatedCrowds, &Lists().g_vecAttendedCrowds})
        for (CrowdRecord& c : *crowds)
            if (const ContactRecord* m = FindMember(c, id)) return *m;
    return ContactRecord();
}

CrowdRecord GetCrowdCopy(int64_t crowdId) {
    Guard lock(g_csGlobal);
    if (const CrowdRecord* c = FindCrowd(crowdId))
        return *c;
    return CrowdRecord();
}

void ReplaceStrangerOut(const ContactRecord& record) {
    Guard lock(g_csGlobal);
    Replace(Lists().g_vecStrangersOut, record);
}

// The stamps are written into the caller's record, so the caller sees them too. They must come
// before Replace, which stores a copy.
void ReplaceStrangerIn(ContactRecord& record) {
    Guard lock(g_csGlobal);
    record.m_bLinked = 1;
    record.m_bOnline = 1;
    record.m_n64LastLiveTime = Now();
    SyncAddressTexts(record);
    Replace(Lists().g_vecStrangersIn, record);
}

// A crowd already in the attended list keeps its old record; the new data is dropped, not merged.
// The created list is not checked.
void AddAttendedCrowd(const CrowdRecord& crowd) {
    Guard lock(g_csGlobal);
    for (const CrowdRecord& c : Lists().g_vecAttendedCrowds)
        if (c.m_n64CrowdID == crowd.m_n64CrowdID)
            return;
    Lists().g_vecAttendedCrowds.push_back(crowd);
}

void RemoveContact(int64_t id) {
    Guard lock(g_csGlobal);
    auto it = std::find_if(Lists().g_vecContacts.begin(), Lists().g_vecContacts.end(),
                           [&](const ContactRecord& r) { return r.m_n64ContactID == id; });
    if (it != Lists().g_vecContacts.end())
        Lists().g_vecContacts.erase(it);
}

// Unlike Replace, this does not look for an older record with the same id.
void ContactVectorPushBack(std::vector<ContactRecord>& list, const ContactRecord& record) {
    Guard lock(g_csGlobal);
    list.push_back(record);
}

bool RememberRecvMsgId(int64_t senderId, int32_t msgId) {
    Guard lock(g_csGlobal);
    for (RecvMsgIdEntry& e : Lists().g_vecRecvMsgIds) {
        if (e.m_n64SenderID != senderId)
            continue;
        // Trimming comes before the insert: with 1,001 ids held, one is erased, leaving 1,000, and
        // a new id brings the set back to 1,001.
        if (e.m_setMsgIds.size() > 1000)
            e.m_setMsgIds.erase(e.m_setMsgIds.begin());
        // The second member of the insert result is false when the id was already in the set,
        // which marks the message as a repeat.
        return e.m_setMsgIds.insert(msgId).second;
    }
    Lists().g_vecRecvMsgIds.push_back(RecvMsgIdEntry{senderId, {msgId}});
    return true;
}

// Drops the sender's whole entry, so the next id from that sender counts as new whatever its
// number.
void ForgetRecvMsgIds(int64_t senderId) {
    Guard lock(g_csGlobal);
    auto it = std::find_if(Lists().g_vecRecvMsgIds.begin(), Lists().g_vecRecvMsgIds.end(),
                           [&](const RecvMsgIdEntry& e) { return e.m_n64SenderID == senderId; });
    if (it != Lists().g_vecRecvMsgIds.end())
        Lists().g_vecRecvMsgIds.erase(it);
}

// Changes the contact record only; member records of the same id in crowds keep their own memo.
void SetContactMemo(int64_t id, const std::string& text) {
    Guard lock(g_csGlobal);
    if (ContactRecord* c = FindContact(id))
        c->m_strMemo = text;
}

void SetContactNickname(int64_t id, const std::string& text) {
    Guard lock(g_csGlobal);
    if (ContactRecord* c = FindContact(id))
        c->m_strNickname = text;
}

void StampLastChatTime(int64_t id) {
    Guard lock(g_csGlobal);
    if (ContactRecord* c = FindContact(id))
        c->m_n64LastChatTime = Now();
}

}  // namespace model
