#include "model/portraits.h"

#include <mutex>

#include "model/globals.h"
#include "util/crc32.h"
#include "util/md5.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "util/text.h"

namespace model {

namespace {

std::string FileName(int64_t id) { return util::Md5Hex(util::Int64ToString(id)); }

std::string Join(const std::string& folder, int64_t id) {
    if (folder.empty())
        return std::string();
    return folder + "/" + FileName(id);
}

std::string ContactFolder() { return util::GetUserSubFolderB("portraits", util::Process().g_strUserID); }
std::string CrowdFolder() { return util::GetDataSubFolder("portraits"); }
std::string TempFolder() { return util::GetDataSubFolder("temp"); }

std::mutex& DownloaderLock() {
    static std::mutex& m = *new std::mutex;
    return m;
}

PortraitDownloader& Downloader() {
    static PortraitDownloader& fn = *new PortraitDownloader;
    return fn;
}

void Download(const std::string& domain, const std::string& serverName,
              const std::string& localName, const std::string& folder, int32_t kind) {
    PortraitDownloader fn;
    {
        std::lock_guard<std::mutex> lock(DownloaderLock());
        fn = Downloader();
    }
    if (fn && !folder.empty())
        fn(domain, serverName, localName, folder, kind);
}

}  // namespace

std::string GetContactPortraitPath(int64_t id) { return Join(ContactFolder(), id); }

std::string GetCrowdPortraitPath(int64_t crowdId) { return Join(CrowdFolder(), crowdId); }

std::string GetTempPortraitPath(int64_t id) { return Join(TempFolder(), id); }

std::string GetPortraitFileToShow(int64_t id) {
    // Page lists call this for every contact under g_csGlobal: the name is
    // digested once, and a folder is looked up only when the one before it
    // has no such file.
    const std::string name = FileName(id);
    for (auto folder : {ContactFolder, CrowdFolder, TempFolder}) {
        const std::string dir = folder();
        if (dir.empty())
            continue;
        std::string path = dir + "/" + name;
        if (util::FileExists(path))
            return path;
    }
    return std::string();
}

bool IsPortraitStale(const std::string& path, int64_t expectedCRC) {
    if (path.empty() || !util::FileExists(path))
        return true;
    if (expectedCRC == 0)
        return false;
    return static_cast<int64_t>(util::GetFileCRC32(path, false)) != expectedCRC;
}

void SetPortraitDownloader(PortraitDownloader fn) {
    std::lock_guard<std::mutex> lock(DownloaderLock());
    Downloader() = std::move(fn);
}

void DownloadContactPortrait(const std::string& domain, const std::string& serverName,
                             const std::string& localName, int32_t kind) {
    Download(domain, serverName, localName, ContactFolder(), kind);
}

void DownloadCrowdPortrait(const std::string& serverName, const std::string& localName) {
    Download(Session().g_strFsDomain, serverName, localName, CrowdFolder(), 0);
}

void DownloadTempPortrait(const std::string& domain, const std::string& serverName,
                          const std::string& localName, int32_t kind) {
    Download(domain, serverName, localName, TempFolder(), kind);
}

}  // namespace model
