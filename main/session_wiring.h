#pragma once
// The session's hooks as the program runs them: the engine's threads, the
// link-detection rounds and the chat windows. Built once when the main window
// is made and handed to the controllers that call them; a test builds its own
// SessionHooks instead.

#include "main/core/session_hooks.h"

namespace mainwnd {

SessionHooks MakeSessionHooks();

// Gives `rt` the session's one wiring; the hooks whose targets come later
// reach them through `targets`. What a test wired before stays.
void WireSessionEngine(net::EngineRuntime& rt, std::shared_ptr<SessionTargets> targets);

}  // namespace mainwnd
