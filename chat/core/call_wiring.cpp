#include "chat/core/call_wiring.h"

#include "chat/core/file_transfers.h"
#include "net/engine_runtime.h"

namespace chat {

std::shared_ptr<const CallWiring> NoCallWiring() {
    CallWiring w;
    w.engineFiles = EngineTransfers(EngineOf(w));
    return std::make_shared<const CallWiring>(std::move(w));
}

net::EngineRuntime& EngineOf(const CallWiring& wiring) {
    // Transitional: a wiring made without one (tests) reaches the program's.
    return wiring.runtime ? *wiring.runtime : net::Runtime();
}

}  // namespace chat
