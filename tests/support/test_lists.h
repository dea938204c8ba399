// For tests that set up or look at the shared lists and addresses from their
// one thread, between the calls under test: the lock is held for that access
// alone, so the code under test must still take it itself.
#pragma once

#include <mutex>

#include "model/globals.h"

namespace model {

inline SessionLists& TestLists() {
    std::lock_guard lock(g_csGlobal);
    return Lists();
}

inline EngineAddresses& TestAddresses() {
    std::lock_guard lock(g_csGlobal);
    return AddressesUnderLock();
}

}  // namespace model
