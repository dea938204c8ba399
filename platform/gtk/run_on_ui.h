// Work for the UI thread's main loop, run once when it is next idle. The
// closure belongs to the loop from the call on: it runs and is freed there,
// or is freed unrun when the loop goes away first.
#pragma once

#include <functional>

namespace platform {

void RunOnUi(std::function<void()> fn);

}  // namespace platform
