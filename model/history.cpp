#include "model/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/crc32.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/xxtea.h"
#include "platform/message_queue.h"

namespace model {

namespace {

constexpr size_t kRec = MessageRecord::kSize;
constexpr int kCipherWords = static_cast<int>(MessageRecord::kCipherBytes / 4);
constexpr int64_t kHour = 3600;
constexpr int64_t kEightHours = 28800;

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Whole records only; a torn tail does not count.
uint64_t WholeRecords(uint64_t size) { return size / kRec; }

bool ReadFull(int fd, uint8_t* buf, size_t len, off_t offset) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(fd, buf + done, len - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reverses a record image in place, eight bytes at a time from both ends:
// the byte-wise loop was most of a page read.
void ReverseRecord(uint8_t* p) {
    static_assert(kRec % 16 == 0);
    uint8_t* lo = p;
    uint8_t* hi = p + kRec - 8;
    while (lo < hi) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, lo, 8);
        std::memcpy(&b, hi, 8);
        a = __builtin_bswap64(a);
        b = __builtin_bswap64(b);
        std::memcpy(lo, &b, 8);
        std::memcpy(hi, &a, 8);
        lo += 8;
        hi -= 8;
    }
}

// Records read with one system call per batch.
constexpr uint64_t kBatchRecords = 16;

int32_t GetI32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Whether the record at `index` is of the key, from its enciphered head alone:
// the key check is the head's first eight bytes, big-endian on disk.
bool HeadOfKey(int fd, uint64_t index, const uint32_t key[4], int64_t keyCheck) {
    uint8_t head[MessageRecord::kCipherBytes];
    if (!ReadFull(fd, head, sizeof head, static_cast<off_t>(index * kRec))) return false;
    util::XxteaCodeBytes(head, -kCipherWords, key);
    uint64_t check = 0;
    for (int i = 0; i < 8; ++i) check = check << 8 | head[i];
    return static_cast<int64_t>(check) == keyCheck;
}

// The file positions of the records a page may show: those of the current
// key. Keys only ever replace each other, so when the first and the last
// record are of the key every record is (a damaged one is skipped when its
// page is read); otherwise the heads are read one by one.
struct Readable {
    bool every = true;
    std::vector<uint64_t> at;
    uint64_t Count(uint64_t records) const { return every ? records : at.size(); }
    uint64_t Position(uint64_t i) const { return every ? i : at[i]; }
};

Readable ReadableRecords(int fd, uint64_t records, const uint32_t key[4], int64_t keyCheck) {
    Readable r;
    if (records == 0 ||
        (HeadOfKey(fd, 0, key, keyCheck) && HeadOfKey(fd, records - 1, key, keyCheck))) {
        return r;
    }
    r.every = false;
    for (uint64_t i = 0; i < records; ++i) {
        if (HeadOfKey(fd, i, key, keyCheck)) r.at.push_back(i);
    }
    return r;
}

uint64_t Pages(uint64_t records) { return (records + kHistoryPageRecords - 1) / kHistoryPageRecords; }

}  // namespace

int64_t HistoryKeyCheck(const std::string& keyText) {
    return static_cast<int64_t>(util::TextCrc32(keyText));
}

bool IsRecordOfKey(const MessageRecord& record, const std::string& keyText) {
    return record.m_n64KeyCRC == HistoryKeyCheck(keyText);
}

void EncodeHistoryRecord(const MessageRecord& record, const uint32_t key[4], uint8_t* out) {
    record.Write(out);
    ReverseRecord(out);
    util::XxteaCodeBytes(out, kCipherWords, key);
}

bool DecodeHistoryRecord(const uint8_t* in, size_t len, const uint32_t key[4], MessageRecord& record) {
    if (len != kRec) {
        return false;
    }
    uint8_t buf[kRec];
    std::memcpy(buf, in, kRec);
    util::XxteaCodeBytes(buf, -kCipherWords, key);
    ReverseRecord(buf);
    return record.Read(buf, kRec);
}

HistoryFiles::HistoryFiles(std::string folder, HistoryKey key) : m_folder(std::move(folder)), m_key(std::move(key)) {}

std::string HistoryFiles::PathOf(int64_t peerId) const {
    return m_folder + "/" + util::Int64ToString(peerId);
}

bool HistoryFiles::AppendHistory(int64_t peerId, const MessageRecord& record) {
    platform::AssertOnUiThread();
    if (record.m_byType != TYPE_TEXT && record.m_byType != TYPE_MOBTEXT) {
        return false;
    }
    if (m_folder.empty()) {
        return false;
    }
    Fd fd(::open(PathOf(peerId).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd.ok()) {
        util::WriteLogF("history: cannot open %s: %s", PathOf(peerId).c_str(), std::strerror(errno));
        return false;
    }
    ::fchmod(fd.get(), 0600);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return false;
    }
    // An append cut short (crash, full disk) leaves a partial record: drop
    // it so this record and every later one stays on the 9,904-byte grid.
    off_t aligned = st.st_size - st.st_size % static_cast<off_t>(kRec);
    if (aligned != st.st_size && ::ftruncate(fd.get(), aligned) != 0) {
        return false;
    }
    uint8_t disk[kRec];
    EncodeHistoryRecord(record, m_key.words, disk);
    ssize_t n;
    do {
        n = ::write(fd.get(), disk, kRec);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(kRec)) {
        util::WriteLogF("history: short write to %s", PathOf(peerId).c_str());
        if (::ftruncate(fd.get(), aligned) != 0) {
            // The next append cuts the partial record off.
        }
        return false;
    }
    return true;
}

int HistoryFiles::GetHistoryPageCount(int64_t peerId) const {
    Fd fd(::open(PathOf(peerId).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        return 0;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0) {
        return 0;
    }
    const uint64_t count = WholeRecords(static_cast<uint64_t>(st.st_size));
    const Readable readable = ReadableRecords(fd.get(), count, m_key.words, HistoryKeyCheck(m_key.text));
    return static_cast<int>(Pages(readable.Count(count)));
}

bool HistoryFiles::ReadHistory(int64_t peerId, int page, std::vector<MessageRecord>& records, bool recent,
                               bool all, int* notVeryFresh, int64_t lastChatTime) const {
    Fd fd(::open(PathOf(peerId).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        // Only a missing file is a failure; one that is there but cannot be
        // opened reads as a history with no records.
        return errno != ENOENT;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0) {
        return false;
    }
    const uint64_t count = WholeRecords(static_cast<uint64_t>(st.st_size));
    if (count == 0) {
        return false;
    }
    const int64_t keyCheck = HistoryKeyCheck(m_key.text);
    const bool pageMode = !all && !recent;
    uint64_t first = 0;
    uint64_t last = count;
    if (pageMode) {
        // Pages run over the records that can be read, as the page count does.
        const Readable readable = ReadableRecords(fd.get(), count, m_key.words, keyCheck);
        const uint64_t pages = Pages(readable.Count(count));
        if (pages == 0 || page > static_cast<int64_t>(pages)) {
            return false;
        }
        const uint64_t index = page <= 0 ? 0 : static_cast<uint64_t>(page - 1);
        const uint64_t from = index * kHistoryPageRecords;
        const uint64_t to = std::min<uint64_t>(readable.Count(count), from + kHistoryPageRecords);
        first = readable.Position(from);
        last = readable.Position(to - 1) + 1;
    } else if (page > static_cast<int64_t>(Pages(count))) {
        return false;
    }
    if (pageMode) {
        records.reserve(records.size() + kHistoryPageRecords);
    }
    std::vector<uint8_t> batch(std::min<uint64_t>(last - first, kBatchRecords) * kRec);
    for (uint64_t i = first; i < last;) {
        const uint64_t n = std::min<uint64_t>(last - i, kBatchRecords);
        if (!ReadFull(fd.get(), batch.data(), n * kRec, static_cast<off_t>(i * kRec))) {
            break;
        }
        for (uint64_t k = 0; k < n; ++k) {
            uint8_t* disk = batch.data() + k * kRec;
            util::XxteaCodeBytes(disk, -kCipherWords, m_key.words);
            ReverseRecord(disk);
            MessageRecord& r = records.emplace_back();
            r.Read(disk, kRec);
            // A record of another key (or a damaged one) is skipped; the
            // others stay readable and the file is kept.
            bool keep = r.m_n64KeyCRC == keyCheck;
            if (keep && recent && !all) {
                const int64_t t = r.m_n64Time;
                const int64_t T = lastChatTime;
                // Unsigned: a time from a damaged or foreign file may lie
                // further back than a signed difference holds.
                const uint64_t age = static_cast<uint64_t>(T) - static_cast<uint64_t>(t);
                keep = t > T || age < static_cast<uint64_t>(kHour);
                if (!keep && notVeryFresh != nullptr) {
                    *notVeryFresh = (age > static_cast<uint64_t>(kHour) && age < static_cast<uint64_t>(kEightHours)) ? 1 : 0;
                }
            }
            if (!keep) {
                records.pop_back();
            }
        }
        i += n;
    }
    return true;
}

void HistoryFiles::ClearHistory(int64_t peerId, int64_t myUserID, bool enableMob,
                                const InlineImageFolders& folders) const {
    std::vector<MessageRecord> records;
    const std::string path = PathOf(peerId);
    if (!util::FileExists(path)) {
        return;
    }
    ReadHistory(peerId, 0, records, false, true, nullptr, 0);
    for (const MessageRecord& r : records) {
        if (r.m_nFlag == 0 && !(enableMob && r.m_byType == TYPE_MOBTEXT)) {
            DeleteHistoryImages(r, myUserID, folders);
        }
    }
    ::unlink(path.c_str());
}

void DeleteHistoryImages(const MessageRecord& record, int64_t myUserID, const InlineImageFolders& folders) {
    const bool received = record.m_n64SenderID != myUserID;
    const uint8_t* p = record.m_abyPayload.data();
    const int64_t textLen = GetI32(p);
    const int64_t images = GetI32(p + 4);
    constexpr int64_t kHead = 16;
    constexpr int64_t kEntry = 12;
    constexpr int64_t kField = static_cast<int64_t>(MessageRecord::kPayloadSize);
    if (images <= 0 || textLen < 0 || kHead + textLen > kField) {
        return;
    }
    const int64_t fit = (kField - kHead - textLen) / kEntry;
    const int64_t n = std::min(images, fit);
    const std::string& folder = received ? folders.received : folders.sent;
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* e = p + kHead + textLen + i * kEntry;
        if (GetI32(e + 4) != -1) {
            continue;
        }
        std::string file = util::FindInlineImageFile(folder, GetI32(e));
        if (!file.empty()) {
            ::unlink(file.c_str());
        }
    }
}

}  // namespace model
