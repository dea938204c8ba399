/*
 * Builds the short texts that name a transfer, from file names, a folder name or a count and size,
 * and joins such a name to an outcome. An empty name passes through as empty, and the final note
 * is then the outcome alone.
 */
#include "chat/core/transfer_notes.h"

#include <cstdio>

namespace chat {

std::string TransferNameOfFiles(const std::vector<std::string>& names) {
    constexpr size_t kNamed = 3;
    std::string out;
    for (size_t i = 0; i < names.size() && i < kNamed; ++i) out += (i ? "、" : "") + names[i];
    // The number is the total, not the remainder: a, b, c, d gives "a、b、c等4个文件".
    if (names.size() > kNamed) out += "等" + std::to_string(names.size()) + "个文件";
    return out;
}

std::string TransferNameOfFolder(const std::string& name) { return name.empty() ? "" : name + " (文件夹)"; }

std::string TransferNameOfOffer(uint32_t count, uint64_t totalBytes) {
    // The offer bar's size: two decimals of the largest unit the total
    // passes, a half rounded up.
    const uint64_t unit = totalBytes > (uint64_t{1} << 30) ? uint64_t{1} << 30
                          : totalBytes > (uint64_t{1} << 20) ? uint64_t{1} << 20
                                                             : uint64_t{1} << 10;
    // Adding half the divisor rounds in integers: 1572864 bytes in MB gives 315621376 / 2097152 =
    // 150, shown as 1.50MB. Exactly 1 MB does not pass the limit and shows as 1024.00KB.
    const uint64_t hundredths = (totalBytes * 200 + unit) / (2 * unit);
    char size[64];
    std::snprintf(size, sizeof(size), "%llu.%02llu%s", static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100),
                  unit == (uint64_t{1} << 30) ? "GB" : unit == (uint64_t{1} << 20) ? "MB" : "KB");
    return std::to_string(count) + "个文件," + size;
}

std::string TransferNote(const std::string& outcome, const std::string& name) {
    return name.empty() ? outcome : outcome + "：" + name;
}

}  // namespace chat
