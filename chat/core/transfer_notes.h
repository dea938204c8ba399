// The notes a chat window keeps of a file transfer's outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chat {

// The page's action of a system line it keeps (a transfer's outcome), without a link.
inline constexpr int SMAT_NOTE = 3;

// What a transfer carries: up to three file names, then "等N个文件"; a
// folder's name with " (文件夹)".
std::string TransferNameOfFiles(const std::vector<std::string>& names);
std::string TransferNameOfFolder(const std::string& name);
// A set of files offered by the peer, before their names are known here: as
// its offer bar says it, "3个文件,1.50MB".
std::string TransferNameOfOffer(uint32_t count, uint64_t totalBytes);
// "文件已发送：a.txt"; the outcome alone when nothing is named.
std::string TransferNote(const std::string& outcome, const std::string& name);

}  // namespace chat
