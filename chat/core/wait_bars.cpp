/*
 * Works out how long a request's bar still has to run, whether a stored request is worth showing
 * again, and which line a cancel leaves behind.
 */
#include "chat/core/wait_bars.h"

#include <algorithm>

namespace chat {

namespace {

constexpr uint8_t kTypeAudioRequest = 35;
constexpr uint8_t kTypeVideoRequest = 12;
constexpr uint8_t kTypeOffer = 5;

}  // namespace

int ClampWaitSeconds(int seconds) { return std::clamp(seconds, 0, kRequestWaitSeconds); }

std::string WaitBarSecondsText(int seconds) { return std::to_string(ClampWaitSeconds(seconds)); }

PendingRequest DecidePendingRequest(uint8_t type, int64_t msgTime, int64_t now) {
    PendingKind kind = PendingKind::None;
    if (type == kTypeAudioRequest) kind = PendingKind::AudioCall;
    else if (type == kTypeVideoRequest) kind = PendingKind::VideoCall;
    else if (type == kTypeOffer) kind = PendingKind::FileOffer;
    if (kind == PendingKind::None) return {};
    // Subtraction first in 64 bits: a wild time in the record must not wrap.
    const int64_t left = msgTime - now + kRequestWaitSeconds;
    // Zero still counts as pending: a request sent at 1000 has 60 seconds left at 1030, 0 at 1090,
    // and is dropped at 1091.
    if (left < 0) return {};
    // The cap comes before the narrowing to int, so a far-future time gives 90 and not a truncated
    // value.
    return {kind, static_cast<int>(std::min<int64_t>(left, kRequestWaitSeconds))};
}

std::string PeerCancelledLine(ShownWaitBar bar) {
    switch (bar) {
    case ShownWaitBar::FileRecv: return "对方取消了文件发送请求";
    case ShownWaitBar::AVRecv: return "对方取消了通话请求";
    case ShownWaitBar::Send: return "对方现在不方便";
    default: return {};
    }
}

}  // namespace chat
