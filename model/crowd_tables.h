// The crowd tables beyond the generic lookups: the crowd-data reply, the
// flags that carry a crowd through fetch, join, quit and dismissal, the member
// list between two replies, and the nicknames inside a crowd. Every operation
// takes g_csGlobal for its whole run and does nothing for an unknown crowd.
// "Created first": the created table is searched first and, when the crowd is
// there, that record is the one acted on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/crowd_record.h"

namespace model {

// ---- The crowd-data reply ----

// Writes the web service's crowd-data JSON into the known crowd: its basic
// data, its notice and a member list rebuilt from "members". *portraitsStale
// (when given) is 0 on entry and 1 when some member portrait must be fetched.
// Returns 1 when the crowd is known and the root is a JSON object, else 0.
// m_bDataReceived is set only by a reply that parses, so a failed reply never
// lets AddCrowdMember or the quit road trust an empty list.
// Every reply, parsed or not, answers the fetch out (MarkCrowdDataStale counts
// it); a nickname set (SetCrowdMemberNickname, SetCrowdSelfNickname) or a
// member removed (RemoveCrowdMember, ClearCrowdMembers for the user) while a
// fetch was out stays over its reply, which the service may have made before.
int ParseCrowdData(int64_t crowdId, const std::string& json, int32_t* portraitsStale = nullptr);

// Reads a crowd notice text {"notice": text, "ts": time}; writes the outputs
// given only when the text parses to an object (or null).
void ParseCrowdNotice(const std::string* text, int64_t* time, std::string* notice);

// ---- Flags ----
// Created first. Counts a fetch of the crowd's data and returns 1 when it is
// to be asked now; 0 (unknown crowd, or a fetch out whose reply the service
// might make after this one's and so undo it) holds it until that reply came.
int MarkCrowdDataStale(int64_t crowdId);
// 1 when a held fetch is to be asked now (no fetch out); it is counted out.
int TakeHeldCrowdDataFetch(int64_t crowdId);
// The page did not take the fetch just counted: no reply is waited for.
void ForgetCrowdDataFetch(int64_t crowdId);
// The owner's removal of a member, sent while the data was not received, is
// answered with crowd data too, in any order with a fetch's reply: it is
// waited for like a fetch, and a change told before it outlasts it as well.
void AwaitCrowdDeletionReply(int64_t crowdId);
int32_t IsCrowdDataRequested(int64_t crowdId); // created first; 0 when unknown
// Lets a fetch that got no answer be asked again (created first).
void ClearCrowdDataRequested(int64_t crowdId);
void ClearCrowdJoinPending(int64_t crowdId);   // attended
void MarkCrowdQuitting(int64_t crowdId);       // attended
void MarkCrowdDismissing(int64_t crowdId);     // created
// The service refused the dismissal: the crowd goes on (created).
void ClearCrowdDismissing(int64_t crowdId);
void MarkCrowdDismissed(int64_t crowdId);      // attended
// Empties the member list and sets m_bRemoved (attended only).
void ClearCrowdMembers(int64_t crowdId);

// ---- Members ----
inline constexpr size_t kMaxCrowdMembersToAdd = 150;
// Created first; refused (0) while the data is not received, when the list
// holds more than 150 records, or when the id is already there.
int AddCrowdMember(int64_t crowdId, ContactRecord member);
// Created, then attended; erases the first member with the id.
int RemoveCrowdMember(int64_t crowdId, int64_t memberId);
void SetCrowdMemberNickname(int64_t crowdId, int64_t memberId, const std::string& nickname);

// ---- The user inside a crowd and an owned crowd's settings ----
// The crowd's m_strSelfNickname (also when empty); the global nickname when
// the crowd is unknown.
std::string GetCrowdSelfNickname(int64_t crowdId);
// Created, then attended, each where it differs; 1 when a record changed.
int SetCrowdSelfNickname(int64_t crowdId, const std::string& nickname);
// Created only; the notice time only when it is > 0.
void UpdateCreatedCrowd(int64_t crowdId, int32_t attendType, const std::string& question,
                        const std::string& answer, const std::string& notice, int64_t noticeTime);
// Ids of every crowd whose member list holds the user, created first.
std::vector<int64_t> GetCrowdsOfMember(int64_t userId);
inline constexpr size_t kMaxAttendedCrowds = 12;
int IsAttendedCrowdsFull();

// ---- Adding and removing crowds ----
void AddCreatedCrowd(const CrowdRecord& crowd);
// Takes the crowd out of both tables; true when one was there. With
// `leaving` its record is kept among the leaving crowds (only the sends to
// its members and their link detection see it) until ForgetLeavingCrowds.
bool RemoveCrowd(int64_t crowdId, bool leaving = false);
// A copy of a leaving crowd; an empty record when there is none.
CrowdRecord GetLeavingCrowdCopy(int64_t crowdId);
// Drops the leaving crowds whose id `keep` does not hold.
void ForgetLeavingCrowds(const std::vector<int64_t>& keep);

}  // namespace model
