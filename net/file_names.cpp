#include "net/file_names.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace net {

std::optional<std::vector<std::string>> SplitReceivedName(const std::string& wireName) {
    if (wireName.empty() || wireName[0] == '\\' || wireName[0] == '/') return std::nullopt;
    if (wireName.size() >= 2 && wireName[1] == ':') return std::nullopt;
    std::vector<std::string> parts;
    std::string cur;
    auto flush = [&]() -> bool {
        if (cur.empty() || cur == "." || cur == "..") return false;
        parts.push_back(cur);
        cur.clear();
        return true;
    };
    for (char c : wireName) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/') return std::nullopt;
        if (c == '\\') {
            if (!flush()) return std::nullopt;
            continue;
        }
        cur.push_back(c);
    }
    if (!flush()) return std::nullopt;
    return parts;
}

std::optional<std::string> MakeFoldersUnder(const std::string& root, const std::vector<std::string>& parts) {
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (const std::string& p : parts) {
        path += "/" + p;
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return std::nullopt;
        struct stat st {};
        // lstat: a link planted in the tree must not carry the files elsewhere.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    }
    return path;
}

std::string NumberedName(const std::string& name, int n) {
    size_t dot = name.rfind('.');
    std::string base = name, ext;
    if (dot != std::string::npos && dot != 0) {
        base = name.substr(0, dot);
        ext = name.substr(dot);
    }
    return base + "(" + std::to_string(n) + ")" + ext;
}

namespace {

// The file system has no hard links (FAT, exFAT, several FUSE mounts): the
// refusal is the file system's, not the name's or the rights'.
bool NoHardLinks(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

// The file system cannot rename without replacing.
bool NoRenameNoReplace(int err) { return err == EINVAL || err == EOPNOTSUPP || err == ENOSYS; }

// Gives `from` the name `to` unless `to` is taken: 0, or the error (EEXIST
// for a taken name). Nothing is ever replaced: a hard link fails on a taken
// name; without hard links a rename that refuses to replace; without that
// the name is first taken by an empty file of our own (created exclusively),
// which the rename then replaces.
int PublishNoReplace(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    int err = errno;
    if (!NoHardLinks(err)) return err;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    err = errno;
    if (!NoRenameNoReplace(err)) return err;
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    err = errno;
    ::unlink(to.c_str());
    return err;
}

}  // namespace

std::optional<std::string> MoveToFreeName(const std::string& from, const std::string& dir, const std::string& name) {
    for (int n = 0; n < 10000; ++n) {
        std::string to = dir + "/" + (n == 0 ? name : NumberedName(name, n));
        const int err = PublishNoReplace(from, to);
        if (err == 0) return to;
        errno = err;
        if (err != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

int CreatePart(const std::string& dir, const std::string& name, std::string& partPath) {
    for (int n = 0; n < 1000; ++n) {
        partPath = dir + "/." + name + (n ? "." + std::to_string(n) : "") + ".part";
        int fd = ::open(partPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool PWriteAll(int fd, const uint8_t* d, size_t n, int64_t off) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, d, n, off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        d += w;
        n -= static_cast<size_t>(w);
        off += w;
    }
    return true;
}

ssize_t PReadAll(int fd, uint8_t* d, size_t n, int64_t off) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, d + got, n - got, off + static_cast<int64_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace net
