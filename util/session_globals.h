// Session globals that the shared helpers read. They belong to the session;
// the data model includes this header instead of defining them again.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace util {

// My user id as decimal text; empty until the login page names the user.
extern std::string g_strUserID;

// Set once by the exit path, never reset; every worker loop tests it.
extern std::atomic<bool> g_bAppClosing;

// The process id in decimal followed by the sequence base; set at main-window
// start-up. Every temporary file name of the process carries it so the exit
// clean-up can find them. Empty until then.
extern std::string g_strInstanceTag;

// Serialises folder-tree creation (CreateFolderTree holds it for its run).
extern std::recursive_mutex g_csFolders;

}  // namespace util
