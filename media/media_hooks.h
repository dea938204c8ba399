// The engine's media reports (types 151, 152) go into the participant table.
#pragma once

#include "net/dispatch.h"

namespace net {
struct EngineWiring;
}

namespace media {

class AvPeerTable;

// The call's side of the engine's wiring: a media report gives the
// participant of its id the reported sequence (an unknown id is ignored), a
// contact's new addresses reach its participant record, router links reach
// the participants, and while a call runs we serve as router for no one. The
// table outlives the wiring.
void WireMedia(net::EngineWiring& wiring, AvPeerTable& peers);

}  // namespace media
