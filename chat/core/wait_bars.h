#pragma once
// The numbers of a chat window's wait bars: the seconds a request's bar
// counts down, what a request kept in a contact's last message still shows
// when its window opens, and the line the peer's cancel leaves. No display
// needed.

#include <cstdint>
#include <string>

namespace chat {

// A request (call or file offer) waits this long for its answer.
inline constexpr int kRequestWaitSeconds = 90;

// The seconds a bar starts from: 0..90 (a bar shown with 0 times out one
// second later, which refuses the request).
int ClampWaitSeconds(int seconds);

// The seconds a bar shows, as the page gets them.
std::string WaitBarSecondsText(int seconds);

// A request kept in a contact's last message for a window that was closed.
enum class PendingKind { None, AudioCall, VideoCall, FileOffer };

struct PendingRequest {
    PendingKind kind = PendingKind::None;
    int seconds = 0;  // left on its bar, 0..90
};

// The request of a last message of `type` sent at `msgTime`, seen at `now`:
// a call request (35 audio, 12 video) or a file offer (5) at most 90 s old
// (a time in the future counts as fresh) with the seconds left, time + 90 -
// now, clamped; None for anything older or of another type.
PendingRequest DecidePendingRequest(uint8_t type, int64_t msgTime, int64_t now);

// How this side's own request bar (call or file offer) ended: clicked, or its
// count-down ran out. Both sides count the same 90 s, so on a time-out the
// peer's cancel may cross this side's on the wire and find no bar left to
// speak of: the side whose own time ended the request says so itself.
enum class RequestEnd { ByUser, TimedOut };
inline constexpr const char* kLineRequestTimedOut = "请求已超时";

// The wait bar a window shows when the peer's cancel arrives.
enum class ShownWaitBar { None, FileRecv, AVRecv, Send };

// The system line the peer's cancel (type 8) leaves: "" when no bar was shown.
std::string PeerCancelledLine(ShownWaitBar bar);

}  // namespace chat
