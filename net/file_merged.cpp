/*
 * Packs small files into larger merged ones for sending, and unpacks such a file on the receiving
 * side. Both halves share one layout: a 4-byte entry count, that many MergedFileEntry records,
 * then the contents back to back. MakeMergedFile rewrites the task's file list, putting the merged
 * files in place of the entries they hold. ThreadMergeFileWriter is started on its own thread by
 * OnUnitDone once a merged unit is received, and recreates the entries under the store folder. The
 * task's m_nPendingWrites must be raised before that thread starts, as the thread lowers it at its
 * end.
 */
#include "net/file_road.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "net/file_names.h"
#include "net/wire.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/soft_fault.h"

namespace net::fileroad {

namespace fs = std::filesystem;


// Packs the small files and empty folders of the list into merged files.
bool MakeMergedFile(TransferTask& t) {
    // Ascending size brings what can be packed to the front, so the loop below ends at the first
    // entry over kMergedMaxFile and the packed ones can be erased as one range. The new order
    // stays even when packing fails.
    std::stable_sort(t.m_vecFiles.begin(), t.m_vecFiles.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.m_n64Size < b.m_n64Size; });
    std::vector<FileEntry> merged;
    // Undoes the batches already finished. The list still holds its entries then, since they are
    // erased only after the last batch has succeeded.
    auto failAll = [&] {
        for (FileEntry& m : merged) {
            CloseFd(m.m_hFile);
            ::unlink(m.m_strFullPath.c_str());
        }
        return false;
    };
    size_t front = 0;
    std::vector<uint8_t> copy(524288);
    while (front < t.m_vecFiles.size() && t.m_vecFiles[front].m_n64Size <= kMergedMaxFile) {
        std::vector<MergedFileEntry> table;
        int64_t offset = 0;
        size_t end = front;
        uint32_t packed = 0;
        // A batch ends at 1000 entries or before the file that would pass kMergedMaxData: of files
        // of 4194304 bytes, 18 fit (75497472) and a 19th would make 79691776, over 78643200. The
        // first entry of a batch fits by itself, so `front` advances each round.
        while (end < t.m_vecFiles.size() && table.size() < kMergedMaxEntries) {
            const FileEntry& e = t.m_vecFiles[end];
            if (e.m_n64Size > kMergedMaxFile || offset + e.m_n64Size > kMergedMaxData) break;
            MergedFileEntry m;
            // Counted from the end of the table, not from the start of the file; the unpacking
            // side adds the table's length back.
            m.offset = static_cast<uint32_t>(offset);
            m.size = e.m_bFolder ? -1 : static_cast<int32_t>(e.m_n64Size);
            m.name = WireName(e.m_strRelName);
            if (!e.m_bFolder) ++packed;
            table.push_back(m);
            offset += e.m_bFolder ? 0 : e.m_n64Size;
            ++end;
        }
        std::string path = util::MakeTempFileName();
        if (path.empty()) return failAll();
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            util::WriteLogF("send files create merged file %s failed", path.c_str());
            return failAll();
        }
        // Needed until the batch is in `merged`: failAll does not know this descriptor and path
        // yet.
        auto fail = [&] {
            ::close(fd);
            ::unlink(path.c_str());
            return failAll();
        };
        std::vector<uint8_t> head(4 + MergedFileEntry::kSize * table.size());
        PutU32(head.data(), 0, static_cast<uint32_t>(table.size()));
        for (size_t i = 0; i < table.size(); ++i)
            if (!table[i].Write(head.data() + 4 + i * MergedFileEntry::kSize)) return fail();
        if (!PWriteAll(fd, head.data(), head.size(), 0)) return fail();
        // Three entries give a head of 4 + 3 * 268 = 808 bytes, so the first content byte lands at
        // 808.
        int64_t pos = static_cast<int64_t>(head.size());
        for (size_t i = front; i < end; ++i) {
            const FileEntry& e = t.m_vecFiles[i];
            if (e.m_bFolder) continue;
            int in = ::open(e.m_strFullPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (in < 0) return fail();
            int64_t left = e.m_n64Size, at = 0;
            while (left > 0) {
                // Exactly the listed size is copied. A file that has shrunk since it was listed
                // reads 0 bytes here and fails the pack; one that has grown is cut at the listed
                // size, so the offsets in the table stay true.
                ssize_t r = PReadAll(in, copy.data(), static_cast<size_t>(std::min<int64_t>(left, 524288)), at);
                if (r <= 0 || !PWriteAll(fd, copy.data(), static_cast<size_t>(r), pos)) {
                    ::close(in);
                    return fail();
                }
                left -= r;
                at += r;
                pos += r;
            }
            ::close(in);
        }
        FileEntry m;
        m.m_n64Size = pos;
        m.m_strFullPath = path;
        m.m_strRelName = fs::path(path).filename().string();
        m.m_nPackedCount = packed;
        m.m_bMerged = 1;
        // Left open for the list entry, through which failAll closes it if a later batch fails.
        m.m_hFile = fd;
        merged.push_back(std::move(m));
        front = end;
    }
    t.m_vecFiles.erase(t.m_vecFiles.begin(), t.m_vecFiles.begin() + static_cast<long>(front));
    for (FileEntry& m : merged) t.m_vecFiles.push_back(std::move(m));
    return true;
}


// Each file is written as a part file and then moved to a free name, so an existing file is not
// replaced. The first failure ends the loop, and files placed before it stay. The merged part is
// deleted whatever the outcome; a stop at the program's exit posts no failure by itself.
void ThreadMergeFileWriter(std::shared_ptr<TransferTask> task, std::string part, std::string store, int64_t peer) {
    util::WriteLog("enter ThreadMergeFileWriter");
    bool failed = false;
    int err = 0;
    int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> head(4);
    std::vector<uint8_t> buf(524288);
    if (fd < 0 || PReadAll(fd, head.data(), 4, 0) != 4) failed = true;
    uint32_t count = failed ? 0 : GetU32(head.data(), 0);
    if (count > kMergedMaxEntries) failed = true;
    std::vector<uint8_t> table(static_cast<size_t>(count) * MergedFileEntry::kSize);
    if (!failed && PReadAll(fd, table.data(), table.size(), 4) != static_cast<ssize_t>(table.size())) failed = true;
    const int64_t dataStart = 4 + static_cast<int64_t>(table.size());
    bool stopped = false;
    auto stopping = [&] {
        if (!Stopping()) return false;
        util::WriteLog("app will close, exit from ThreadMergeFileWriter");
        return stopped = true;
    };
    for (uint32_t i = 0; i < count && !failed && !stopped; ++i) {
        if (stopping()) break;
        MergedFileEntry e = MergedFileEntry::Read(table.data() + static_cast<size_t>(i) * MergedFileEntry::kSize);
        // A folder of no name is the received folder itself (an empty
        // folder sent alone): made already when the offer was taken.
        if (e.size == -1 && e.name.empty()) {
            struct stat st {};
            if (::lstat(store.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) failed = true, err = ENOENT;
            continue;
        }
        auto parts = SplitReceivedName(e.name);
        if (!parts || e.size < -1) {
            failed = true;
            err = EINVAL;
            break;
        }
        if (e.size == -1) {
            if (!MakeFoldersUnder(store, *parts)) failed = true, err = errno;
            continue;
        }
        // Only the last component is a file: "a\b\c.txt" makes the folders a and b and the file
        // c.txt. A bare name leaves this list empty, and MakeFoldersUnder then returns the store
        // folder itself.
        std::vector<std::string> folders(parts->begin(), parts->end() - 1);
        auto dir = MakeFoldersUnder(store, folders);
        if (!dir) {
            failed = true, err = errno;
            break;
        }
        std::string out;
        int ofd = CreatePart(*dir, parts->back(), out);
        if (ofd < 0) {
            failed = true, err = errno;
            break;
        }
        // With three entries dataStart is 808, so an entry at offset 100 is read from 908. An
        // entry of size 0 skips the loop and still becomes an empty file.
        int64_t left = e.size, at = dataStart + e.offset, wat = 0;
        // The stop is tested only between chunks: a file of up to 524288 bytes goes in one pass
        // and is finished once begun, while a longer one can be cut short.
        while (left > 0 && !failed && !(wat > 0 && stopping())) {
            ssize_t r = PReadAll(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(left, 524288)), at);
            // An entry that points past the end of the part reads 0 bytes, which counts as an
            // error too.
            if (r <= 0) {
                failed = true, err = EIO;
                break;
            }
            if (!PWriteAll(ofd, buf.data(), static_cast<size_t>(r), wat)) {
                failed = true, err = errno;
                break;
            }
            left -= r, at += r, wat += r;
        }
        ::close(ofd);
        // A file cut short by the exit is not left behind as if whole.
        if (stopped && left > 0) {
            ::unlink(out.c_str());
            break;
        }
        if (failed || !MoveToFreeName(out, *dir, parts->back())) {
            if (!failed) failed = true, err = errno;
            ::unlink(out.c_str());
        }
    }
    if (fd >= 0) ::close(fd);
    ::unlink(part.c_str());
    if (failed) {
        util::WriteLogF("merged file split failed, error %d", err);
        PostId(platform::WM_MERGEDFILEFAILED, peer);
        // Told to the user; noted for the next login's crash report too.
        util::RaiseSoftFault();
    }
    // Comes last, so whoever reads 0 finds this writer's work over and any failure posted.
    // FinishTransfer chooses its notice by this count.
    --task->m_nPendingWrites;
}

}  // namespace net::fileroad
