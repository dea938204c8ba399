/*
 * Sorts a LAN hello into one of five results. A hello under the own id is settled first and never
 * reaches the LAN user list; other senders are entered there, and a contact or crowd member with a
 * valid key block then has an address update built from its heartbeat and applied.
 */
#include "main/core/lan_hello.h"

#include "model/globals.h"
#include "model/link_state.h"
#include "model/record_lists.h"
#include "net/lan_discovery.h"
#include "net/session_key.h"
#include "util/log.h"

namespace mainwnd {

LanHelloResult OnLanHelloReceived(net::LanHelloPacket hello, bool addrChanging, AddressUpdateEffects& fx) {
    const net::HeartbeatPacket& hb = hello.hb;
    if (addrChanging || hb.id <= 0) return LanHelloResult::Ignored;
    if (hb.id == model::Session().g_n64UserID) {
        const std::string keyText = net::DecipherKeyBlock(hello.hb.keyBlock);
        return net::CheckKeyBlock(keyText, hb.keyCrc) ? LanHelloResult::DuplicateLogin : LanHelloResult::Ignored;
    }
    const int32_t lanPort = static_cast<int32_t>(hello.localPort);
    net::UpdateLanUser(hb.id, hello.localIp, lanPort, hb.statusText, hb.status, hb.nickname);
    if (!model::IsContact(hb.id) && !model::FindCrowdOfMember(hb.id)) return LanHelloResult::LanOnly;
    const std::string keyText = net::DecipherKeyBlock(hello.hb.keyBlock);
    // A failed check returns with fx untouched; the Applied path at the end is the one place that
    // assigns it.
    if (!net::CheckKeyBlock(keyText, hb.keyCrc)) {
        model::TouchPeerLiveTime(hb.id);
        util::WriteLog("LAN decrpyt session key error");
        return LanHelloResult::BadKey;
    }
    AddressUpdate u = UpdateFromHeartbeat(hb, false, keyText);
    u.m_bLan = true;
    u.m_lanAddr = {hello.localIp, lanPort};
    fx = ApplyAddressUpdate(u);
    return LanHelloResult::Applied;
}

}  // namespace mainwnd
