#pragma once
// The gift notice (type 36): what a sender tells the receiver after the web
// service has taken the gifts. A contact gets the 184-byte record below; a
// user without a link gets the text "<count>#<gifts>" in the stranger
// packet. Both come from a peer, so reading them never trusts the count or
// the length. Display-free.

#include <cstddef>
#include <cstdint>
#include <string>

namespace chat {

// The notifier sentence after the gift count.
extern const char kGiftSentence[];

// The 184-byte payload of type 36, little-endian: the gifts text in code
// page 936, zero-filled, then the gift count.
struct GiftNotice {
    static constexpr size_t kTextOffset = 0;
    static constexpr size_t kTextSize = 180;
    static constexpr size_t kCountOffset = kTextOffset + kTextSize;
    static constexpr size_t kSize = kCountOffset + 4;

    std::string text;  // UTF-8
    int32_t count = 0;

    // All 184 bytes; a text too long for its field is cut at a character
    // boundary and keeps its terminator.
    void Write(uint8_t* out) const;
    // Reads the text up to its first zero (at most 180 bytes) and the count.
    static GiftNotice Read(const uint8_t* in);
};
static_assert(GiftNotice::kCountOffset == 180);
static_assert(GiftNotice::kSize == 184);

// "<count>#<text>".
std::string FormatCountText(int32_t count, const std::string& text);

// The record a count text stands for. The count is the decimal number before
// the first "#" (blanks before it allowed), from 0 to INT32_MAX; the text is
// what follows, cut at a character boundary so that its code page 936 form
// fits the 180-byte field with its terminator. A text without "#", with "#"
// first, or whose count is no such number gives count 0 and an empty text.
GiftNotice ParseCountText(const std::string& text);

// The notifier sentence of a count text: the count, "件新礼物已放入" and
// "礼物盒" in double quotes; empty when ParseCountText finds no count.
std::string FormatGiftNotice(const std::string& text);

}  // namespace chat
