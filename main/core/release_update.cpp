#include "main/core/release_update.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "util/http.h"
#include "util/log.h"

extern char** environ;

namespace mainwnd {

namespace {

namespace fs = std::filesystem;

constexpr ReleaseKey kPublisherKey = {0x14, 0xcb, 0xc6, 0xdd, 0x72, 0x77, 0xc0, 0x48, 0xa1, 0x44, 0x66,
                                      0xdf, 0xaa, 0x40, 0x35, 0x88, 0xa0, 0x7f, 0x0b, 0x15, 0x81, 0x51,
                                      0xef, 0xfa, 0xe3, 0x93, 0xee, 0x35, 0x20, 0x59, 0xb8, 0xd9};

std::string ReadPackageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

const ReleaseKey& ReleasePublicKey() { return kPublisherKey; }

ReleaseDownloadEnd DownloadNewRelease(const ReleaseDownloadEnv& env) {
    util::WriteLog("enter ThreadDownloadNewRelease");
    std::error_code ec;
    const std::string sig = env.packagePath + ".sig";
    auto fail = [&](ReleaseDownloadEnd end) {
        fs::remove(env.packagePath, ec);
        fs::remove(sig, ec);
        if (env.wait) env.wait();
        return end;
    };
    if (!fs::remove(env.packagePath, ec) && ec) return fail(ReleaseDownloadEnd::Failed);
    fs::remove(sig, ec);
    // Nothing could be fetched, but nothing failed while fetching either: 100
    // goes out and the package check, which finds none, says the release is
    // unusable.
    auto noPackage = [&] {
        if ((env.cancel && env.cancel->load()) || (env.closing && env.closing()))
            return ReleaseDownloadEnd::Cancelled;
        if (env.percent) env.percent(100);
        return ReleaseDownloadEnd::NoPackage;
    };
    // No size to reach, or no host to ask.
    if (env.size <= 0 || env.domain.empty()) return noPackage();

    bool busy = false, cancelled = false, closing = false, headOk = false;
    uint64_t lastDone = 0;
    util::HttpOptions o;
    o.bodyStart = [&](std::string_view head) {
        busy = head.size() >= 3 && head.substr(0, 3) == "###";
        headOk = !busy;
        return headOk;
    };
    o.progress = [&](uint64_t done, uint64_t) {
        if (env.closing && env.closing()) closing = true;
        if (env.cancel && env.cancel->load()) cancelled = true;
        if (closing || cancelled) return false;
        if (headOk && done != lastDone) {
            lastDone = done;
            // Rounded up: the first block shows 1; 100 comes only once the package is whole.
            const int pct = static_cast<int>((done * 100 + static_cast<uint64_t>(env.size) - 1) /
                                             static_cast<uint64_t>(env.size));
            if (pct < 100 && env.percent) env.percent(pct);
        }
        return true;
    };
    const std::string base = "http://" + env.domain + "/releasedownload.php?palvo";
    auto r = util::DownloadToFile(base, env.packagePath, o);
    // A failure after the user cancelled or the program began closing is not reported.
    if (!r.ok() && env.closing && env.closing()) closing = true;
    if (!r.ok() && env.cancel && env.cancel->load()) cancelled = true;
    if (closing) {
        util::WriteLog("app will close, exit from ThreadDownloadNewRelease");
        return ReleaseDownloadEnd::Closing;
    }
    if (cancelled) {
        util::WriteLog("new release downloading canceled, exit from ThreadDownloadNewRelease");
        fs::remove(env.packagePath, ec);
        return ReleaseDownloadEnd::Cancelled;
    }
    // No connection, an error status or an empty answer: no package came,
    // which the check refuses with its own prompt. The busy answer, a transfer
    // that broke off and a write that failed ask the user to try later.
    if (r.error() == util::HttpError::Connect || r.error() == util::HttpError::Status ||
        r.error() == util::HttpError::EmptyBody)
        return noPackage();
    if (!r.ok()) return fail(busy ? ReleaseDownloadEnd::Busy : ReleaseDownloadEnd::Failed);
    util::HttpOptions so;
    so.progress = [&](uint64_t, uint64_t) {
        cancelled = env.cancel && env.cancel->load();
        return !cancelled && !(env.closing && env.closing());
    };
    // A missing signature is judged by the check, which refuses the package.
    (void)util::DownloadToFile(base + "&sig=1", sig, so, 1024);
    if (cancelled) {
        fs::remove(env.packagePath, ec);
        fs::remove(sig, ec);
        return ReleaseDownloadEnd::Cancelled;
    }
    if (env.percent) env.percent(100);
    return ReleaseDownloadEnd::Complete;
}

ReleaseCheck VerifyReleasePackage(const std::string& packagePath, int64_t size, const ReleaseKey& key) {
    std::error_code ec;
    if (!fs::is_regular_file(packagePath, ec)) return ReleaseCheck::Missing;
    if (size <= 0 || fs::file_size(packagePath, ec) != static_cast<uint64_t>(size) || ec)
        return ReleaseCheck::WrongSize;
    const std::string sig = ReadPackageFile(packagePath + ".sig");
    if (sig.size() != crypto_sign_BYTES) return ReleaseCheck::NoSignature;
    if (sodium_init() < 0) return ReleaseCheck::BadSignature;
    const std::string body = ReadPackageFile(packagePath);
    if (body.size() != static_cast<uint64_t>(size)) return ReleaseCheck::WrongSize;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                    reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                    key.data()) != 0)
        return ReleaseCheck::BadSignature;
    return ReleaseCheck::Ok;
}

bool UnpackReleasePackage(const std::string& packagePath, const std::string& dest) {
    unzFile u = unzOpen64(packagePath.c_str());
    if (!u) return false;
    unz_global_info64 gi{};
    bool ok = unzGetGlobalInfo64(u, &gi) == UNZ_OK && gi.number_entry == 1 && unzGoToFirstFile(u) == UNZ_OK &&
              unzOpenCurrentFile(u) == UNZ_OK;
    const std::string temp = dest + ".part";
    if (ok) {
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        ok = fd >= 0;
        std::vector<char> buf(65536);
        while (ok) {
            int n = unzReadCurrentFile(u, buf.data(), static_cast<unsigned>(buf.size()));
            if (n < 0) ok = false;
            if (n <= 0) break;
            ok = ::write(fd, buf.data(), static_cast<size_t>(n)) == n;
        }
        // The entry's CRC is checked when it is closed after a full read.
        ok = unzCloseCurrentFile(u) == UNZ_OK && ok;
        if (fd >= 0) ok = ::fsync(fd) == 0 && ::close(fd) == 0 && ok;
        ok = ok && ::chmod(temp.c_str(), 0755) == 0 && ::rename(temp.c_str(), dest.c_str()) == 0;
        if (!ok) ::unlink(temp.c_str());
    }
    unzClose(u);
    return ok;
}

HandOver HandOverToRelease(const std::string& packagePath, const std::string& exe, const std::string& keptPath) {
    const std::string dir = fs::path(exe).parent_path().string();
    // The user's own install: folder and program belong to the user, who can
    // write both. A system install is left to the system's package tools.
    struct stat sd {}, se {};
    const bool own = !dir.empty() && ::stat(dir.c_str(), &sd) == 0 && ::stat(exe.c_str(), &se) == 0 &&
                     sd.st_uid == ::geteuid() && se.st_uid == ::geteuid() && ::access(dir.c_str(), W_OK) == 0 &&
                     ::access(exe.c_str(), W_OK) == 0;
    if (own) {
        // Unpacked beside the program, then renamed over it in one step.
        const std::string beside = dir + "/_tarevo";
        if (UnpackReleasePackage(packagePath, beside) && ::rename(beside.c_str(), exe.c_str()) == 0)
            return HandOver::Replaced;
        ::unlink(beside.c_str());
        return HandOver::Failed;
    }
    return UnpackReleasePackage(packagePath, keptPath) ? HandOver::NotWritable : HandOver::Failed;
}

bool StartProgram(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

void RestartIntoRelease(const std::string& exe, const std::function<void()>& exitApp) {
    exitApp();
    if (!StartProgram(exe, {})) util::WriteLog("the new release could not be started");
}

}  // namespace mainwnd
