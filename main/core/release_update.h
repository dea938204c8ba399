// A new release: download of the package with its percentage, the checks
// before anything of it is used (size, then an Ed25519 signature of the
// publisher over the whole package), unpacking of its one entry, and the
// hand-over to the new program.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mainwnd {

using ReleaseKey = std::array<unsigned char, 32>;

// The publisher's public key; packages signed with any other key are refused.
const ReleaseKey& ReleasePublicKey();

inline constexpr const char* kReleaseBusyText = "服务器忙，请稍后下载";

struct ReleaseDownloadEnv {
    std::string domain;       // release_update_fs_domain
    int64_t size = 0;         // release_update_size
    std::string packagePath;  // the signature goes to packagePath + ".sig"
    const std::atomic<bool>* cancel = nullptr;
    std::function<bool()> closing;
    std::function<void(int)> percent;  // 1..99 (rounded up) while downloading, 100 once at the end
    std::function<void()> wait;        // busy or broken off: the package is gone
};

// NoPackage: no size or host to fetch from, no connection, or an answer other
// than a package (an error status, an empty body); 100 is posted all the same
// and the check of the package, which finds none, tells the user the release
// is unusable.
enum class ReleaseDownloadEnd { Complete, NoPackage, Busy, Failed, Cancelled, Closing };

// ThreadDownloadNewRelease's work: GET http://<domain>/releasedownload.php?palvo
// and its detached signature (...?palvo&sig=1). A body that starts with "###"
// is the busy answer and is never kept; it, a transfer that broke off, a
// package that could not be written and a leftover package that cannot be
// deleted post `wait`. Cancel and closing stop the transfer at once and post
// nothing; a cancelled package is deleted.
ReleaseDownloadEnd DownloadNewRelease(const ReleaseDownloadEnv& env);

enum class ReleaseCheck { Ok, Missing, WrongSize, NoSignature, BadSignature };

// The package must exist, have exactly the announced size and carry a valid
// signature by key in packagePath + ".sig" (64 bytes).
ReleaseCheck VerifyReleasePackage(const std::string& packagePath, int64_t size, const ReleaseKey& key);

// Extracts the package's one entry to dest (through a temporary file, mode
// 0755). False, with dest untouched, for anything but exactly one entry.
bool UnpackReleasePackage(const std::string& packagePath, const std::string& dest);

enum class HandOver { Replaced, NotWritable, Failed };

// Puts the verified package's program in place of the running program at
// exe when the program and its folder are the user's own and writable (the unpacked file is renamed
// over it, so the running program keeps its own copy), else leaves the new
// program at keptPath for the user to install.
HandOver HandOverToRelease(const std::string& packagePath, const std::string& exe, const std::string& keptPath);

// Starts exe with args, detached from this process; false when it could not.
bool StartProgram(const std::string& exe, const std::vector<std::string>& args);

// The program file at exe is the new release already: this program ends
// (exitApp) and the new one is started. A start that fails still ends this
// one, which would otherwise wait at 100% on a replaced file; the next start
// runs the new release.
void RestartIntoRelease(const std::string& exe, const std::function<void()>& exitApp);

}  // namespace mainwnd
