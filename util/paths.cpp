/*
 * Builds the paths of the program's folders under one base, makes the folders on demand and
 * answers simple questions about files on disk. A folder request finds the base from the
 * environment or the password database, adds the product folder and then the requested name,
 * making whatever level is absent. Failure travels up as an empty string, so each step tests for
 * it before appending; a name joined to an empty base would land in the working directory. The
 * skins folders and tagged temporary names also read Process(), so their results depend on the
 * values set at the time of the call.
 */
#include "util/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/session_globals.h"
#include "util/timetext.h"

namespace util {

namespace {

constexpr const char* kProductFolder = "tarevo";

bool IsDir(const std::string& path) {
    // stat follows links, so a link to a folder counts as a folder here, unlike with the lstat in
    // DeleteFolderTree.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir that also accepts a folder made by someone else meanwhile.
bool MakeDir(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0)
        return true;
    // EEXIST also comes back when a plain file holds the name, hence the second test. errno is
    // read first because the stat in IsDir may overwrite it.
    return errno == EEXIST && IsDir(path);
}

// Creates every missing level of an absolute path. No ".." handling here:
// callers pass paths they built themselves.
bool MakeDirs(const std::string& path, mode_t mode) {
    if (path.empty() || path[0] != '/')
        return false;
    std::string cur;
    // Starts after the leading slash and tries ever longer prefixes. "/a//b/" gives "/a" and then
    // "/a//b"; the empty pieces between or after slashes fail next > pos and are skipped.
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        if (next > pos) {
            cur = path.substr(0, next);
            if (!IsDir(cur) && !MakeDir(cur, mode))
                return false;
        }
        pos = next + 1;
    }
    return true;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    struct passwd pw {};
    struct passwd* result = nullptr;
    // getpwuid_r points the strings of pw into this buffer, so it must live until pw_dir is copied
    // into the returned string. An unknown uid gives 0 with a null result, which is why both are
    // tested.
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
        result->pw_dir && result->pw_dir[0] == '/')
        return result->pw_dir;
    return {};
}

// $XDG_DATA_HOME (only when absolute, as the base-directory rules say), else
// ~/.local/share. Read each time: nothing is cached.
std::string BaseFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    return home + (home.back() == '/' ? "" : "/") + ".local/share";
}

std::string WithSlash(std::string path) {
    // An empty path stays empty: a failed lookup must not turn into "/", the file-system root.
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

bool HasDotDot(const std::string& path) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        // Whole segments are compared, so "/a/../b" is caught while "/a/..b" passes.
        if (path.compare(pos, next - pos, "..") == 0 && next - pos == 2)
            return true;
        pos = next + 1;
    }
    return false;
}

// One plain path segment: a user id or a sub-folder name may never climb out
// of the data folder (an account name from the page ends up here).
bool IsPlainSegment(const std::string& s) {
    // A zero byte would end the path early at c_str(), so the name on disk would differ from the
    // one tested here.
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
           s.find('\0') == std::string::npos;
}

}  // namespace

std::string GetAppDataFolder() {
    const std::string base = BaseFolder();
    if (base.empty())
        return {};
    const std::string folder = WithSlash(base) + kProductFolder + "/";
    if (!IsDir(folder) && !MakeDirs(folder, 0700))
        return {};
    return folder;
}

std::string GetUserDataFolder() {
    return GetAppDataFolder();
}

std::string GetDataSubFolder(const std::string& name, bool composeOnly) {
    if (!IsPlainSegment(name))
        return {};
    const std::string base = GetAppDataFolder();
    if (base.empty())
        return {};
    const std::string path = base + name;
    // composeOnly spares only this last level; GetAppDataFolder has already made the data folder
    // if it was missing.
    if (composeOnly || IsDir(path))
        return path;
    return MakeDir(path, 0700) ? path : std::string();
}

std::string GetAppSubFolder(const std::string& name) {
    return GetDataSubFolder(name, false);
}

std::string GetUserSubFolder(const std::string& name, const std::string& userId) {
    // Both names are tested before the disk is touched, so a refused sub-folder name leaves no new
    // user folder behind.
    if (!IsPlainSegment(userId) || !IsPlainSegment(name))
        return {};
    const std::string base = GetAppDataFolder();
    if (base.empty())
        return {};
    const std::string userFolder = base + userId;
    const std::string path = userFolder + "/" + name;
    if (IsDir(path))
        return path;
    // mkdir makes a single level, so the user folder has to exist before the sub-folder.
    if (!IsDir(userFolder) && !MakeDir(userFolder, 0700))
        return {};
    return MakeDir(path, 0700) ? path : std::string();
}

std::string GetUserSubFolderB(const std::string& name, const std::string& userId) {
    return GetUserSubFolder(name, userId);
}

std::string GetSkinsFolder() {
    // Before a user is set the empty id is refused by IsPlainSegment, and the empty result passes
    // through WithSlash unchanged.
    return WithSlash(GetUserSubFolder("skins", Process().g_strUserID));
}

std::string GetCustSkinsFolder() {
    return GetSkinsFolder();
}

std::string GetSysSkinsFolder() {
    return WithSlash(GetUserSubFolder("skinssys", Process().g_strUserID));
}

std::string GetTempFilePath(bool inDataTemp, bool asJpeg) {
    std::string folder;
    if (inDataTemp) {
        folder = GetAppSubFolder("temp");
    } else {
        // GLib owns this string; it must not be freed here.
        const gchar* tmp = g_get_tmp_dir();
        if (tmp && tmp[0] == '/')
            folder = tmp;
    }
    if (folder.empty())
        return {};
    const std::string suffix = asJpeg ? std::string(".jpg") : "." + Process().g_strInstanceTag;
    std::string templ = WithSlash(folder) + "~p_XXXXXX" + suffix;
    // mkostemps needs the suffix length to find the six X's in front of it: a tag of "4711" gives
    // ".4711", length 5. It writes the unique part into templ itself, so templ then holds the real
    // name.
    const int fd = ::mkostemps(templ.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return {};
    ::close(fd);
    return templ;
}

std::string MakeTempFileName() {
    return GetTempFilePath(false, false);
}

bool CreateFolderTree(const std::string& path) {
    // The lock covers only this function. The data folder calls reach MakeDirs without it and rely
    // on MakeDir accepting a folder that has just appeared.
    std::lock_guard<std::recursive_mutex> lock(Process().g_csFolders);
    if (path.empty() || path[0] != '/' || HasDotDot(path))
        return false;
    if (IsDir(path))
        return true;
    // The process umask narrows 0777, whereas the data folders ask for 0700.
    return MakeDirs(path, 0777);
}

void DeleteFolderTree(const std::string& path) {
    if (path.empty())
        return;
    const std::string folder = WithSlash(path);
    DIR* dir = ::opendir(folder.c_str());
    if (dir) {
        while (const dirent* e = ::readdir(dir)) {
            // Recursing into "." would never get anywhere, and ".." would delete the parent's
            // contents.
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            const std::string child = folder + e->d_name;
            struct stat st {};
            if (::lstat(child.c_str(), &st) != 0)
                continue;
            // Each level keeps its directory handle open during the recursion, so a deep tree uses
            // one descriptor per level.
            if (S_ISDIR(st.st_mode))
                DeleteFolderTree(child);
            else
                ::unlink(child.c_str());  // a link goes, its target stays
        }
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

bool FolderExists(const std::string& path) {
    std::string p = path;
    // The size test keeps "/" itself from becoming empty.
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return !p.empty() && IsDir(p);
}

bool FolderExistsW(const std::string& path) {
    return FolderExists(path);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // A link whose target is gone counts as missing, since stat looks at the target.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string FindInlineImageFile(const std::string& folder, int32_t imageId) {
    if (folder.empty())
        return {};
    const std::string base = WithSlash(folder) + std::to_string(imageId);
    // The order decides when several exist: with 12.jpg and 12.png present, the .jpg is returned.
    for (const char* ext : {".jpg", ".gif", ".png"}) {
        std::string path = base + ext;
        if (FileExists(path))
            return path;
    }
    return {};
}

uint64_t GetFileSize64(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

uint32_t GetFileSize32(const std::string& path) {
    const uint64_t size = GetFileSize64(path);
    // Without the clamp a size of 4294967296 would be cast to 0 and read as missing.
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

uint32_t GetFileSize32B(const std::string& path) {
    return GetFileSize32(path);
}

uint32_t PathExists(const std::string& path) {
    return GetFileSize32(path);
}

std::string FormatFileTimestamp(const std::tm& t) {
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as "2024-01".
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d %02d %02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string FormatFileTimestamp() {
    return FormatFileTimestamp(LocalNow());
}

void SetFileEntryName(std::string& relativeName, const std::string& fullPath,
                      const std::string& root) {
    if (root.empty()) {
        const size_t slash = fullPath.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return;
        relativeName = fullPath.substr(slash + 1);
        return;
    }
    // The added slash makes the match end at a folder boundary: root "/a/b" turns "/a/b/c/d" into
    // "c/d" but does not match "/a/bc/d".
    const std::string r = WithSlash(root);
    if (fullPath.compare(0, r.size(), r) == 0)
        relativeName = fullPath.substr(r.size());
}

}  // namespace util
