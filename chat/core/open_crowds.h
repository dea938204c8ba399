// The crowds whose chat window is open. Any thread: the heartbeat shows the
// user's status only to the members of these.
#pragma once

#include <cstdint>
#include <set>

namespace chat {

// A crowd window took (open) or let go of (!open) the crowd; once per
// window, so two windows of one crowd keep it open until both let go.
void MarkCrowdWindow(int64_t crowdId, bool open);

std::set<int64_t> OpenCrowdWindows();

}  // namespace chat
