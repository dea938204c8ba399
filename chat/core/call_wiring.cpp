/*
 * Builds a wiring from a runtime alone, leaving the members it does not name at their defaults,
 * and reads that runtime back.
 */
#include "chat/core/call_wiring.h"

#include "chat/core/file_transfers.h"
#include "net/engine_runtime.h"

namespace chat {

std::shared_ptr<const CallWiring> NoCallWiring(net::EngineRuntime& rt) {
    return std::make_shared<const CallWiring>(CallWiring {.engineFiles = EngineTransfers(rt), .runtime = rt});
}

net::EngineRuntime& EngineOf(const CallWiring& wiring) { return wiring.runtime; }

}  // namespace chat
