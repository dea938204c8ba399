/*
 * Forwards a fault's call site to the installed sink, if one is set.
 */
#include "util/soft_fault.h"

#include <atomic>

namespace util {

namespace {
std::atomic<void (*)(uintptr_t)> g_sink{nullptr};
}  // namespace

void SetSoftFaultSink(void (*sink)(uintptr_t)) { g_sink.store(sink); }

// If this were inlined, level 0 would give the return address of the caller itself.
__attribute__((noinline)) void RaiseSoftFault() {
    const auto at = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    if (auto sink = g_sink.load()) sink(at);
}

}  // namespace util
