// Sending again the messages that still wait for a contact's final
// acknowledgement, once a heartbeat shows the contact under a new address or
// link mode. Conference invitations go back to the main window to be issued
// anew.
#pragma once

#include <cstdint>
#include <vector>

namespace net {

class EngineRuntime;

// ids: the contact's pending message ids in list order, then the contact's
// id. Returns the number of messages started again.
int SendPendingMsgs(EngineRuntime& rt, std::vector<int64_t> ids);

// Runs SendPendingMsgs on its own thread.
void ThreadSendPendingMsgs(EngineRuntime& rt, std::vector<int64_t> ids);

}  // namespace net
