#pragma once
// The names and dispatch ids of the external object's methods, with the
// kind of each page argument.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ui {

inline constexpr int32_t METHOD_DISPID_BASE = 1000;
inline constexpr size_t kExternalMethodCount = 134;
// Ids 1000..1136; 1004, 1008 and 1096 belong to no method. 1135 is the
// page's web-session keeper, so a page that comes back after its web process
// ended can go on signing service calls; 1136 tells the exit that its report
// to the service has ended, so the program waits no longer than it takes.
inline constexpr size_t kExternalDispidSlots = 137;

struct ExternalMethod {
    std::string_view name;
    int32_t dispid;
    // One letter per page argument, in page order: T text, N number (int32),
    // B byte (low 8 bits of a number), F flag, I id (decimal text as int64).
    std::string_view kinds;
};

extern const std::array<ExternalMethod, kExternalMethodCount> kExternalMethods;

}  // namespace ui
