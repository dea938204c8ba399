#pragma once
// Offline messages of the login reply: a worker hands them to the main
// window one a second; the window turns each into a notice and history.

#include <memory>

#include "main/core/session.h"
#include "ui/window_maps.h"

namespace mainwnd {

// Starts the worker over a copy of g_vecOfflineMsgs (nothing when empty).
// A later login's start ends the earlier worker at its next message.
void StartOfflineMsgsNotify();

void BindOfflineMsgs(ui::WindowMaps& maps);

int64_t OnOfflineMsg(std::unique_ptr<StrangerMsg> msg);

}  // namespace mainwnd
