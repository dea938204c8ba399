// The crash dump of the last crash goes to the file service after a login:
// "dump.dmp" (app/crash) is packed into the archive "dump.bin" with the one
// entry "dump.dmp", both in the shared data folder's "system" folder.
#pragma once

#include <functional>
#include <string>

#include "util/http.h"

namespace mainwnd {

inline constexpr uint64_t kDumpArchiveLimit = 102400;

// Returns the archive to send, or "" when there is none. An earlier archive
// of at most kDumpArchiveLimit bytes is sent as it is. Otherwise a waiting
// dump is packed; the dump is removed only after its archive was written
// and read back complete, so a failure to pack keeps it for the next login.
std::string PackCrashDump(const std::string& systemFolder);

// One attempt: packs, uploads with "palvodumpupload" and removes the archive
// once the service accepted it. True when an archive was accepted.
bool UploadCrashDump(const std::string& systemFolder, const util::HttpConnection& conn, const std::string& userId,
                     const std::function<std::string()>& askKey);

// The login's run on its own thread, against the session's file service,
// with the key from the main window (AskMainWindow).
void StartDumpUpload();

// Sends WM_GETSESSIONKEY to the main window and returns the key it refreshed.
// Worker threads only.
std::string AskMainWindow();

}  // namespace mainwnd
