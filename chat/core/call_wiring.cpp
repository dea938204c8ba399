#include "chat/core/call_wiring.h"

#include <mutex>

namespace chat {

namespace {

// Held only to copy or swap the pointer: a leaf, never held across a
// wiring call.
struct Slot {
    std::mutex mutex;
    std::shared_ptr<const CallWiring> wiring = std::make_shared<const CallWiring>();
};

Slot& TheSlot() {
    // Never destroyed: a worker the exit path could not join still finds it.
    static Slot* slot = new Slot();
    return *slot;
}

}  // namespace

std::shared_ptr<const CallWiring> CallWiringNow() {
    std::lock_guard lock(TheSlot().mutex);
    return TheSlot().wiring;
}

std::shared_ptr<const CallWiring> WireCalls(CallWiring wiring) {
    auto next = std::make_shared<const CallWiring>(std::move(wiring));
    std::lock_guard lock(TheSlot().mutex);
    std::swap(TheSlot().wiring, next);
    return next;
}

ScopedCallWiring::~ScopedCallWiring() {
    std::lock_guard lock(TheSlot().mutex);
    TheSlot().wiring = std::move(m_previous);
}

}  // namespace chat
