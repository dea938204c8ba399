// The call messages of a one-to-one chat that reach the main window: the
// request (35 audio, 12 video), the acceptance (20) and the hang-up (25),
// handed to the peer's open chat window; a request for a closed window is
// kept for it and announced by the notifier.
#pragma once

#include <memory>

namespace chat {
struct CallWiring;
}

namespace mainwnd {

class PeerActionRows;
struct MainFaces;

// One row per call message type; `calls` carries the hang-up of a call
// whose window is gone.
void BindCallRows(PeerActionRows& rows, std::shared_ptr<const chat::CallWiring> calls, const MainFaces& faces);

}  // namespace mainwnd
