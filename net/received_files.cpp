// The received-file registry: transfers this user agreed to receive.
#include <mutex>

#include "model/globals.h"
#include "model/session_state.h"
#include "net/file_transfer.h"
#include "util/paths.h"

namespace net {

namespace {
// Guarded by model::g_csGlobal.
std::vector<ReceivedFileRecord> g_vecReceivedFiles;
}  // namespace

bool RegisterReceivedFile(uint16_t, int64_t, uint32_t, const std::string&, int64_t, uint32_t) { return false; }
std::string GetReceivedFileStorePath(int64_t, uint32_t) { return {}; }
bool FindReceivedFile(int64_t, uint32_t, ReceivedFileRecord&) { return false; }
std::string TakeReceivedFile(int64_t, uint32_t) { return {}; }

}  // namespace net
