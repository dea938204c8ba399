// A peer's eight announced address pairs written into its record.
#pragma once

#include "model/contact_record.h"
#include "net/heartbeat.h"

namespace net {

// `seen`: the peer's address as PS, HS, MS and RS see it (the PS-seen one is
// the direct address); `servers`: its four chosen servers.
inline void SetPeerAddressPairs(model::ContactRecord& r, const AddrPort* seen, const AddrPort* servers) {
    r.m_strIP = seen[0].ip;   r.m_nPort = seen[0].port;
    r.m_strIPHS = seen[1].ip; r.m_nPortHS = seen[1].port;
    r.m_strIPMS = seen[2].ip; r.m_nPortMS = seen[2].port;
    r.m_strIPRS = seen[3].ip; r.m_nPortRS = seen[3].port;
    r.m_strPSIP = servers[0].ip; r.m_nPSPort = servers[0].port;
    r.m_strHSIP = servers[1].ip; r.m_nHSPort = servers[1].port;
    r.m_strMSIP = servers[2].ip; r.m_nMSPort = servers[2].port;
    r.m_strRSIP = servers[3].ip; r.m_nRSPort = servers[3].port;
}

}  // namespace net
