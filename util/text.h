// Text conversion: UTF-8 inside the program, code page 936 (GBK) in every
// fixed text field of packets and records, UTF-16LE where a check value is
// taken over a text's wide storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// UTF-8 text -> code page 936 bytes (no terminator in the length).
// Characters without a code page 936 form become "_", and so does every byte
// of invalid UTF-8. The text ends at its first zero byte. Never fails; the
// output grows as needed, so nothing is ever cut.
std::string StringToCp936(const std::string& utf8);

// Code page 936 bytes up to their terminating zero -> UTF-8.
// A null pointer or an empty input gives "". A byte sequence that is not valid
// code page 936 becomes U+FFFD, so the result is always valid UTF-8.
std::string Cp936ToString(const char* gbk);
// The same for a fixed field that may lack its terminator: reads at most
// maxlen bytes, stopping early at a zero byte.
std::string Cp936ToString(const char* gbk, size_t maxlen);

// Zero-fills field[0..size) and writes the code page 936 form of the text with
// its terminator into it. Returns the length in bytes without the terminator,
// or -1 when the text with its terminator does not fit: the field is then left
// all zero. Never writes beyond the field; never cuts a text.
[[nodiscard]] int WideToGbk(const std::string& utf8, char* field, size_t size);

template <size_t N>
[[nodiscard]] int WideToGbk(const std::string& utf8, char (&field)[N]) {
    return WideToGbk(utf8, field, N);
}

// The address-field form: a 16-byte field.
[[nodiscard]] inline int WideToGbk16(const std::string& utf8, char* field16) {
    return WideToGbk(utf8, field16, 16);
}

// Signed decimal text: "-" before negatives, no leading zeros, no grouping.
std::string Int64ToString(int64_t value);

// True when the texts differ in any character (exact, case-sensitive).
bool StringsDiffer(const std::string& a, const std::string& b);

// UTF-8 -> UTF-16LE bytes (two or four bytes per character, no terminator).
// Invalid UTF-8 bytes become U+FFFD.
std::string Utf8ToUtf16LE(const std::string& utf8);

// Length of a text in UTF-16 code units (what a wide string reports as its
// length); a character outside the BMP counts two.
size_t Utf16Length(const std::string& utf8);

// The longest head of a text that takes at most `units` UTF-16 code units,
// never splitting a character.
std::string Utf16Prefix(const std::string& utf8, size_t units);

// UTF-16LE bytes -> UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LEToUtf8(std::string_view bytes);

}  // namespace util
