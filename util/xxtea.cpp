/*
 * Runs the block cipher in one core routine, where the sign of n picks the direction. The
 * signed-key forms convert the key and forward; the byte forms unpack the buffer into temporary
 * words, call the core and pack the result back. No state survives a call.
 */
#include "util/xxtea.h"

#include <vector>

namespace util {

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

inline uint32_t Mx(uint32_t y, uint32_t z, uint32_t sum, uint32_t p, uint32_t e, const uint32_t* k) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

void KeyWords(const int32_t* key, uint32_t (&out)[4]) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint32_t>(key[i]);
}

}  // namespace

void XxteaCode(uint32_t* v, int32_t n, const uint32_t* key) {
    if (n > 1) {
        const auto len = static_cast<uint32_t>(n);
        // Short blocks get more rounds: 2 words give 6 + 26 = 32, 16 words give 6 + 3 = 9.
        uint32_t rounds = 6 + 52 / len;
        uint32_t sum = 0;
        uint32_t z = v[len - 1];
        uint32_t y;
        do {
            sum += kDelta;
            const uint32_t e = (sum >> 2) & 3;
            uint32_t p;
            for (p = 0; p < len - 1; ++p) {
                y = v[p + 1];
                // z keeps the freshly enciphered word, which is the left neighbour of the next
                // one, so words must be handled in ascending order.
                z = v[p] += Mx(y, z, sum, p, e, key);
            }
            y = v[0];
            z = v[len - 1] += Mx(y, z, sum, p, e, key);
        } while (--rounds);
    } else if (n < -1) {
        // Widened before negation, since -INT32_MIN does not fit in 32 bits.
        const auto len = static_cast<uint32_t>(-static_cast<int64_t>(n));
        uint32_t rounds = 6 + 52 / len;
        // Starts at the sum enciphering ended on, modulo 2^32, then steps down to undo the rounds
        // in reverse.
        uint32_t sum = rounds * kDelta;
        uint32_t y = v[0];
        uint32_t z;
        do {
            const uint32_t e = (sum >> 2) & 3;
            uint32_t p;
            // Descending order, so v[p - 1] still holds the value enciphering used.
            for (p = len - 1; p > 0; --p) {
                z = v[p - 1];
                y = v[p] -= Mx(y, z, sum, p, e, key);
            }
            z = v[len - 1];
            y = v[0] -= Mx(y, z, sum, p, e, key);
            sum -= kDelta;
        } while (--rounds);
    }
}

void XxteaCode(uint32_t* words, int32_t n, const int32_t* key) {
    uint32_t k[4];
    KeyWords(key, k);
    XxteaCode(words, n, k);
}

void XxteaCodeBytes(uint8_t* bytes, int32_t n, const uint32_t* key) {
    if (n >= -1 && n <= 1)
        return;
    const auto len = static_cast<size_t>(n > 0 ? n : -static_cast<int64_t>(n));
    // Words are little-endian on the wire whatever the host order.
    std::vector<uint32_t> words(len);
    for (size_t i = 0; i < len; ++i)
        words[i] = static_cast<uint32_t>(bytes[4 * i]) | (static_cast<uint32_t>(bytes[4 * i + 1]) << 8) |
                   (static_cast<uint32_t>(bytes[4 * i + 2]) << 16) |
                   (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
    XxteaCode(words.data(), n, key);
    for (size_t i = 0; i < len; ++i)
        for (int k = 0; k < 4; ++k)
            bytes[4 * i + k] = static_cast<uint8_t>(words[i] >> (8 * k));
}

void XxteaCodeBytes(uint8_t* bytes, int32_t n, const int32_t* key) {
    uint32_t k[4];
    KeyWords(key, k);
    XxteaCodeBytes(bytes, n, k);
}

}  // namespace util
