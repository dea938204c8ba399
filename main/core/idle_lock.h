#pragma once
// Idle, lock and auto-reply rules, apart from the window: when the idle
// check switches, the status it switches to, the unlock check, the
// auto-reply payload and who may still get an auto-reply.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mainwnd {

// The idle option 9 means never.
inline constexpr int32_t kIdleNever = 9;

// Whether `now` lies more than (idleMinutes + 1) x 900 seconds after the last
// activity; never for option 9, never for a negative difference.
bool IdleThresholdPassed(int32_t idleMinutes, int64_t now, int64_t lastActivity);
// The threshold in seconds for an option (0 for never).
int64_t IdleThresholdSeconds(int32_t idleMinutes);

// The status the idle check switches to: 1 invisible, 3 away, else busy.
int32_t IdleSwitchStatus(int32_t option);

// The unlock check, the way the login page digests the password (MD5 of
// the UTF-8 bytes as lower-case hex, twice); the stored digest's case does
// not matter.
std::string LockDigest(const std::string& utf8Password);
bool LockPasswordMatches(const std::string& utf8Password, const std::string& storedDigest);

// The chat-text payload of an auto-reply before enciphering: a 16-byte head
// whose first 32-bit field (little-endian) is the text's code page 936 byte
// count, then the text, zero-filled to at least 64 bytes. Nothing for a text
// that is blank or longer than 9,600 bytes.
std::optional<std::vector<uint8_t>> BuildAutoReplyPayload(const std::string& utf8Text);

// At most one auto-reply per sender in one lock or idle period: two locked
// clients would otherwise answer each other's auto-replies for ever.
class AutoReplyLimiter {
public:
    // True the first time a sender is seen in this period.
    bool ShouldReply(int64_t sender) { return m_replied.insert(sender).second; }
    // The lock or idle period ended.
    void NewPeriod() { m_replied.clear(); }

private:
    std::set<int64_t> m_replied;
};

}  // namespace mainwnd
