/*
 * Computes MD5 digests and writes them as hex text. Update cuts the input into 64-byte blocks,
 * keeps an unfinished one in m_block and passes full ones to Transform, which folds them into
 * m_state. FinalDigest pads through Update, writes out the state and resets the object for the
 * next message. The Md5Hex helpers run that sequence on a local object and give lowercase hex.
 */
#include "util/md5.h"

#include <cstring>
#include <stdexcept>

#include "util/text.h"

namespace util {

namespace {

constexpr uint32_t kInit[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// Per-step shift amounts and sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// c must lie between 1 and 31, since a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t Rotl(uint32_t x, int c) {
    return (x << c) | (x >> (32 - c));
}

std::string LowerHex(const uint8_t* digest) {
    static const char* digits = "0123456789abcdef";
    std::string out(32, '0');
    for (size_t i = 0; i < 16; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace

void CMD5::Reset() {
    std::memcpy(m_state, kInit, sizeof m_state);
    m_nBits = 0;
    m_bAdded = false;
    std::memset(m_block, 0, sizeof m_block);
}

void CMD5::Transform(const uint8_t* block) {
    uint32_t m[16];
    // Assembles the words from bytes, lowest first, so the result doesn't depend on the machine's
    // byte order or on the alignment of block.
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
               (static_cast<uint32_t>(block[4 * i + 2]) << 16) |
               (static_cast<uint32_t>(block[4 * i + 3]) << 24);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each group of 16 steps has its own mixing function and its own order of reading the
        // words through g. Step 17, for example, reads word (5 * 17 + 1) % 16 = 6.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t tmp = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = tmp;
    }
    // The result is added to the old state, not stored over it, which chains each block to the
    // ones before.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CMD5::Update(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Bytes already waiting in m_block, taken from the bit count before it grows. With 60 waiting
    // and 10 new ones, 4 complete the block for Transform and the other 6 start the next.
    size_t index = static_cast<size_t>((m_nBits >> 3) & 0x3F);
    m_nBits += static_cast<uint64_t>(length) << 3;
    const size_t room = 64 - index;
    size_t i = 0;
    if (length >= room) {
        std::memcpy(m_block + index, p, room);
        Transform(m_block);
        for (i = room; i + 64 <= length; i += 64)
            Transform(p + i);
        index = 0;
    }
    // The flag marks "data seen": set whenever the rest is stored from the
    // start of a block, which is every first call on a fresh object.
    if (index == 0)
        m_bAdded = true;
    if (length > i)
        std::memcpy(m_block + index, p + i, length - i);
}

void CMD5::FinalDigest(uint8_t* out) {
    // Reset clears the flag, so a second call without an Update in between throws as well.
    if (!m_bAdded)
        throw std::runtime_error("MD5 ERROR: in CMD5::FinalDigest(), No data Added before call!");
    // The length is saved before padding, because the Update calls below add to m_nBits too.
    uint8_t bits[8];
    for (int i = 0; i < 8; ++i)
        bits[i] = static_cast<uint8_t>(m_nBits >> (8 * i));
    const size_t index = static_cast<size_t>((m_nBits >> 3) & 0x3F);
    // Fills up to byte 56 of a block, leaving 8 for the length. 3 waiting bytes get 53 of padding;
    // 60 leave no room, so 60 more run to byte 56 of the next block.
    const size_t padLen = index < 56 ? 56 - index : 120 - index;
    static const uint8_t padding[64] = {0x80};
    Update(padding, padLen);
    Update(bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            out[4 * i + k] = static_cast<uint8_t>(m_state[i] >> (8 * k));
    Reset();
}

// Writes uppercase digits, unlike LowerHex. out needs room for 33 characters: 32 digits and the
// closing zero.
void ByteToHex(const uint8_t* digest16, char* out) {
    static const char* digits = "0123456789ABCDEF";
    for (size_t i = 0; i < 16; ++i) {
        out[2 * i] = digits[digest16[i] >> 4];
        out[2 * i + 1] = digits[digest16[i] & 0x0F];
    }
    out[32] = '\0';
}

std::string Md5HexOfBytes(std::string_view bytes) {
    CMD5 md5;
    // Empty input works too: an Update of length 0 on a fresh object sets the flag that
    // FinalDigest demands.
    md5.Update(bytes.data(), bytes.size());
    uint8_t digest[CMD5::kDigestSize];
    md5.FinalDigest(digest);
    return LowerHex(digest);
}

std::string Md5Hex(const std::string& utf8) {
    // The code page 936 bytes are hashed, so text beyond ASCII gives another digest than its UTF-8
    // bytes would.
    return Md5HexOfBytes(StringToCp936(utf8));
}

}  // namespace util
