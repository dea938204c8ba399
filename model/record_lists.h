// Accessors of the global record lists. Each takes g_csGlobal for its whole
// run; readers get copies. A lookup by id takes the first record with the id
// in list order, created crowds before attended crowds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/globals.h"

namespace model {

// ---- Lookups ----
bool IsContact(int64_t id);
bool IsLanUser(int64_t id);
bool IsBlacklisted(int64_t id);
int32_t GetGroupHideFlag(int32_t groupId);
int32_t GetContactHideToPeer(int64_t id);
int32_t GetContactShowToPeer(int64_t id);
int32_t GetContactScreenToPeer(int64_t id);
int32_t GetContactOpenScope(int64_t id);
int32_t GetMenuContactCareOnline();
int32_t IsStrangerOutLinked(int64_t id);
bool IsKnownCrowd(int64_t crowdId);
bool IsCrowdOwner(int64_t crowdId, int64_t userId);
// Created crowds first, each in list order, then attended crowds; the id of
// the first crowd found goes to *crowdId when given.
bool FindCrowdOfMember(int64_t memberId, int64_t* crowdId = nullptr);

// ---- Copies (an empty record when absent) ----
ContactRecord GetContactCopy(int64_t id);
ContactRecord GetLanUserCopy(int64_t id);
ContactRecord GetStrangerOutCopy(int64_t id);
ContactRecord GetStrangerInCopy(int64_t id);
// The member from the first crowd with the crowd id that holds it.
ContactRecord GetCrowdMemberCopy(int64_t crowdId, int64_t memberId);
CrowdRecord GetCrowdCopy(int64_t crowdId);
// Whom a one-to-one conversation is with: the contact, else the member
// record of the first crowd that lists the id (FindCrowdOfMember's order).
ContactRecord GetPeerCopy(int64_t id);

// ---- Putting records in and taking them out ----
// Both remove the old record of the id and append a copy, so the record
// moves to the end of its list.
void ReplaceStrangerOut(const ContactRecord& record);
// Marks the given record linked, online and live now and syncs its address
// copies before it goes in.
void ReplaceStrangerIn(ContactRecord& record);
void AddAttendedCrowd(const CrowdRecord& crowd);
void RemoveContact(int64_t id);
// Appends a copy to a list of g_csGlobal.
void ContactVectorPushBack(std::vector<ContactRecord>& list, const ContactRecord& record);

// ---- Received message ids ----
// True when the id was new for the sender and is now kept. A sender keeps at
// most 1,001 ids: above 1,000 the smallest goes before the new one comes in.
bool RememberRecvMsgId(int64_t senderId, int32_t msgId);
void ForgetRecvMsgIds(int64_t senderId);

// ---- Single fields of a contact (nothing when absent) ----
void SetContactMemo(int64_t id, const std::string& text);
void SetContactNickname(int64_t id, const std::string& text);
void StampLastChatTime(int64_t id);

// ---- For code that already holds g_csGlobal ----
ContactRecord* FindRecord(std::vector<ContactRecord>& list, int64_t id);
ContactRecord* FindContact(int64_t id);
// The first crowd with the id: created crowds first, then attended.
CrowdRecord* FindCrowd(int64_t crowdId);
// FindCrowd, else the leaving crowd of the id: for the link detection
// towards the members of a crowd being left, who are still to be told.
CrowdRecord* FindCrowdOrLeaving(int64_t crowdId);
ContactRecord* FindMember(CrowdRecord& crowd, int64_t memberId);
// Calls fn(record) for the contact of the id and the first member with the id
// in every created, every attended and every leaving crowd.
template <class Fn>
void ForEachRecordOfId(int64_t id, Fn&& fn) {
    if (ContactRecord* c = FindContact(id))
        fn(*c);
    for (auto* crowds : {&Lists().g_vecCreatedCrowds, &Lists().g_vecAttendedCrowds, &Lists().g_vecLeavingCrowds})
        for (CrowdRecord& crowd : *crowds)
            if (ContactRecord* m = FindMember(crowd, id))
                fn(*m);
}

}  // namespace model
