#include "util/crc32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "util/log.h"
#include "util/text.h"

namespace util {

namespace {

constexpr size_t kHeadBytes = 1024;
constexpr size_t kWholeLimit = 32768;

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

// Built by the compiler: the history reader takes a key check per record.
constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t Crc32Raw(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
        crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Reads up to count bytes from the start of the file; false when it cannot
// be opened or a read fails. A file that shrank meanwhile gives fewer bytes.
bool ReadHead(int fd, size_t count, std::vector<uint8_t>& buf) {
    buf.resize(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t r = ::read(fd, buf.data() + got, count - got);
        if (r < 0)
            return false;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    buf.resize(got);
    return true;
}

uint64_t FileCrc(const std::string& path, bool whole) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    size_t count;
    if (whole) {
        if (size > kWholeLimit) {
            WriteLog("GetFileCRC32 file too large, " + path);
            ::close(fd);
            return 0;
        }
        count = static_cast<size_t>(size);
    } else {
        count = size < kHeadBytes ? static_cast<size_t>(size) : kHeadBytes;
    }
    std::vector<uint8_t> buf;
    const bool ok = ReadHead(fd, count, buf);
    ::close(fd);
    return ok ? Crc32(buf.size(), buf.data()) : 0;
}

}  // namespace

uint64_t Crc32(size_t count, const void* data) {
    if (count == 0 || !data)
        return 0;
    return Crc32Raw(static_cast<const uint8_t*>(data), count);
}

uint64_t TextCrc32(const std::string& utf8) {
    const std::string wide = Utf8ToUtf16LE(utf8);
    // Half of the wide storage: the byte count is the length in characters.
    return Crc32(wide.size() / 2, wide.data());
}

uint64_t GetFileHeadCRC32(const std::string& path) {
    return FileCrc(path, false);
}

uint64_t GetFileCRC32(const std::string& path, bool whole) {
    return FileCrc(path, whole);
}

}  // namespace util
