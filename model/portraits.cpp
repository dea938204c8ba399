/*
 * Maps ids to portrait files, finds the file to show, judges whether it is out of date and passes
 * downloads to a supplied function. Contact, crowd and temporary portraits live in three folders
 * but share one naming rule, so a single name can be looked up in all of them. An empty folder
 * name means there is no place for the file: paths come back empty and downloads are skipped.
 */
#include "model/portraits.h"

#include "model/globals.h"
#include "util/crc32.h"
#include "util/md5.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "util/text.h"

namespace model {

namespace {

// The name is a digest of the id's decimal text, so the same id always gives the same file name.
std::string FileName(int64_t id) { return util::Md5Hex(util::Int64ToString(id)); }

std::string Join(const std::string& folder, int64_t id) {
    // Without this test the result would be "/<name>", a path at the root of the file system.
    if (folder.empty())
        return std::string();
    return folder + "/" + FileName(id);
}

std::string ContactFolder() { return util::GetUserSubFolderB("portraits", util::Process().g_strUserID); }
std::string CrowdFolder() { return util::GetDataSubFolder("portraits"); }
std::string TempFolder() { return util::GetDataSubFolder("temp"); }

void Download(const PortraitDownloader& fetch, const std::string& domain, const std::string& serverName,
              const std::string& localName, const std::string& folder, int32_t kind) {
    // An unset downloader is skipped silently; the caller gets no sign that nothing was fetched.
    if (fetch && !folder.empty())
        fetch(domain, serverName, localName, folder, kind);
}

}  // namespace

std::string GetContactPortraitPath(int64_t id) { return Join(ContactFolder(), id); }

std::string GetCrowdPortraitPath(int64_t crowdId) { return Join(CrowdFolder(), crowdId); }

std::string GetTempPortraitPath(int64_t id) { return Join(TempFolder(), id); }

std::string GetPortraitFileToShow(int64_t id) {
    // Page lists call this for every contact under g_csGlobal: the name is
    // digested once, and a folder is looked up only when the one before it
    // has no such file.
    return GetPortraitFileNamed(FileName(id));
}

std::string GetPortraitFileNamed(const std::string& name) {
    // Checked before the name is joined to a folder, so separators and dots never reach the path.
    if (!IsPortraitFileName(name))
        return std::string();
    // The order sets the priority: a contact portrait wins over a crowd one, and the temporary
    // folder comes last.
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

bool IsPortraitFileName(const std::string& name) {
    if (name.size() != 32)
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Only A to F are lowered, so "AB" becomes "ab"; any other character outside the hex digits makes
// the final check fail and gives "".
std::string OwnPortraitFileName(const std::string& offered) {
    if (offered.size() != 32)
        return std::string();
    std::string own = offered;
    for (char& c : own) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return IsPortraitFileName(own) ? own : std::string();
}

bool IsPortraitStale(const std::string& path, int64_t expectedCRC) {
    // Comes before the CRC test, so a missing file is stale even when the expected CRC is 0.
    if (path.empty() || !util::FileExists(path))
        return true;
    // With 0 there is nothing to compare, so an existing file is kept without being read.
    if (expectedCRC == 0)
        return false;
    return static_cast<int64_t>(util::GetFileCRC32(path, false)) != expectedCRC;
}

void DownloadContactPortrait(const PortraitDownloader& fetch, const std::string& domain,
                             const std::string& serverName, const std::string& localName, int32_t kind) {
    Download(fetch, domain, serverName, localName, ContactFolder(), kind);
}

void DownloadCrowdPortrait(const PortraitDownloader& fetch, const std::string& serverName,
                           const std::string& localName) {
    Download(fetch, Session().g_strFsDomain, serverName, localName, CrowdFolder(), 0);
}

void DownloadTempPortrait(const PortraitDownloader& fetch, const std::string& domain,
                          const std::string& serverName, const std::string& localName, int32_t kind) {
    Download(fetch, domain, serverName, localName, TempFolder(), kind);
}

}  // namespace model
