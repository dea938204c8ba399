#include "chat/core/open_crowds.h"

#include <mutex>

namespace chat {

namespace {

// By crowd id, once per window. A leaf, held only to change or copy the set.
std::mutex g_openCrowdsMutex;
std::multiset<int64_t> g_openCrowds;

}  // namespace

void MarkCrowdWindow(int64_t crowdId, bool open) {
    if (crowdId <= 0) return;
    std::lock_guard lock(g_openCrowdsMutex);
    if (open) g_openCrowds.insert(crowdId);
    else if (auto it = g_openCrowds.find(crowdId); it != g_openCrowds.end()) g_openCrowds.erase(it);
}

std::set<int64_t> OpenCrowdWindows() {
    std::lock_guard lock(g_openCrowdsMutex);
    return {g_openCrowds.begin(), g_openCrowds.end()};
}

}  // namespace chat
