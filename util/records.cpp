/*
 * Maps a status number to its label; 1 and unknown numbers share the default.
 */
#include "util/records.h"

namespace util {

std::string OnlineStatusLabel(int32_t status) {
    switch (status) {
    case ONLINE:
        return "有空";
    case BUSY:
        return "忙碌";
    case LEAVE:
        return "离开";
    default:
        return "离线";
    }
}

}  // namespace util
