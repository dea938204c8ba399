#pragma once
// The session's hooks as the program runs them: the engine's threads, the
// link-detection rounds and the chat windows. Built once when the main window
// is made and handed to the controllers that call them; a test builds its own
// SessionHooks instead.

#include <atomic>
#include <functional>
#include <memory>

#include "main/core/session_hooks.h"
#include "net/link_detect.h"

namespace mainwnd {

SessionHooks MakeSessionHooks();

// The link-detection hooks of `h` over `start` (net::StartLinkDetect in the
// program), which returns the run's stop request.
using LinkDetectStarter = std::function<std::shared_ptr<std::atomic<bool>>(const net::LinkDetectParams&)>;
void WireLinkDetectHooks(SessionHooks& h, LinkDetectStarter start);

// Gives `rt` the session's one wiring; the hooks whose targets come later
// reach them through `targets`. What a test wired before stays.
void WireSessionEngine(net::EngineRuntime& rt, std::shared_ptr<SessionTargets> targets);

}  // namespace mainwnd
