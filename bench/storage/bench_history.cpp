// History file figures: appending 100,000 records one by one, and reading a
// 10-record page (and a 50-record window) at the end and in the middle,
// against the raw write speed of the same disk measured in the same run.
//
// usage: bench_history [folder]   (default: a new folder under /tmp)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "model/history.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 100000;
constexpr int64_t kPeer = 424242;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Raw speed: the same bytes, written in 9,904-byte writes to one open file
// (no cipher, no reopen), then fsync.
double RawWriteMBps(const std::string& path) {
    std::vector<uint8_t> block(model::MessageRecord::kSize, 0x5A);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    auto t0 = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    }
    ::fsync(fd);
    auto t1 = Clock::now();
    ::close(fd);
    ::unlink(path.c_str());
    return double(kRecords) * block.size() / 1e6 / Seconds(t0, t1);
}

// The median of 31 reads of `pages` pages from `page` on (a single read is
// at the mercy of the scheduler on a busy machine).
double PageMs(const model::HistoryFiles& h, int page, int pages, size_t& got) {
    std::vector<double> ms;
    for (int rep = 0; rep < 31; ++rep) {
        auto t0 = Clock::now();
        got = 0;
        for (int p = page; p < page + pages; ++p) {
            std::vector<model::MessageRecord> recs;
            h.ReadHistory(kPeer, p, recs, false, false, nullptr, 0);
            got += recs.size();
        }
        ms.push_back(Seconds(t0, Clock::now()) * 1e3);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("bench_history_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    const double rawMBps = RawWriteMBps((dir / "raw.bin").string());

    model::HistoryKey key{"[bench-history-key]", {1, 2, 3, 4}};
    model::HistoryFiles h(dir.string(), key);
    model::MessageRecord r = model::InitMessageRecord(1700000000, uint32_t(model::HistoryKeyCheck(key.text)));
    r.m_byType = model::TYPE_TEXT;
    auto t0 = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        r.m_nMsgID = uint32_t(i);
        h.AppendHistory(kPeer, r);
    }
    {
        int fd = ::open(h.PathOf(kPeer).c_str(), O_RDONLY);
        ::fsync(fd);
        ::close(fd);
    }
    const double appendS = Seconds(t0, Clock::now());
    const double appendMBps = double(kRecords) * model::MessageRecord::kSize / 1e6 / appendS;

    const int pages = h.GetHistoryPageCount(kPeer);
    size_t got = 0;
    std::printf("raw disk write (same run): %.1f MB/s\n", rawMBps);
    std::printf("append %d records: %.2f s, %.0f records/s, %.1f MB/s (%.0f%% of raw)\n", kRecords, appendS,
                kRecords / appendS, appendMBps, 100.0 * appendMBps / rawMBps);
    double endPage = PageMs(h, pages, 1, got);
    std::printf("page of 10 at the end:     %.3f ms (%zu records)\n", endPage, got);
    double midPage = PageMs(h, pages / 2, 1, got);
    std::printf("page of 10 in the middle:  %.3f ms (%zu records)\n", midPage, got);
    double end50 = PageMs(h, pages - 4, 5, got);
    std::printf("50 records at the end:     %.3f ms (%zu records)\n", end50, got);
    double mid50 = PageMs(h, pages / 2, 5, got);
    std::printf("50 records in the middle:  %.3f ms (%zu records)\n", mid50, got);
    constexpr double kGoalMs = 0.5;
    std::printf("50 records against the %.1f ms goal: %.2f (end), %.2f (middle); 1.00 or less meets it\n", kGoalMs,
                end50 / kGoalMs, mid50 / kGoalMs);

    if (argc <= 1) fs::remove_all(dir);
    return 0;
}
