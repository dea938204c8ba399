/*
 * Turns the page's local message into the binary chat payload and reads payloads back.
 * ParseLocalMessage and ParseLocalImages take the page's JSON apart and BuildChatPayload packs the
 * text and images; ParseChatPayload goes the other way, limiting each count to the bytes present,
 * and ChatPreviewText builds on it. KeepSayerName and KeptSayerName use the tail of a full-size
 * payload buffer, and both ask KeptNamePlaceFree first, so writer and reader agree on when a name
 * can be there.
 */
#include "chat/core/chat_payload.h"

#include <algorithm>
#include <cstring>

#include <json/json.h>

#include "util/json.h"
#include "util/gbk_cut.h"
#include "util/text.h"

namespace chat {

namespace {

// Put together byte by byte in unsigned arithmetic, so neither the host's byte order nor the
// pointer's alignment matters.
int32_t ReadI32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void WriteI32(std::vector<uint8_t>& out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

}  // namespace

LocalMessage ParseLocalMessage(const std::string& json) {
    LocalMessage m;
    Json::Value v;
    if (!util::ParseJson(json, v) || !v.isObject()) return m;
    m.text = util::JsonToString(v["text"]);
    m.imgs = util::JsonToString(v["imgs"]);
    m.imgCount = util::JsonToInt(v["img_cnt"]);
    return m;
}

std::vector<LocalImage> ParseLocalImages(const std::string& imgsJson) {
    std::vector<LocalImage> out;
    Json::Value v;
    if (!util::ParseJson(imgsJson, v) || !v.isArray()) return out;
    for (const Json::Value& e : v) {
        // Counts the entries taken, so an element that is no object uses up no place.
        if (out.size() >= static_cast<size_t>(kMaxInlineImages)) break;
        if (!e.isObject()) continue;
        LocalImage img;
        img.id = util::JsonToInt(e["id"]);
        img.pos = util::JsonToInt(e["pos"]);
        img.img = util::JsonToString(e["img"]);
        img.filepath = util::JsonToString(e["filepath"]);
        out.push_back(std::move(img));
    }
    return out;
}

std::string LocalImagesToJson(const std::vector<LocalImage>& imgs) {
    Json::Value a(Json::arrayValue);
    for (const LocalImage& i : imgs) {
        Json::Value e;
        e["id"] = i.id;
        e["pos"] = i.pos;
        e["img"] = i.img;
        e["filepath"] = i.filepath;
        a.append(e);
    }
    return util::JsonToCompactText(a);
}

int32_t EmoticonOfPath(const std::string& filepath) {
    const size_t slash = filepath.find("/#", 1);
    if (slash == std::string::npos) return -1;
    const size_t hash = filepath.find('#');
    // For "/#25.gif" this is "25." and the loop stops at the dot, giving 25. With no digit behind
    // the '#' the result is 0, not -1.
    const std::string digits = filepath.substr(hash + 1, 3);
    int32_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
    }
    return v;
}

size_t CharCount(const std::string& utf8) { return util::Utf16Length(utf8); }

std::string CutToChars(const std::string& utf8, size_t maxChars) {
    std::string w = util::Utf8ToUtf16LE(utf8);
    if (w.size() / 2 <= maxChars) return utf8;
    size_t units = maxChars;
    // A high surrogate as the last kept unit would lose its pair.
    if (units > 0) {
        const uint16_t last = static_cast<uint16_t>(static_cast<uint8_t>(w[2 * units - 2]) |
                                                    static_cast<uint8_t>(w[2 * units - 1]) << 8);
        // With maxChars 3 and "ab" followed by one emoji (4 units), unit 3 is a high surrogate, so
        // only "ab" is kept.
        if (last >= 0xD800 && last <= 0xDBFF) --units;
    }
    return util::Utf16LEToUtf8(std::string_view(w).substr(0, 2 * units));
}

std::vector<uint8_t> BuildChatPayload(const std::string& textUtf8, const std::vector<LocalImage>& imgs,
                                      int32_t attachedFiles, int32_t whisper) {
    std::string gbk = util::StringToCp936(textUtf8);
    // The limit counts code page bytes, so it applies after the conversion; head word 0 is then
    // taken from the cut text and matches the bytes that follow.
    gbk.resize(util::GbkCutLength(gbk, kMaxTextBytes));
    const size_t n = std::min(imgs.size(), static_cast<size_t>(kMaxInlineImages));
    std::vector<uint8_t> out;
    out.reserve(kChatHeadSize + gbk.size() + n * kImageEntrySize);
    WriteI32(out, static_cast<int32_t>(gbk.size()));
    WriteI32(out, static_cast<int32_t>(n));
    WriteI32(out, attachedFiles);
    WriteI32(out, whisper);
    out.insert(out.end(), gbk.begin(), gbk.end());
    for (size_t i = 0; i < n; ++i) {
        WriteI32(out, imgs[i].id);
        // Only the number is sent, not the path; a picture that is no emoticon carries -1.
        WriteI32(out, EmoticonOfPath(imgs[i].filepath));
        WriteI32(out, imgs[i].pos);
    }
    return out;
}

ParsedChatPayload ParseChatPayload(const uint8_t* payload, size_t len) {
    ParsedChatPayload r;
    if (!payload || len < kChatHeadSize) return r;
    for (int i = 0; i < 4; ++i) r.head[i] = ReadI32(payload + 4 * i);
    const size_t room = len - kChatHeadSize;
    const size_t declared = r.head[0] > 0 ? static_cast<size_t>(r.head[0]) : 0;
    const size_t textLen = std::min({declared, kMaxTextBytes, room});
    r.text = util::Cp936ToString(reinterpret_cast<const char*>(payload + kChatHeadSize), textLen);
    // Entries start behind the declared text, not the shortened one. If the declared length
    // exceeds the limit or the payload, their start is unknown and none are read.
    if (r.head[1] > 0 && declared <= std::min(kMaxTextBytes, room)) {
        // With len 100 and 50 text bytes declared, room is 84 and (84 - 50) / 12 = 2 entries fit,
        // even if the head claims 5.
        const size_t fit = (room - declared) / kImageEntrySize;
        const size_t count = std::min({static_cast<size_t>(r.head[1]), fit, static_cast<size_t>(kMaxInlineImages)});
        const uint8_t* e = payload + kChatHeadSize + declared;
        for (size_t i = 0; i < count; ++i, e += kImageEntrySize)
            r.entries.push_back({ReadI32(e), ReadI32(e + 4), ReadI32(e + 8)});
    }
    return r;
}

namespace {

constexpr char kKeptNameMarker[kKeptNameMarkerSize] = {'N', 'A', 'M', 'E'};

// Whether the chat payload the head declares leaves the kept name's place free.
bool KeptNamePlaceFree(const uint8_t* payload, size_t len) {
    if (len < kPayloadMax) return false;
    const int64_t text = std::max<int64_t>(0, ReadI32(payload));
    const int64_t entries = std::max<int64_t>(0, ReadI32(payload + 4));
    // Summed in 64 bits, so a huge entry count times 12 cannot overflow. The largest payload
    // BuildChatPayload's limits allow ends at 16 + 9600 + 10 * 12 = 9736, short of 9772.
    return static_cast<int64_t>(kChatHeadSize) + text + entries * static_cast<int64_t>(kImageEntrySize) <=
           static_cast<int64_t>(kKeptNameOffset);
}

}  // namespace

bool KeepSayerName(uint8_t* payload, size_t len, const std::string& nameUtf8) {
    if (!KeptNamePlaceFree(payload, len)) return false;
    uint8_t* place = payload + kKeptNameOffset;
    // Cleared before the name is converted, so an earlier name does not outlive a failed call. The
    // marker goes in only after the conversion succeeded; without it KeptSayerName reports no
    // name.
    std::memset(place, 0, kKeptNameMarkerSize + kKeptNameFieldSize);
    char field[kKeptNameFieldSize];
    if (nameUtf8.empty() || util::WideToGbk(nameUtf8, field) < 0) return false;
    std::memcpy(place, kKeptNameMarker, kKeptNameMarkerSize);
    std::memcpy(place + kKeptNameMarkerSize, field, kKeptNameFieldSize);
    return true;
}

std::string KeptSayerName(const uint8_t* payload, size_t len) {
    if (!KeptNamePlaceFree(payload, len)) return {};
    const uint8_t* place = payload + kKeptNameOffset;
    if (std::memcmp(place, kKeptNameMarker, kKeptNameMarkerSize) != 0) return {};
    return util::Cp936ToString(reinterpret_cast<const char*>(place + kKeptNameMarkerSize), kKeptNameFieldSize);
}

std::string ChatPreviewText(const uint8_t* payload, size_t len) {
    if (!payload || len < kChatHeadSize) return {};
    const ParsedChatPayload p = ParseChatPayload(payload, len);
    if (p.head[0] <= 0 && p.head[1] <= 0) return {};
    return CutToChars(p.text, kPreviewChars);
}

std::string EscapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // A single pass over the input, so the '&' of an entity just written is not escaped again. The
    // bytes of multi-byte UTF-8 characters match none of the cases and pass unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace chat
