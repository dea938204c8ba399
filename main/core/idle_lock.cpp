/*
 * Holds the rules for going idle, unlocking and answering automatically, as functions of their
 * arguments alone. The caller supplies the times, the options and the stored digest, and enciphers
 * the reply payload itself.
 */
#include "main/core/idle_lock.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "util/md5.h"
#include "util/text.h"

namespace mainwnd {

namespace {
constexpr size_t kHeadBytes = 16;
constexpr size_t kMinPayload = 64;
constexpr size_t kMaxTextBytes = 9600;  // the historical 9,601-byte buffer with its terminator

bool IsBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}
}  // namespace

int64_t IdleThresholdSeconds(int32_t idleMinutes) {
    if (idleMinutes == kIdleNever) return 0;
    // Option 0 gives 900 seconds and option 3 gives 3600; the widening comes before the
    // arithmetic.
    return (static_cast<int64_t>(idleMinutes) + 1) * 900;
}

bool IdleThresholdPassed(int32_t idleMinutes, int64_t now, int64_t lastActivity) {
    // This test is needed because the threshold for never is 0, which any elapsed second would
    // exceed.
    if (idleMinutes == kIdleNever) return false;
    return now - lastActivity > IdleThresholdSeconds(idleMinutes);
}

int32_t IdleSwitchStatus(int32_t option) { return option == 1 || option == 3 ? option : 2; }

std::string LockDigest(const std::string& utf8Password) {
    // The second round hashes the hex text of the first, not its 16 raw bytes.
    return util::Md5HexOfBytes(util::Md5HexOfBytes(utf8Password));
}

bool LockPasswordMatches(const std::string& utf8Password, const std::string& storedDigest) {
    const std::string d = LockDigest(utf8Password);
    if (storedDigest.size() != d.size()) return false;
    for (size_t i = 0; i < d.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(storedDigest[i])) != d[i]) return false;
    return true;
}

std::optional<std::vector<uint8_t>> BuildAutoReplyPayload(const std::string& utf8Text) {
    if (IsBlank(utf8Text)) return std::nullopt;
    const std::string gbk = util::StringToCp936(utf8Text);
    // The limit applies to the converted bytes, so it is checked after the conversion.
    if (gbk.size() > kMaxTextBytes) return std::nullopt;
    // A 10-byte text needs 26 bytes and is padded to 64; from 49 bytes on, the text sets the size.
    std::vector<uint8_t> out(std::max(kHeadBytes + gbk.size(), kMinPayload), 0);
    const uint32_t n = static_cast<uint32_t>(gbk.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
    std::memcpy(out.data() + kHeadBytes, gbk.data(), gbk.size());
    return out;
}

}  // namespace mainwnd
