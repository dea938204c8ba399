#include "media/devices/gst_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace media::devices {

void EnsureGst() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The plugin registry is brought up to date in this process: a
        // scanner child would hold a socket of ours for as long as it lives.
        g_setenv("GST_REGISTRY_FORK", "no", FALSE);
        gst_init(nullptr, nullptr);
        SealInheritableDescriptors();
    });
}

void SealInheritableDescriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return;
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (!end || *end || fd < 3 || fd == own) continue;
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<size_t>(n));
        if (t.rfind("socket:", 0) != 0 && t.rfind("anon_inode:", 0) != 0) continue;
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(d);
}

}  // namespace media::devices
