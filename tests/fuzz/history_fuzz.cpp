// History files come from disk, and a user may copy one in from elsewhere:
// the file is read whole, by pages and as the recent conversation, and each
// record kept becomes the row the chat window shows. Every record read must
// write back and read again to the same record and the same bytes.
//
// The first byte of an input picks what the rest is. Even: the disk bytes of
// a file as they stand (any length, a torn tail too). Odd: the plain image of
// one record, written as our own append writes it (so the key check passes
// and the payload readers see what the fuzzer made), 1 to 24 times over to
// fill pages, every third copy under another key, and with the second half
// of a torn record behind them when the top bit is set.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chat/core/message_html.h"
#include "model/history.h"
#include "model/message_record.h"

namespace {

constexpr size_t kRec = model::MessageRecord::kSize;
constexpr int64_t kPeer = 654321;
constexpr int64_t kMe = 123456;

model::HistoryKey Key() {
    model::HistoryKey k;
    k.text = "[fuzz-history-key]";
    k.words[0] = 0x01234567;
    k.words[1] = 0x89ABCDEF;
    k.words[2] = 0xFEDCBA98;
    k.words[3] = 0x76543210;
    return k;
}

const std::string& Folder() {
    static const std::string folder = [] {
        char dir[] = "/tmp/palvo-history-fuzz-XXXXXX";
        if (!::mkdtemp(dir)) std::abort();
        return std::string(dir);
    }();
    return folder;
}

void WriteFile(const std::string& path, const uint8_t* d, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (n && std::fwrite(d, 1, n, f) != n) std::abort();
    std::fclose(f);
}

// Disk form -> record -> disk form -> record: the same record, the same bytes.
void RoundTrip(const model::MessageRecord& first, const uint32_t key[4]) {
    std::vector<uint8_t> out(kRec, 0xA5), again(kRec, 0x5A);
    model::EncodeHistoryRecord(first, key, out.data());
    model::MessageRecord second;
    if (!model::DecodeHistoryRecord(out.data(), out.size(), key, second)) std::abort();
    if (!(second == first)) std::abort();
    model::EncodeHistoryRecord(second, key, again.data());
    if (out != again) std::abort();
}

// The row of a record as the chat window builds it, in each of its forms.
void Show(const model::MessageRecord& r) {
    chat::MessageHtmlEnv env;
    env.myUserId = kMe;
    env.peerName = "阿明";
    env.selfName = "me";
    env.findImage = [](int32_t id, bool) { return id % 2 ? std::string("/nonexistent/") + std::to_string(id) : std::string(); };
    env.imageSize = [](const std::string&, int* w, int* h) {
        *w = 400;
        *h = 300;
        return true;
    };
    for (int form = 0; form < 3; ++form) {
        env.crowdMode = form == 1;
        env.classicLayout = form != 2;
        (void)chat::BuildMessageHtmlParts(r.m_n64Time, r.m_abyPayload.data(), model::MessageRecord::kPayloadMax,
                                          r.m_nMsgID, r.m_n64SenderID, form == 2 && r.m_nFlag != 0,
                                          form == 2 && r.m_byType == model::TYPE_MOBTEXT, env);
    }
    // The images a cleared history deletes: the folders hold none, so only
    // the reading of the entries runs.
    model::InlineImageFolders none{Folder() + "/none-sent", Folder() + "/none-received"};
    model::DeleteHistoryImages(r, kMe, none);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4 * kRec) return 0;
    const model::HistoryKey key = Key();
    const model::HistoryFiles files(Folder(), key);
    const std::string path = files.PathOf(kPeer);
    const uint8_t pick = data[0];
    ++data;
    --size;
    model::MessageRecord written;
    size_t records = 0, kept = 0;
    if (pick % 2 == 0) {
        WriteFile(path, data, size);
        records = size / kRec;
    } else {
        std::vector<uint8_t> image(kRec, 0);
        std::memcpy(image.data(), data, std::min(size, kRec));
        written.Read(image.data(), kRec);
        records = 1 + (pick >> 1) % 24;
        std::vector<uint8_t> disk(records * kRec + (pick & 0x80 ? kRec / 2 : 0));
        for (size_t i = 0; i < records; ++i) {
            model::MessageRecord r = written;
            r.m_n64KeyCRC = model::HistoryKeyCheck(key.text) + (i % 3 == 2 ? 1 : 0);
            kept += i % 3 == 2 ? 0 : 1;
            model::EncodeHistoryRecord(r, key.words, disk.data() + i * kRec);
        }
        written.m_n64KeyCRC = model::HistoryKeyCheck(key.text);
        WriteFile(path, disk.data(), disk.size());
    }

    std::vector<model::MessageRecord> all;
    const bool any = files.ReadHistory(kPeer, 0, all, false, true, nullptr, 0);
    if (pick % 2) {
        // Our own records come back whole, those of the other key are skipped.
        if (all.size() != kept) std::abort();
        for (const model::MessageRecord& r : all)
            if (!(r == written)) std::abort();
    }

    // The pages, one after another, hold exactly the records of the whole
    // read; they count at least those and never more than the file holds.
    const int pages = files.GetHistoryPageCount(kPeer);
    const auto pagesOf = [](size_t n) {
        return static_cast<int>((n + model::kHistoryPageRecords - 1) / model::kHistoryPageRecords);
    };
    if (pages < pagesOf(all.size()) || pages > pagesOf(records)) std::abort();
    std::vector<model::MessageRecord> paged;
    for (int page = 1; page <= pages; ++page) {
        std::vector<model::MessageRecord> part;
        if (!files.ReadHistory(kPeer, page, part, false, false, nullptr, 0)) std::abort();
        paged.insert(paged.end(), part.begin(), part.end());
    }
    if (paged != all) std::abort();
    if (files.ReadHistory(kPeer, pages + 1, paged, false, false, nullptr, 0)) std::abort();  // past the end

    // The recent conversation is a part of the whole, in its order.
    std::vector<model::MessageRecord> recent;
    int notVeryFresh = -1;
    const int64_t lastChat = all.empty() ? 0 : all.back().m_n64Time;
    if (files.ReadHistory(kPeer, 0, recent, true, false, &notVeryFresh, lastChat) != any) std::abort();
    size_t at = 0;
    for (const model::MessageRecord& r : recent) {
        while (at < all.size() && !(all[at] == r)) ++at;
        if (at == all.size()) std::abort();
        ++at;
    }

    for (const model::MessageRecord& r : all) {
        if (r.m_n64KeyCRC != model::HistoryKeyCheck(key.text)) std::abort();  // another key's record is skipped
        RoundTrip(r, key.words);
        Show(r);
    }
    ::unlink(path.c_str());
    return 0;
}
