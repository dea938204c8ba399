/*
 * Forwards the free wiring functions to the program's single runtime, so callers need no
 * EngineRuntime reference; separately constructed runtimes are unaffected.
 */
#include "net/engine_wiring.h"

#include "net/engine_runtime.h"

namespace net {

const EngineWiring* Wiring() { return &Runtime().Wiring(); }

const EngineWiring* Wire(EngineWiring wiring) { return Runtime().Wire(std::move(wiring)); }

const EngineWiring* Rewire(const std::function<void(EngineWiring&)>& edit) { return Runtime().Rewire(edit); }

ScopedWiring::~ScopedWiring() { Runtime().Reinstate(m_previous); }

}  // namespace net
