#include "model/contact_record.h"

#include <cstring>

#include "model/globals.h"
#include "util/text.h"

namespace model {

ContactRecord::ContactRecord() : m_n64LastChatTime(Now()) {
    // The embedded message only marks "no pending request" (type 0x7E); its
    // key check is never read, so the history key (which the login thread may
    // be writing) is not consulted here.
    m_LastMessage = InitMessageRecord(m_n64LastChatTime, 0);
}

void SyncAddressTexts(ContactRecord& r) {
    struct Pair {
        const std::string* text;
        char* field;
    };
    const Pair pairs[] = {
        {&r.m_strIP, r.m_szIP},       {&r.m_strIPHS, r.m_szIPHS},
        {&r.m_strIPMS, r.m_szIPMS},   {&r.m_strIPRS, r.m_szIPRS},
        {&r.m_strPublicIP, r.m_szPublicIP}, {&r.m_strPSIP, r.m_szPSIP},
        {&r.m_strHSIP, r.m_szHSIP},   {&r.m_strMSIP, r.m_szMSIP},
        {&r.m_strRSIP, r.m_szRSIP},
    };
    for (const Pair& p : pairs) {
        // A text that does not fit is no address: its copy stays all zero.
        (void)util::WideToGbk16(*p.text, p.field);
    }
}

void SetContactIP(ContactRecord& record, const std::string& text) { record.m_strIP = text; }

void SetNickname(ContactRecord& record, const std::string& text) { record.m_strNickname = text; }

std::string GetNicknameOrId(const ContactRecord& record) {
    if (!record.m_strNickname.empty())
        return record.m_strNickname;
    if (record.m_n64ContactID > 0)
        return util::Int64ToString(record.m_n64ContactID);
    return std::string();
}

std::string GetDisplayName(const ContactRecord& record) {
    if (!record.m_strCrowdNickname.empty())
        return record.m_strCrowdNickname;
    if (!record.m_strNickname.empty())
        return record.m_strNickname;
    return util::Int64ToString(record.m_n64ContactID);
}

namespace {

bool PairComplete(const std::string& ip, int32_t port) { return port > 0 && !ip.empty(); }

}  // namespace

bool HasCompleteAddresses(const ContactRecord& r) {
    if (r.m_bLan)
        return PairComplete(r.m_strIP, r.m_nPort);
    return PairComplete(r.m_strIP, r.m_nPort) && PairComplete(r.m_strIPHS, r.m_nPortHS) &&
           PairComplete(r.m_strIPMS, r.m_nPortMS) && PairComplete(r.m_strIPRS, r.m_nPortRS) &&
           PairComplete(r.m_strPSIP, r.m_nPSPort) && PairComplete(r.m_strHSIP, r.m_nHSPort) &&
           PairComplete(r.m_strMSIP, r.m_nMSPort) && PairComplete(r.m_strRSIP, r.m_nRSPort);
}

bool IsAddressStale(ContactRecord& record) {
    if (record.m_n64LastLiveTime == 0)
        return true;
    const int64_t now = Now();
    if (!Session().g_bNetworkAlive.load()) {
        // A record does not age while the network is down.
        record.m_n64LastLiveTime = now;
        return false;
    }
    const int64_t d = now - record.m_n64LastLiveTime;
    return d > 180;
}

}  // namespace model
