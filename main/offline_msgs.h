#pragma once
// Offline messages of the login reply: a worker hands them to the main
// window one a second; the window turns each into a notice and history.

#include <memory>

#include "main/core/session.h"
#include "platform/sync.h"
#include "ui/window_maps.h"

namespace mainwnd {

struct MainFaces;

// The notice runs of one login controller. UI thread only.
class OfflineMsgsNotify {
public:
    // Starts the worker over a copy of g_vecOfflineMsgs (nothing when empty).
    // A later start ends the earlier worker at its next message.
    void Start();

private:
    // The running run's end.
    std::shared_ptr<platform::ManualResetEvent> m_ended;
};

void BindOfflineMsgs(ui::WindowMaps& maps, const MainFaces& faces);

int64_t OnOfflineMsg(const MainFaces& faces, std::unique_ptr<StrangerMsg> msg);

}  // namespace mainwnd
