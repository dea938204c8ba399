/*
 * Moves a gift count and text between a struct, its fixed binary record and the "count#text" form.
 * FormatCountText and ParseCountText are the two ends of the text form, split at the first "#",
 * while Write and Read do the same for the record. FormatGiftNotice turns a count text straight
 * into the sentence shown to the user.
 */
#include "chat/core/gift_notice.h"

#include <cctype>
#include <climits>

#include "net/stranger_msg.h"
#include "net/wire.h"
#include "util/text.h"

namespace chat {

const char kGiftSentence[] = "件新礼物已放入\"礼物盒\"";

namespace {

// The longest head of the UTF-8 text whose code page 936 form has at most
// `bytes` bytes; never splits a character.
std::string CutToCp936(const std::string& utf8, size_t bytes) {
    // Drops one character per round from the end. With a limit of 179, 90 double-byte characters
    // (180 bytes) lose one and end at 178.
    std::string s = utf8;
    while (!s.empty() && util::StringToCp936(s).size() > bytes) {
        // Steps back over continuation bytes (10xxxxxx) to the lead byte, so the resize removes
        // the whole character.
        size_t end = s.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
        s.resize(end);
    }
    return s;
}

// A decimal count from 0 to INT32_MAX, blanks before it allowed; -1 otherwise.
int64_t ReadCount(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    if (i == s.size()) return -1;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
        v = v * 10 + (s[i] - '0');
        // Checked after each digit, so v is at most INT32_MAX before the next multiplication and
        // cannot overflow 64 bits.
        if (v > INT32_MAX) return -1;
    }
    return v;
}

}  // namespace

void GiftNotice::Write(uint8_t* out) const {
    net::PutTextCut(out, kTextOffset, kTextSize, text);
    net::PutU32(out, kCountOffset, static_cast<uint32_t>(count));
}

GiftNotice GiftNotice::Read(const uint8_t* in) {
    GiftNotice n;
    n.text = util::Cp936ToString(reinterpret_cast<const char*>(in + kTextOffset), kTextSize);
    n.count = net::GetI32(in, kCountOffset);
    return n;
}

std::string FormatCountText(int32_t count, const std::string& text) { return std::to_string(count) + "#" + text; }

GiftNotice ParseCountText(const std::string& text) {
    GiftNotice n;
    const size_t hash = text.find('#');
    if (hash == std::string::npos || hash == 0) return n;
    const int64_t count = ReadCount(text.substr(0, hash));
    if (count < 0) return n;
    n.count = static_cast<int32_t>(count);
    n.text = CutToCp936(text.substr(hash + 1), GiftNotice::kTextSize - 1);
    return n;
}

std::string FormatGiftNotice(const std::string& text) {
    const size_t hash = text.find('#');
    // ParseCountText gives count 0 for a bad text as well as for "0#...", so the count is tested
    // here first; a real 0 still gets its sentence.
    if (hash == std::string::npos || hash == 0 || ReadCount(text.substr(0, hash)) < 0) return {};
    return std::to_string(ParseCountText(text).count) + kGiftSentence;
}

}  // namespace chat
