#pragma once
// The crowd lists of the desktop (views 3 and 4) as the page's JSON, and the
// reading of the service's replies about crowds. Display-free.

#include <cstdint>
#include <optional>
#include <string>

#include "model/crowd_record.h"

namespace mainwnd {

inline constexpr int32_t kViewCreatedCrowds = 3;
inline constexpr int32_t kViewAttendedCrowds = 4;
inline constexpr const char* kCreatedCrowdsTitle = "我创建的群";
inline constexpr const char* kAttendedCrowdsTitle = "我加入的群";

// [{"crowd_id", "crowd_name", "portrait_file"}, ...] of the created or the
// attended crowds in list order; "" when there is none. A crowd the user was
// removed from, or that was dismissed, stays listed: its window says so.
std::string CrowdListJson(bool created);

// The crowd of a join reply ("user_id", "crowd_id", "name", "category",
// "subclass", "readme", "portrait_file", "portrait_file_crc32"), with the
// join announcement still to send; nullopt when the text is no object or
// names no crowd.
std::optional<model::CrowdRecord> ReadAttendedCrowd(const std::string& json);

// The created crowd's record: owned by the user; an own picture (icon 99)
// keeps "####" and its checksum, else the built-in icon number.
model::CrowdRecord MakeCreatedCrowd(int64_t crowdId, const std::string& name, int32_t category, int32_t subclass,
                                    const std::string& readme, int32_t iconChoice, int64_t iconCrc);

}  // namespace mainwnd
