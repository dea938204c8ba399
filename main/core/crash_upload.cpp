/*
 * Packs a waiting crash dump into a zip archive, proves the archive readable, and sends it to the
 * file service from a worker thread. StartDumpUpload copies the session values the thread needs,
 * UploadCrashDump gets the archive from PackCrashDump, asks for a key and posts it. The files
 * themselves carry the state between logins: the dump is deleted only once its archive is in
 * place, and the archive only once the service has accepted it, so a failed step is followed by
 * another attempt later.
 */
#include "main/core/crash_upload.h"

#include <unistd.h>
#include <unzip.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "model/globals.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/window_handles.h"
#include "platform/wm_messages.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/session_globals.h"

namespace mainwnd {

namespace {

namespace fs = std::filesystem;

// Holds the whole file in memory, because the same bytes are first written to the archive and then
// compared with what is read back.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteZip(const std::string& path, const std::string& entry, const std::string& bytes) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) return false;
    zip_fileinfo info{};
    // The last argument asks for the zip64 format, which an entry needs once its size no longer
    // fits the 32-bit fields of a plain zip.
    bool ok = zipOpenNewFileInZip64(z, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, bytes.size() >= 0xffffffffu) == ZIP_OK;
    if (ok) ok = zipWriteInFileInZip(z, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
    if (ok) ok = zipCloseFileInZip(z) == ZIP_OK;
    // zipClose stands first so that it runs even after a failed step: it writes the archive's
    // directory and frees the handle.
    return zipClose(z, nullptr) == ZIP_OK && ok;
}

// Reads the archive back: exactly one entry of that name holding those bytes.
bool ZipHolds(const std::string& path, const std::string& entry, const std::string& bytes) {
    unzFile u = unzOpen64(path.c_str());
    if (!u) return false;
    bool ok = false;
    unz_global_info64 gi{};
    if (unzGetGlobalInfo64(u, &gi) == UNZ_OK && gi.number_entry == 1 && unzGoToFirstFile(u) == UNZ_OK) {
        // The zeroed buffer is offered one byte short, so the name stays terminated even when it
        // fills the space.
        char name[256] = {};
        unz_file_info64 fi{};
        if (unzGetCurrentFileInfo64(u, &fi, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) == UNZ_OK &&
            entry == name && fi.uncompressed_size == bytes.size() && unzOpenCurrentFile(u) == UNZ_OK) {
            std::string got(bytes.size(), '\0');
            int n = bytes.empty() ? 0 : unzReadCurrentFile(u, got.data(), static_cast<unsigned>(got.size()));
            char extra;
            // Reading one more byte must give 0, the end of the entry; this also shows that the
            // entry holds nothing beyond the expected bytes.
            ok = n == static_cast<int>(bytes.size()) && got == bytes && unzReadCurrentFile(u, &extra, 1) == 0;
            // Closing a fully read entry is where minizip reports a checksum mismatch, so its
            // result counts too; it stands first so that it runs in any case.
            ok = unzCloseCurrentFile(u) == UNZ_OK && ok;
        }
    }
    unzClose(u);
    return ok;
}

}  // namespace

std::string PackCrashDump(const std::string& systemFolder) {
    if (systemFolder.empty()) return std::string();
    const std::string bin = systemFolder + "/dump.bin", dmp = systemFolder + "/dump.dmp";
    std::error_code ec;
    if (fs::is_regular_file(bin, ec)) {
        const uint64_t size = fs::file_size(bin, ec);
        // An archive of 102400 bytes is sent again as it is; one of 102401 is passed over and gets
        // replaced if a dump is waiting. The limit is not applied to an archive packed below.
        if (!ec && size <= kDumpArchiveLimit) return bin;
    }
    if (!fs::is_regular_file(dmp, ec)) return std::string();
    const std::string dump = ReadAll(dmp);
    // The archive is built under another name and renamed only when verified, so a run that breaks
    // off midway never leaves a partial dump.bin for the next login to send.
    const std::string part = bin + ".part";
    fs::remove(part, ec);
    if (!WriteZip(part, "dump.dmp", dump) || !ZipHolds(part, "dump.dmp", dump)) {
        fs::remove(part, ec);
        return std::string();
    }
    fs::rename(part, bin, ec);
    if (ec) {
        fs::remove(part, ec);
        return std::string();
    }
    fs::remove(dmp, ec);
    return bin;
}

bool UploadCrashDump(const std::string& systemFolder, const util::HttpConnection& conn, const std::string& userId,
                     const std::function<std::string()>& askKey) {
    util::WriteLog("enter ThreadDumpUpload");
    const std::string bin = PackCrashDump(systemFolder);
    std::error_code ec;
    if (bin.empty() || !fs::is_regular_file(bin, ec)) return false;
    const uint64_t size = fs::file_size(bin, ec);
    if (ec) return false;
    // The key is requested only now, so the main window is not bothered when there is nothing to
    // send.
    const std::string key = askKey ? askKey() : std::string();
    if (util::UploadFileByPost(conn, nullptr, "palvodumpupload", userId, key, size, bin, "") != 1) return false;
    fs::remove(bin, ec);
    util::WriteLog("dump file uploaded to server");
    return true;
}

std::string AskMainWindow() {
    // The lock is taken only after this wait; holding it here could block the main window if it
    // needs g_csGlobal to answer. The result is not checked, so after a timeout the key stored
    // earlier is returned.
    platform::SendMessageTimeout(platform::Windows().g_hMainWnd.load(), platform::WM_GETSESSIONKEY);
    std::lock_guard lock(model::g_csGlobal);
    return model::Session().g_strWebSessionKey;
}

void StartDumpUpload() {
    std::string host, user = util::Process().g_strUserID;
    {
        std::lock_guard lock(model::g_csGlobal);
        host = model::Session().g_strFsDomain;
    }
    const std::string system = util::GetDataSubFolder("system");
    // The strings are captured by value because the thread goes on after this function has
    // returned.
    platform::StartThread("dump upload", [system, host, user] {
        UploadCrashDump(system, util::HttpConnection{"http", host}, user, AskMainWindow);
    });
}

}  // namespace mainwnd
