// Process values that the shared helpers read, in one object. They belong to
// the session; the data model includes this header instead of defining them
// again.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace util {

struct ProcessState {
    // My user id as decimal text; empty until the login page names the user.
    // Written on the UI thread under model::g_csGlobal (model::SetUserId);
    // other threads read it through model::UserIdText.
    std::string g_strUserID;

    // The exit path's closing flag is the one stop signal, platform::AppStop().

    // The process id in decimal followed by the sequence base; set on the UI
    // thread at main-window start-up, before any worker that names a
    // temporary file starts. Every temporary file name of the process carries
    // it so the exit clean-up can find them. Empty until then.
    std::string g_strInstanceTag;

    // Serialises folder-tree creation (CreateFolderTree holds it for its run,
    // making the folders on disk). A leaf: it takes no other lock.
    std::recursive_mutex g_csFolders;
};

// The one instance; built on first use and never destroyed.
ProcessState& Process();

}  // namespace util
