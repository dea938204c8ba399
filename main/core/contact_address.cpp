/*
 * Takes a peer's heartbeat or LAN hello and writes its address, key, status and nickname into the
 * contact record and into the peer's member record in each crowd. ProcessHeartbeat checks the key
 * block, UpdateFromHeartbeat turns the packet into an AddressUpdate, and ApplyAddressUpdate writes
 * it under g_csGlobal. What must happen afterwards, such as resending messages or redrawing, is
 * returned as AddressUpdateEffects with a copy of the contact, so the caller can act without the
 * lock. Several comparisons with the old values have to run before the new ones overwrite them.
 */
#include "main/core/contact_address.h"

#include <mutex>

#include "model/globals.h"
#include "model/link_state.h"
#include "model/record_lists.h"
#include "net/session_key.h"
#include "util/json.h"
#include "util/log.h"

namespace mainwnd {

namespace {

// The server slots go by position: 0 is PS, 1 HS, 2 MS, 3 RS. The address PS saw is not stored
// here; SetDirectAddress files it as the direct or the public one.
void SetSeenAndServers(model::ContactRecord& r, const AddressUpdate& u) {
    r.m_bLan = u.m_bLan ? 1 : 0;
    r.m_strIPHS = u.m_hsSeen.ip;
    r.m_nPortHS = u.m_hsSeen.port;
    r.m_strIPMS = u.m_msSeen.ip;
    r.m_nPortMS = u.m_msSeen.port;
    r.m_strIPRS = u.m_rsSeen.ip;
    r.m_nPortRS = u.m_rsSeen.port;
    r.m_strPSIP = u.m_servers[0].ip;
    r.m_nPSPort = u.m_servers[0].port;
    r.m_strHSIP = u.m_servers[1].ip;
    r.m_nHSPort = u.m_servers[1].port;
    r.m_strMSIP = u.m_servers[2].ip;
    r.m_nMSPort = u.m_servers[2].port;
    r.m_strRSIP = u.m_servers[3].ip;
    r.m_nRSPort = u.m_servers[3].port;
}

// Direct heartbeats never change the direct address: the engine's link
// answers do.
void SetDirectAddress(model::ContactRecord& r, const AddressUpdate& u) {
    if (u.m_bThroughHs) {
        r.m_strIP = u.m_psSeen.ip;
        r.m_nPort = u.m_psSeen.port;
    } else if (u.m_bLan) {
        // The LAN address becomes the direct one, and what PS saw is kept beside it as the public
        // address.
        r.m_strIP = u.m_lanAddr.ip;
        r.m_nPort = u.m_lanAddr.port;
        r.m_strPublicIP = u.m_psSeen.ip;
        r.m_nPublicPort = u.m_psSeen.port;
    }
}

// Remembers the direct address and link mode; true when one of them moved
// and a port had been remembered before.
bool HasAddrChanged(model::ContactRecord& r) {
    // The comparison must come before the assignments below. Example: with last port 0, a first
    // address on port 4000 differs but returns false; a later move to port 4001 returns true. A
    // second call for the same update finds nothing changed.
    const bool differs = r.m_strIP != r.m_strLastIP || r.m_nPort != r.m_nLastPort || r.m_nLinkMode != r.m_nLastLinkMode;
    const bool hadPort = r.m_nLastPort != 0;
    r.m_strLastIP = r.m_strIP;
    r.m_nLastPort = r.m_nPort;
    r.m_nLastLinkMode = r.m_nLinkMode;
    return differs && hadPort;
}

}  // namespace

AddressUpdate UpdateFromHeartbeat(const net::HeartbeatPacket& p, bool throughHs, const std::string& keyText) {
    AddressUpdate u;
    u.m_n64PeerID = p.id;
    u.m_psSeen = p.seen[0];
    u.m_hsSeen = p.seen[1];
    u.m_msSeen = p.seen[2];
    u.m_rsSeen = p.seen[3];
    u.m_strStatusInfo = p.statusText;
    u.m_nStatus = p.status;
    u.m_strNickname = p.nickname;
    // Narrowed to a signed byte first, so 0xFF arrives as -1.
    u.m_nOpenScope = static_cast<int8_t>(p.openScope);
    u.m_strKeyText = keyText;
    for (int i = 0; i < 4; ++i) u.m_servers[i] = p.servers[i];
    u.m_bThroughHs = throughHs;
    return u;
}

// A peer that is no contact can still be a crowd member, so the crowds are searched either way.
// The pointers from FindContact and FindMember are used only while the lock is held.
AddressUpdateEffects ApplyAddressUpdate(const AddressUpdate& u) {
    AddressUpdateEffects fx;
    const int64_t now = model::Now();
    std::lock_guard lock(model::g_csGlobal);
    if (model::ContactRecord* c = model::FindContact(u.m_n64PeerID)) {
        fx.m_bContactFound = true;
        // Read before the flag is set below; the status check needs to know whether the peer was
        // offline until now.
        const bool wasOnline = c->m_bOnline != 0;
        c->m_bAwaitingHeartbeat = 0;
        c->m_bOnline = 1;
        // Relayed media and files go to the address the RS server sees; a
        // new one there is a move too.
        const bool rsMoved = c->m_nPortRS != 0 && (c->m_strIPRS != u.m_rsSeen.ip || c->m_nPortRS != u.m_rsSeen.port);
        SetDirectAddress(*c, u);
        // Overwrites the stored RS address, so rsMoved has to be worked out before this call.
        SetSeenAndServers(*c, u);
        model::SyncAddressTexts(*c);
        c->m_strStatusInfo = u.m_strStatusInfo;
        c->m_strNickname = u.m_strNickname;
        c->m_nOpenScope = u.m_nOpenScope;
        util::ParseJsonIntArray(*c, u.m_strKeyText);
        c->m_n64LastLiveTime = now;
        c->m_nLinkMode = u.m_bThroughHs ? 1 : 0;
        c->m_bLinked = 1;
        if (c->m_bCareOnline && !c->m_bOnlineNotified && u.m_nStatus == model::ONLINE) {
            c->m_bOnlineNotified = 1;
            fx.m_bNotifyOnline = true;
        }
        // Unlike HasAddrChanged, this is also true for the first address ever learned, so messages
        // that waited for one go out. It must run before HasAddrChanged replaces the remembered
        // values.
        const bool moved =
            c->m_strIP != c->m_strLastIP || c->m_nPort != c->m_nLastPort || c->m_nLinkMode != c->m_nLastLinkMode;
        if (!c->m_vecPendingMsgIds.empty() && moved) {
            fx.m_vecResendIds = c->m_vecPendingMsgIds;
            fx.m_vecResendIds.push_back(c->m_n64ContactID);
            // The ids now belong to the effects; leaving them here would resend them at the next
            // move.
            c->m_vecPendingMsgIds.clear();
        }
        // HasAddrChanged stands first because it also remembers the new address. With rsMoved in
        // front, the short circuit would skip that.
        if (HasAddrChanged(*c) || rsMoved) {
            fx.m_bAddrChanged = true;
            fx.m_contactCopy = *c;
        }
        // Coming back online counts as a change even with the status it had
        // before: its chat window and the list show it offline meanwhile.
        if (u.m_nStatus != c->m_enumOnlineStatus || !wasOnline) {
            c->m_enumOnlineStatus = u.m_nStatus;
            fx.m_bStatusChanged = true;
            if (!fx.m_bAddrChanged) fx.m_contactCopy = *c;
        }
    }
    // A peer in three crowds is updated three times and counts three in m_nMembersUpdated. Member
    // records raise no notice, resend or change flag.
    for (auto* crowds : {&model::Lists().g_vecCreatedCrowds, &model::Lists().g_vecAttendedCrowds}) {
        for (model::CrowdRecord& crowd : *crowds) {
            model::ContactRecord* m = model::FindMember(crowd, u.m_n64PeerID);
            if (!m) continue;
            m->m_bOnline = 1;
            SetDirectAddress(*m, u);
            SetSeenAndServers(*m, u);
            model::SyncAddressTexts(*m);
            m->m_strStatusInfo = u.m_strStatusInfo;
            m->m_enumOnlineStatus = u.m_nStatus;
            m->m_strNickname = u.m_strNickname;
            util::ParseJsonIntArray(*m, u.m_strKeyText);
            m->m_n64LastLiveTime = now;
            m->m_nLinkMode = u.m_bThroughHs ? 1 : 0;
            m->m_bLinked = 1;
            ++fx.m_nMembersUpdated;
        }
    }
    return fx;
}

// fx is written only when the result is Applied; for OwnId and BadKey it stays as the caller
// passed it.
HeartbeatResult ProcessHeartbeat(net::HeartbeatPacket p, bool throughHs, AddressUpdateEffects& fx) {
    if (p.id == model::Session().g_n64UserID) return HeartbeatResult::OwnId;
    const std::string keyText = net::DecipherKeyBlock(p.keyBlock);
    if (!net::CheckKeyBlock(keyText, p.keyCrc)) {
        model::TouchPeerLiveTime(p.id);
        util::WriteLog("HB decrpyt session key error, call UpdateContactlastLiveTime to update last live time");
        return HeartbeatResult::BadKey;
    }
    fx = ApplyAddressUpdate(UpdateFromHeartbeat(p, throughHs, keyText));
    return HeartbeatResult::Applied;
}

}  // namespace mainwnd
