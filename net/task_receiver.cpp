/*
 * Copies into a task's receiver what sending needs from a contact record. The constructor takes
 * the id, the pending flag and the routers; CopyContactAddresses adds addresses and link mode, and
 * used alone it refreshes an existing receiver without touching those three.
 */
#include "net/task_receiver.h"

namespace net {

TaskReceiver::TaskReceiver(const model::ContactRecord& c)
    : m_n64ContactID(c.m_n64ContactID), m_bMsgPending(c.m_bMsgPending), m_vecRouters(c.m_vecRouters) {
    CopyContactAddresses(*this, c);
}

void CopyContactAddresses(TaskReceiver& d, const model::ContactRecord& s) {
    d.m_strIP = s.m_strIP;
    d.m_nPort = s.m_nPort;
    d.m_bLan = s.m_bLan;
    d.m_nLinkMode = s.m_nLinkMode;
    d.m_strIPHS = s.m_strIPHS;
    d.m_nPortHS = s.m_nPortHS;
    d.m_strIPMS = s.m_strIPMS;
    d.m_nPortMS = s.m_nPortMS;
    d.m_strIPRS = s.m_strIPRS;
    d.m_nPortRS = s.m_nPortRS;
    d.m_strPSIP = s.m_strPSIP;
    d.m_nPSPort = s.m_nPSPort;
    d.m_strHSIP = s.m_strHSIP;
    d.m_nHSPort = s.m_nHSPort;
    d.m_strMSIP = s.m_strMSIP;
    d.m_nMSPort = s.m_nMSPort;
    d.m_strRSIP = s.m_strRSIP;
    d.m_nRSPort = s.m_nRSPort;
}

}  // namespace net
