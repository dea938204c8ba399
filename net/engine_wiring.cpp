#include "net/engine_wiring.h"

#include "net/engine.h"

namespace net {

std::shared_ptr<const EngineWiring> Wiring() {
    EngineState& e = Engine();
    std::lock_guard lock(e.wiringMutex);
    if (!e.wiring) e.wiring = std::make_shared<const EngineWiring>();
    return e.wiring;
}

std::shared_ptr<const EngineWiring> Wire(EngineWiring wiring) {
    auto next = std::make_shared<const EngineWiring>(std::move(wiring));
    EngineState& e = Engine();
    std::lock_guard lock(e.wiringMutex);
    std::swap(e.wiring, next);
    return next;
}

std::shared_ptr<const EngineWiring> Rewire(const std::function<void(EngineWiring&)>& edit) {
    EngineWiring next = *Wiring();
    edit(next);
    return Wire(std::move(next));
}

ScopedWiring::~ScopedWiring() {
    EngineState& e = Engine();
    std::lock_guard lock(e.wiringMutex);
    e.wiring = std::move(m_previous);
}

}  // namespace net
