// The engine's media reports (types 151, 152) go into the participant table.
#pragma once

#include "net/dispatch.h"

namespace media {

class AvPeerTable;

// Installs onAvReport: the participant of the ack's id gets its reported
// sequence; an unknown id is ignored. Also points the call's participant
// records at a contact's new addresses (net::SetCallAddressesHook).
void InstallMediaHooks(net::DispatchHooks& hooks, AvPeerTable& peers);

}  // namespace media
