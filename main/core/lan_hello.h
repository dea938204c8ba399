// A LAN hello received: the sender goes into the LAN user list, and a
// contact or crowd member whose key block checks out is switched to its LAN
// address.
#pragma once

#include "main/core/contact_address.h"
#include "net/dispatch.h"

namespace mainwnd {

enum class LanHelloResult {
    Ignored,   // my address is changing, or the hello carries my own id
    LanOnly,   // neither contact nor crowd member: only the LAN user list
    BadKey,    // a contact or member whose key block failed: live time only
    Applied,   // addresses switched to the LAN address; see the effects
};

// OnLanHelloReceived without the window: a hello with my own id is ignored
// here (a second login of my account is told by the PS server, which can
// vouch for it; a LAN datagram cannot).
LanHelloResult ProcessLanHello(net::LanHelloPacket hello, bool addrChanging, AddressUpdateEffects& fx);

}  // namespace mainwnd
