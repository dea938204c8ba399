#include "chat/core/call_wiring.h"

#include "net/engine_runtime.h"

namespace chat {

std::shared_ptr<const CallWiring> NoCallWiring() { return std::make_shared<const CallWiring>(); }

net::EngineRuntime& EngineOf(const CallWiring& wiring) {
    // Transitional: a wiring made without one (tests) reaches the program's.
    return wiring.runtime ? *wiring.runtime : net::Runtime();
}

}  // namespace chat
