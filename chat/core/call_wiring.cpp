#include "chat/core/call_wiring.h"

namespace chat {

std::shared_ptr<const CallWiring> NoCallWiring(net::EngineRuntime& rt) {
    return std::make_shared<const CallWiring>(CallWiring {.runtime = rt});
}

net::EngineRuntime& EngineOf(const CallWiring& wiring) { return wiring.runtime; }

}  // namespace chat
