#include "chat/core/transfer_notes.h"

namespace chat {

std::string TransferNameOfFiles(const std::vector<std::string>& names) {
    constexpr size_t kNamed = 3;
    std::string out;
    for (size_t i = 0; i < names.size() && i < kNamed; ++i) out += (i ? "、" : "") + names[i];
    if (names.size() > kNamed) out += "等" + std::to_string(names.size()) + "个文件";
    return out;
}

std::string TransferNameOfFolder(const std::string& name) { return name.empty() ? "" : name + " (文件夹)"; }

std::string TransferNote(const std::string& outcome, const std::string& name) {
    return name.empty() ? outcome : outcome + "：" + name;
}

}  // namespace chat
