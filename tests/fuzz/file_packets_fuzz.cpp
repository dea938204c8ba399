// The file packets a peer sends us (control, control acknowledgement, piece
// and piece acknowledgement headers) and the merged-file table that a
// received merged file carries: each read, written and read again; every
// name the table gives is either refused or stays below the store folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/file_names.h"
#include "net/file_packets.h"
#include "tests/fuzz/roundtrip.h"

using namespace net;

namespace {

void CheckName(const std::string& wire) {
    auto parts = SplitReceivedName(wire);
    if (!parts) return;
    if (parts->empty()) std::abort();
    for (const std::string& p : *parts)
        if (p.empty() || p == "." || p == ".." || p.find('/') != std::string::npos) std::abort();
}

// The table as the merge writer reads it: a count, then 268-byte entries.
void MergedTable(const uint8_t* d, size_t n) {
    if (n < 4) return;
    uint32_t count = GetU32(d, 0);
    if (count > kMergedMaxEntries) return;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 4 + static_cast<size_t>(i) * MergedFileEntry::kSize;
        if (at + MergedFileEntry::kSize > n) return;
        std::vector<uint8_t> one(d + at, d + at + MergedFileEntry::kSize);
        MergedFileEntry e = MergedFileEntry::Read(one.data());
        CheckName(e.name);
        std::vector<uint8_t> out(MergedFileEntry::kSize);
        if (!e.Write(out.data())) continue;
        MergedFileEntry back = MergedFileEntry::Read(out.data());
        if (back.offset != e.offset || back.size != e.size || back.name != e.name) {
            // A name with bytes code page 936 cannot hold reads back as its
            // stand-in; written once more it must stay as it is.
            std::vector<uint8_t> again(MergedFileEntry::kSize);
            if (!back.Write(again.data()) || again != out || back.offset != e.offset || back.size != e.size)
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0] % 4;
    ++data;
    --size;
    switch (pick) {
    case 0:
        fuzz::RoundTrip<FileControlPacket>(data, size, FileControlPacket::kSize,
                                           [](const FileControlPacket& p, uint8_t* o) { return p.Write(o); });
        if (auto p = FileControlPacket::Read(data, size)) CheckName(p->name);
        break;
    case 1:
        fuzz::RoundTrip<FileControlAck>(data, size, FileControlAck::kSize, [](const FileControlAck& a, uint8_t* o) {
            a.Write(o);
            return true;
        });
        break;
    case 2:
        fuzz::RoundTrip<FileDataHeader>(data, size, FileDataHeader::kSize,
                                        [](const FileDataHeader& h, uint8_t* o) { return h.Write(o); });
        break;
    default: MergedTable(data, size); break;
    }
    return 0;
}
