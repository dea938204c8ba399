// CrowdRecord (one crowd with its members) and ContactGroup (one own contact
// group). Both are plain values; copies are deep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/contact_record.h"

namespace model {

// A member's new nickname inside the crowd, or a member gone from it, that a
// notice (or the user) told while crowd-data fetches were out: the next
// `repliesToOutlast` replies may have been made before the change, so they do
// not undo it.
struct NoticedChange {
    int64_t memberId = 0;  // the user's own id for the self nickname or the user's removal
    bool removed = false;  // else `nickname` is the new one
    std::string nickname;
    int32_t repliesToOutlast = 0;
};

struct CrowdRecord {
    int64_t m_n64OwnerID = 0;
    int64_t m_n64CrowdID = 0;
    int32_t m_nCategory = 0;
    int32_t m_nSubclass = 0;
    std::string m_strReadme;
    std::string m_strPortraitFile;
    int64_t m_n64PortraitCRC = 0;
    int32_t m_nAttendType = 0;
    std::string m_strQuestion;
    std::string m_strAnswer;
    std::string m_strNotice;
    int64_t m_n64NoticeTime = 0;
    std::vector<ContactRecord> m_vecMembers;  // the members other than the user
    int32_t m_bDataRequested = 0;
    int32_t m_bDataReceived = 0;
    int32_t m_nDataFetchesOut = 0;  // crowd-data requests not answered yet
    int32_t m_bDataFetchHeld = 0;   // one more asked for while a request was out
    std::vector<NoticedChange> m_vecNoticedChanges;
    int32_t m_bJoinPending = 0;
    int32_t m_bQuitPending = 0;
    int32_t m_bDismissPending = 0;
    int32_t m_bRemoved = 0;
    int32_t m_bDismissed = 0;
    std::string m_strFsDomain;
    std::string m_strSelfNickname;
    std::string m_strCrowdName;
};

struct ContactGroup {
    int32_t m_nGroupID = -1;  // 0..7; -1 is the empty group
    std::string m_strGroupName;
    std::vector<int64_t> m_vecMemberIds;
    int32_t m_bHideTo = 0;
    int32_t m_bScreenTo = 0;
};

// The crowd name, else the crowd id in decimal when it is > 0, else "".
std::string GetCrowdNameOrNumber(const CrowdRecord& crowd);
void SetCrowdName(CrowdRecord& crowd, const std::string& name);

}  // namespace model
