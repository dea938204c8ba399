// A peer's heartbeat (or LAN hello) applied to every record that holds the
// peer: the contact and its member records in the crowds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/contact_record.h"
#include "net/heartbeat.h"

namespace mainwnd {

struct AddressUpdate {
    bool m_bLan = false;
    int64_t m_n64PeerID = 0;
    net::AddrPort m_hsSeen, m_msSeen, m_rsSeen;
    std::string m_strStatusInfo;
    int32_t m_nStatus = 0;
    std::string m_strNickname;
    int32_t m_nOpenScope = 0;
    std::string m_strKeyText;
    net::AddrPort m_servers[4];  // PS, HS, MS, RS
    bool m_bThroughHs = false;
    net::AddrPort m_psSeen;
    net::AddrPort m_lanAddr;
};

// What the caller does once g_csGlobal is released.
struct AddressUpdateEffects {
    bool m_bContactFound = false;
    bool m_bNotifyOnline = false;           // post WM_CONTACTONLINE for the peer
    std::vector<int64_t> m_vecResendIds;    // pending ids then the contact id; empty: no resend
    bool m_bAddrChanged = false;            // UpdateTransferAddresses with m_contactCopy
    bool m_bStatusChanged = false;          // chat windows and the desktop show the new status
    model::ContactRecord m_contactCopy;
    int m_nMembersUpdated = 0;
};

// The heartbeat's values as an update (LAN flag 0, no LAN address).
AddressUpdate UpdateFromHeartbeat(const net::HeartbeatPacket& p, bool throughHs, const std::string& keyText);

// Applies the update under g_csGlobal and says what follows.
AddressUpdateEffects ApplyAddressUpdate(const AddressUpdate& u);

enum class HeartbeatResult { Applied, OwnId, BadKey };
// The heartbeat road: my own id is dropped; a key block that fails the check
// only refreshes the peer's live time; otherwise the update is applied.
HeartbeatResult ProcessHeartbeat(net::HeartbeatPacket p, bool throughHs, AddressUpdateEffects& fx);

}  // namespace mainwnd
