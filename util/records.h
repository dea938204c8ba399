// Small pair records and the online status labels.
#pragma once

#include <cstdint>
#include <string>

namespace util {

// {id; text}: the block of several posted messages (sender id and folder ...).
struct IdText {
    int64_t m_n64ID = 0;
    std::string m_strText;
};

// {text; value}.
struct TextInt {
    std::string m_strText;
    int32_t m_nValue = 0;
};

// Online status numbers as the pages know them.
enum OnlineStatus : int32_t {
    ONLINE = 0,
    OFFLINE = 1,  // also the user's own invisible mode
    BUSY = 2,
    LEAVE = 3,
};

// "有空" for 0, "忙碌" for 2, "离开" for 3, "离线" for every other number.
std::string OnlineStatusLabel(int32_t status);

}  // namespace util
