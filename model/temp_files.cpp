/*
 * Deletes temporary files by three routes: names listed on disk per user, paths collected in
 * memory for exit, and sweeps over a folder that pick files by name. Sent images are appended to
 * the list as comma-terminated code page 936 names, which DeleteListedTempFiles later reads back
 * and joins to the temp folder. ExitFiles guards its two lists with one mutex and deletes from
 * copies. The overloads without a folder fill in the program's own folders and the current time or
 * instance tag. Deletion is best effort: a file that cannot be removed is passed over silently.
 */
#include "model/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/message_queue.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "util/text.h"

namespace model {

namespace {

// Counts encoded bytes, not characters. Writer and reader share the limit, so a name the writer
// accepts is never taken for damage by the reader.
constexpr size_t kMaxNameBytes = 259;
constexpr size_t kBlock = 65536;
constexpr const char* kTempPrefix = "~p_";

std::string ListPath(const std::string& historyFolder) {
    return historyFolder + "/" + kTempFilesListName;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// A name joined to the folder stays inside it.
bool IsBareName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// lstat looks at the entry itself, so symbolic links and directories do not count and DeleteIfFile
// leaves them in place.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DeleteIfFile(const std::string& path) {
    if (IsRegularFile(path)) {
        ::unlink(path.c_str());
    }
}

// The earlier of the birth time (where the file system keeps one) and the
// last change of content.
int64_t MadeAt(int dirFd, const char* name) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) {
        // An unknown age must not lead to deletion: subtracting this value from the current time
        // gives a hugely negative age, so the file stays.
        return INT64_MAX;
    }
    int64_t t = sx.stx_mtime.tv_sec;
    // The kernel marks in stx_mask which fields it filled. Without the check, an unfilled birth
    // time could pass for a very early one and make a new file look old.
    if ((sx.stx_mask & STATX_BTIME) != 0) {
        t = std::min<int64_t>(t, sx.stx_btime.tv_sec);
    }
    return t;
}

// Works in two passes: matching names are collected first and unlinked afterwards, so the folder
// does not change while it is being read. Subdirectories are never handed to the predicate.
template <class Pred>
void SweepFolder(const std::string& folder, Pred shouldDelete) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    // This descriptor belongs to dir and is closed by closedir, so the unlinking has to come
    // before that call and no separate close is needed.
    int dfd = ::dirfd(dir);
    std::vector<std::string> doomed;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        if (shouldDelete(dfd, name)) doomed.push_back(name);
    }
    for (const std::string& name : doomed) {
        ::unlinkat(dfd, name.c_str(), 0);
    }
    ::closedir(dir);
}

}  // namespace

void AppendTempFilesList(const std::string& historyFolder, const std::vector<std::string>& imagePaths) {
    if (imagePaths.empty() || historyFolder.empty()) {
        return;
    }
    std::string bytes;
    for (const std::string& path : imagePaths) {
        size_t slash = path.find_last_of('/');
        // A path with no slash, or with its only slash in front, gives an empty name. That adds a
        // lone comma, which the reader skips because IsBareName refuses empty names.
        std::string name = (slash == std::string::npos || slash == 0) ? std::string() : path.substr(slash + 1);
        std::string gbk = util::StringToCp936(name);
        if (gbk.size() > kMaxNameBytes) {
            continue;
        }
        bytes += gbk;
        bytes += ',';
    }
    // O_APPEND keeps the names from earlier calls, and the whole batch goes out in a single write.
    int fd = ::open(ListPath(historyFolder).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        util::WriteLog("temp_files.txt: short write");
    }
    ::close(fd);
}

void DeleteListedTempFiles(const std::string& historyFolder, const std::string& appTempFolder) {
    if (historyFolder.empty() || appTempFolder.empty()) {
        return;
    }
    int fd = ::open(ListPath(historyFolder).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const std::string folder = WithSlash(appTempFolder);
    std::string pending;  // a name may run across block boundaries
    bool overlong = false;
    std::vector<char> block(kBlock);
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        // An interrupted read is repeated; any other error ends the loop like the end of the file,
        // with the names read so far already handled.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            char c = block[static_cast<size_t>(i)];
            if (c != ',') {
                // Up to 259 bytes are collected. A 260th sets overlong, and the rest is dropped up
                // to the next comma, so pending cannot grow without bound on a list that has no
                // commas.
                if (pending.size() < kMaxNameBytes) {
                    pending += c;
                } else {
                    overlong = true;  // a damaged list: this run names nothing
                }
                continue;
            }
            // Decoding waits for the comma because a block boundary may split a two-byte
            // character. Searching for the comma byte is sound since it cannot be the second byte
            // of a code page 936 character. Bytes after the last comma are never acted on, so a
            // name cut short deletes nothing.
            std::string name = util::Cp936ToString(pending.data(), pending.size());
            if (!overlong && IsBareName(name)) {
                DeleteIfFile(folder + name);
            }
            pending.clear();
            overlong = false;
        }
    }
    ::close(fd);
}

void DeleteListedTempFiles(int64_t userId) {
    std::string history = util::GetUserSubFolderB("history", util::Int64ToString(userId));
    std::string temp = util::GetAppSubFolder("temp");
    DeleteListedTempFiles(history, temp);
}

void ExitFiles::AddTempFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    g_setTempFiles.insert(path);
}

void ExitFiles::AddExitFile(const std::string& path) {
    platform::AssertOnUiThread();
    std::lock_guard<std::mutex> lock(m_lock);
    g_vecExitFiles.push_back(path);
}

// Returns a copy, so the caller can walk it without the lock while worker threads go on adding.
std::set<std::string> ExitFiles::TempFiles() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return g_setTempFiles;
}

// The paths stay in the set afterwards; a second call simply finds no regular file at those
// already deleted.
void ExitFiles::DeleteTempFiles() {
    for (const std::string& path : TempFiles()) {
        DeleteIfFile(path);
    }
}

void ExitFiles::DeleteExitFiles() {
    platform::AssertOnUiThread();
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        files = g_vecExitFiles;
    }
    for (const std::string& path : files) {
        DeleteIfFile(path);
    }
}

ExitFiles& TheExitFiles() {
    // Built on the first call; the language makes this initialisation safe when several threads
    // arrive at once.
    static ExitFiles files;
    return files;
}

void CleanAppTempFolder(const std::string& folder, int64_t now) {
    if (folder.empty()) {
        return;
    }
    const size_t prefixLen = std::char_traits<char>::length(kTempPrefix);
    // The length is counted in UTF-16 units, so a name with non-ASCII characters can match
    // although it has more than 32 bytes.
    SweepFolder(folder, [&](int dfd, const std::string& name) {
        // Downloaded portraits are named by a 32-digit MD5 text; the rest
        // carry the temporary prefix.
        bool ours = util::Utf16Length(name) == 32 || name.compare(0, prefixLen, kTempPrefix) == 0;
        // The limit is strict: with now at 1000000, a file made at 740800 is exactly 259200
        // seconds old and stays, while one made at 740799 goes.
        return ours && now - MadeAt(dfd, name.c_str()) > kTempFileMaxAge;
    });
}

void CleanAppTempFolder() {
    CleanAppTempFolder(util::GetAppSubFolder("temp"), static_cast<int64_t>(std::time(nullptr)));
}

void CleanSystemTempFolder(const std::string& folder, const std::string& instanceTag) {
    if (folder.empty() || instanceTag.empty()) {
        return;
    }
    const size_t prefixLen = std::char_traits<char>::length(kTempPrefix);
    // Age plays no part here; the tag decides. With the tag "ab12", "~p_ab12_x" is deleted and
    // "~p_cd34_x" stays.
    SweepFolder(folder, [&](int, const std::string& name) {
        if (name.compare(0, prefixLen, kTempPrefix) != 0) return false;
        size_t at = name.find(instanceTag, 1);
        return at != std::string::npos;
    });
}

void CleanSystemTempFolder() {
    CleanSystemTempFolder(g_get_tmp_dir(), util::Process().g_strInstanceTag);
}

}  // namespace model
