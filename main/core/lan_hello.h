// A LAN hello received: the sender goes into the LAN user list, and a
// contact or crowd member whose key block checks out is switched to its LAN
// address.
#pragma once

#include "main/core/contact_address.h"
#include "net/dispatch.h"

namespace mainwnd {

enum class LanHelloResult {
    Ignored,   // my address is changing, or a hello with my own id that cannot vouch for itself
    DuplicateLogin,  // my own id, with a key block under my key: my account logged in again here
    LanOnly,   // neither contact nor crowd member: only the LAN user list
    BadKey,    // a contact or member whose key block failed: live time only
    Applied,   // addresses switched to the LAN address; see the effects
};

// A LAN hello, decided without the window. A hello with my own id tells of a
// second login of my account only when its key block checks out under my
// key: any host of the network could send the id alone, and closing the
// program on it would let it end anyone's session.
LanHelloResult OnLanHelloReceived(net::LanHelloPacket hello, bool addrChanging, AddressUpdateEffects& fx);

}  // namespace mainwnd
