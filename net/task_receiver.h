// TaskReceiver: what a transfer task keeps of a receiver's contact record.
// The whole record carries the contact's last message and chat state (about
// 10 kB); a task copied it on every send, and again into the pool, for the
// few fields the send roads read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/contact_record.h"

namespace net {

struct TaskReceiver {
    TaskReceiver() = default;
    // Not explicit: a receiver is added from a contact record everywhere.
    TaskReceiver(const model::ContactRecord& c);  // NOLINT(google-explicit-constructor)

    int64_t m_n64ContactID = 0;
    // 1 until this receiver has acknowledged the whole message.
    int32_t m_bMsgPending = 1;
    int32_t m_bLan = 0;
    int32_t m_nLinkMode = 0;
    // The direct pair, the pairs as the servers see the peer, the servers.
    std::string m_strIP;
    int32_t m_nPort = 0;
    std::string m_strIPHS;
    int32_t m_nPortHS = 0;
    std::string m_strIPMS;
    int32_t m_nPortMS = 0;
    std::string m_strIPRS;
    int32_t m_nPortRS = 0;
    std::string m_strPSIP;
    int32_t m_nPSPort = 0;
    std::string m_strHSIP;
    int32_t m_nHSPort = 0;
    std::string m_strMSIP;
    int32_t m_nMSPort = 0;
    std::string m_strRSIP;
    int32_t m_nRSPort = 0;
    std::vector<model::ContactRouter> m_vecRouters;
    model::RecordLock m_csRouters;  // guards m_vecRouters
};

// The contact's addresses (the pairs above and the link mode) into the copy.
void CopyContactAddresses(TaskReceiver& d, const model::ContactRecord& s);

}  // namespace net
