// A FAT file system mounted for a test: a FAT image made by mkfs.vfat,
// mounted by the kernel (loop) where it knows FAT, else through fusefat.
// Neither has hard links. Mount() is false where the machine allows neither
// (no tools, no loop devices, no /dev/fuse, not root): the test skips then.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fat_mount {

class FatMount {
public:
    // Mounts a fresh `megabytes` FAT image (kept in `image`) on `at`.
    bool Mount(const std::filesystem::path& image, const std::filesystem::path& at, int megabytes = 32) {
        namespace fs = std::filesystem;
        if (getuid() != 0 || std::system("command -v mkfs.vfat >/dev/null 2>&1") != 0) return false;
        fs::create_directories(at);
        const std::string img = Quote(image.string()), dir = Quote(at.string());
        if (std::system(("truncate -s " + std::to_string(megabytes) + "M " + img + " && mkfs.vfat " + img +
                         " >/dev/null 2>&1").c_str()) != 0)
            return false;
        if (std::system(("mount -o loop " + img + " " + dir + " 2>/dev/null").c_str()) == 0) {
            at_ = at.string();
            fuse_ = false;
            return true;
        }
        struct stat st {};
        if (::stat("/dev/fuse", &st) != 0 || std::system("command -v fusefat >/dev/null 2>&1") != 0) return false;
        if (std::system(("fusefat -o rw+ " + img + " " + dir + " >/dev/null 2>&1").c_str()) != 0) return false;
        at_ = at.string();
        fuse_ = true;
        return true;
    }
    ~FatMount() {
        if (at_.empty()) return;
        std::system(((fuse_ ? "fusermount -u " : "umount ") + Quote(at_) + " 2>/dev/null").c_str());
    }
    bool Fuse() const { return fuse_; }

private:
    static std::string Quote(const std::string& s) { return "'" + s + "'"; }
    std::string at_;
    bool fuse_ = false;
};

}  // namespace fat_mount
