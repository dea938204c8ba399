/*
 * Sends and receives length-prefixed frames over a socket. Write builds header and payload in one
 * buffer and pushes it through the send loop; Read takes the five header bytes first, checks the
 * length, then reads that many payload bytes. Both reads share one loop that polls only when the
 * socket is empty. No state is kept between calls, so the position in the byte stream is what
 * keeps the two ends in step.
 */
#include "platform/gtk/bridge_frame.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::gtk::frame {

namespace {

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool WaitReadable(int fd, int timeout_ms) {
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// With n of 0 it returns Ok without touching the socket, which is how a frame with an empty
// payload completes.
ReadStatus ReadAll(int fd, char* p, size_t n, int timeout_ms) {
    while (n > 0) {
        // Most frames are already there: read first, wait only when empty.
        ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
            continue;
        }
        if (r == 0) return ReadStatus::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadStatus::Closed;
        if (!WaitReadable(fd, timeout_ms)) return ReadStatus::TimedOut;
    }
    return ReadStatus::Ok;
}

}  // namespace

bool Write(int fd, char type, std::string_view payload) {
    if (payload.size() > kMaxPayload) return false;
    // One buffer, one send: small frames then arrive whole.
    std::string buf;
    buf.resize(5 + payload.size());
    uint32_t n = static_cast<uint32_t>(payload.size());
    buf[0] = static_cast<char>(n & 0xFF);
    buf[1] = static_cast<char>((n >> 8) & 0xFF);
    buf[2] = static_cast<char>((n >> 16) & 0xFF);
    buf[3] = static_cast<char>((n >> 24) & 0xFF);
    buf[4] = type;
    buf.replace(5, payload.size(), payload.data(), payload.size());
    return WriteAll(fd, buf.data(), buf.size());
}

ReadStatus Read(int fd, char* type, std::string* payload, int timeout_ms) {
    unsigned char head[5];
    ReadStatus s = ReadAll(fd, reinterpret_cast<char*>(head), 5, timeout_ms);
    if (s != ReadStatus::Ok) return s;
    // The rest of a frame follows at once; a peer that stalls mid-frame is broken.
    int rest_ms = timeout_ms < 0 ? 30000 : std::max(timeout_ms, 1000);
    // Little-endian: bytes 2C 01 00 00 give 300. The limit is checked before the resize, so a
    // garbage length cannot force a huge allocation.
    uint32_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (uint32_t(head[3]) << 24);
    if (n > kMaxPayload) return ReadStatus::Bad;
    *type = static_cast<char>(head[4]);
    payload->resize(n);
    s = ReadAll(fd, payload->data(), n, rest_ms);
    // The header is already consumed, so a later Read would take payload bytes for a header; hence
    // Bad, not TimedOut.
    if (s != ReadStatus::Ok) return s == ReadStatus::TimedOut ? ReadStatus::Bad : s;
    return ReadStatus::Ok;
}

bool Readable(int fd) { return WaitReadable(fd, 0); }

bool Split3(std::string_view payload, std::string_view* a, std::string_view* b,
            std::string_view* c) {
    size_t i = payload.find('\0');
    if (i == std::string_view::npos) return false;
    size_t j = payload.find('\0', i + 1);
    // Only the first two zeros split: "7\0p\0f\0[]" gives "7", "p" and "f\0[]".
    if (j == std::string_view::npos) return false;
    *a = payload.substr(0, i);
    *b = payload.substr(i + 1, j - i - 1);
    *c = payload.substr(j + 1);
    return true;
}

}  // namespace platform::gtk::frame
