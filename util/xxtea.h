// XXTEA (corrected Block TEA) over little-endian 32-bit words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace util {

// n > 1: enciphers n words in place; n < -1: deciphers -n words in place;
// -1 <= n <= 1: nothing happens. key: four words in the caller's order.
void XxteaCode(uint32_t* words, int32_t n, const uint32_t* key);
// The same with a key held as signed words (a contact's m_anSessionKey).
void XxteaCode(uint32_t* words, int32_t n, const int32_t* key);

// The same over a byte buffer of |n| * 4 bytes taken as little-endian words,
// whatever the host byte order (the callers' 64-byte blocks use n = +-16).
void XxteaCodeBytes(uint8_t* bytes, int32_t n, const uint32_t* key);
void XxteaCodeBytes(uint8_t* bytes, int32_t n, const int32_t* key);

}  // namespace util
