// Lists of temporary files and their clean-up at exit.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace model {

constexpr const char* kTempFilesListName = "temp_files.txt";
constexpr int64_t kTempFileMaxAge = 259200;  // three days, in seconds

// Appends the bare names of the sent inline images (paths of their copies in
// the application temp folder) to <historyFolder>/temp_files.txt, each in code
// page 936 followed by ",". Names over 259 bytes are left out.
void AppendTempFilesList(const std::string& historyFolder, const std::vector<std::string>& imagePaths);

// Deletes the files that <historyFolder>/temp_files.txt names from appTempFolder.
// Only bare names are taken: a name that would resolve outside the folder
// (a slash, "." or "..") is skipped. The list file itself stays.
void DeleteListedTempFiles(const std::string& historyFolder, const std::string& appTempFolder);

// The same for user userId, with the program's own folders.
void DeleteListedTempFiles(int64_t userId);

// Files to delete at exit: g_setTempFiles (added to from worker threads) and
// g_vecExitFiles (UI thread).
class ExitFiles {
public:
    void AddTempFile(const std::string& path);
    void AddExitFile(const std::string& path);
    void DeleteTempFiles();
    void DeleteExitFiles();
    std::set<std::string> TempFiles() const;

private:
    // A leaf, held only to add to or copy the lists; the files are deleted
    // after it is let go.
    mutable std::mutex m_lock;
    std::set<std::string> g_setTempFiles;
    std::vector<std::string> g_vecExitFiles;
};

// The process's lists.
ExitFiles& TheExitFiles();
inline void AddTempFile(const std::string& path) { TheExitFiles().AddTempFile(path); }

// Deletes from the folder the 32-character names and the "~p_" files made
// more than three days before now.
void CleanAppTempFolder(const std::string& folder, int64_t now);
void CleanAppTempFolder();
// Deletes from the folder the "~p_" files whose names carry instanceTag after
// their first character. An empty tag deletes nothing.
void CleanSystemTempFolder(const std::string& folder, const std::string& instanceTag);
void CleanSystemTempFolder();

}  // namespace model
