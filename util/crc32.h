// CRC-32 (ISO-HDLC / zlib / IEEE 802.3) of bytes, texts and file heads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace util {

// CRC-32 of count bytes in the low 32 bits (high 32 bits zero); 0 for count 0.
uint64_t Crc32(size_t count, const void* data);

// The check value of a text by the wire and history rule: the CRC covers the
// first N bytes of the text's UTF-16LE storage, N being its length in UTF-16
// code units. For "abcd" it covers 61 00 62 00. Peers and stored history
// files depend on this exact rule.
uint64_t TextCrc32(const std::string& utf8);

// CRC-32 of the first min(size, 1024) bytes of the file; 0 when it cannot be
// opened or read.
uint64_t GetFileHeadCRC32(const std::string& path);

// whole false: as GetFileHeadCRC32. whole true: the CRC of the whole file when
// it holds at most 32,768 bytes, else 0.
uint64_t GetFileCRC32(const std::string& path, bool whole);

}  // namespace util
