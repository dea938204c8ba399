// The user's own session key, the key block that carries a sender's key text
// enciphered under the receiver's key, and the key checksum.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace net {

// My key: four words of at most 100,000, made once per run. Its text form is
// model::g_strSessionKey ("[%d,%d,%d,%d]").
extern uint32_t g_nSessionKey[4];

inline constexpr size_t kKeyBlockSize = 64;
using KeyBlock = std::array<uint8_t, kKeyBlockSize>;

// Fills g_nSessionKey from the system's random source and the text form.
void MakeSessionKey();

// "[a,b,c,d]" with each word as signed 32-bit decimal.
std::string FormatKeyText(const uint32_t key[4]);

// CRC-32 of the first N bytes of the text's UTF-16LE form, N = its length in
// characters; the high half is 0.
uint64_t KeyCrc(const std::string& text);

// The text in code page 936, zero-padded (cut to 64 bytes when longer),
// enciphered as 16 little-endian words under the key.
KeyBlock EncipherTextBlock(const std::string& text, const uint32_t key[4]);

// Block and checksum as a sender fills them: the text enciphered under the
// receiver's key, and KeyCrc of the receiver's key text.
void MakeKeyBlock(const uint32_t receiverKey[4], const std::string& text, KeyBlock& block,
                  uint64_t& crc);

// Deciphers a received block in place under g_nSessionKey and returns its
// text (zero-terminated, at most 64 bytes).
std::string DecipherKeyBlock(KeyBlock& block);

// "[" first, "]" last, exactly three ",", and the checksum (both halves)
// equals KeyCrc(g_strSessionKey).
bool CheckKeyBlock(const std::string& text, uint64_t checksum);

}  // namespace net
