// The chat payload of message types 2 and 15: a 16-byte head {text bytes,
// entry count, attached image files, whisper flag} (int32, little-endian),
// the text in code page 936, then one 12-byte entry {image id, emoticon or
// -1, position} per inline image. Built from the page's local message, read
// back (with every count checked against the bytes there are) for rows,
// previews and history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace chat {

inline constexpr size_t kChatHeadSize = 16;
inline constexpr size_t kImageEntrySize = 12;
inline constexpr size_t kMaxTextBytes = 9600;
inline constexpr size_t kPayloadMax = 9840;
inline constexpr size_t kMinPayload = 64;
inline constexpr int kMaxChars = 4800;
inline constexpr int kMaxCharsCrowd = 600;
inline constexpr int kMaxInlineImages = 10;
inline constexpr int kPreviewChars = 200;

// One image of the input box as the page lists it in "imgs".
struct LocalImage {
    int32_t id = 0;
    int32_t pos = 0;
    std::string img;
    std::string filepath;
};

// What fnGetLocalMsg returns: {"text", "imgs" (JSON text of an array), "img_cnt"}.
struct LocalMessage {
    std::string text;
    std::string imgs;
    int32_t imgCount = 0;
};

struct ImageEntry {
    int32_t id = 0;
    int32_t emoticon = -1;
    int32_t pos = 0;
    bool operator==(const ImageEntry&) const = default;
};

// A JSON text that does not parse, or is no object, leaves everything empty.
LocalMessage ParseLocalMessage(const std::string& json);

// The entries of "imgs" in order, at most kMaxInlineImages; anything that is
// not an array gives none.
std::vector<LocalImage> ParseLocalImages(const std::string& imgsJson);
// The "imgs" text of a list (after the paths were changed).
std::string LocalImagesToJson(const std::vector<LocalImage>& imgs);

// The emoticon number of an image path: the value of the three characters
// after the first "#" when the path holds "/#" after its first character
// ("res:/gif/#400" gives 400), else -1.
int32_t EmoticonOfPath(const std::string& filepath);

// The text cut to at most maxChars UTF-16 units (the unit the page counts
// in); a surrogate pair is never split.
std::string CutToChars(const std::string& utf8, size_t maxChars);
size_t CharCount(const std::string& utf8);

// The payload (not padded): head, code page 936 text, one entry per image.
// attachedFiles is head word 2 (images that travel as files of the task).
// The text must already be cut to its limit; at most kMaxInlineImages
// entries are written.
std::vector<uint8_t> BuildChatPayload(const std::string& textUtf8, const std::vector<LocalImage>& imgs,
                                      int32_t attachedFiles, int32_t whisper);

// A payload read back. Counts are taken as the head gives them only where
// the bytes are there: the text is at most kMaxTextBytes and never runs past
// the payload; entries are read only while whole entries fit behind the
// declared text; a negative count reads as none.
struct ParsedChatPayload {
    int32_t head[4] = {0, 0, 0, 0};
    std::string text;  // UTF-8
    std::vector<ImageEntry> entries;
};
ParsedChatPayload ParseChatPayload(const uint8_t* payload, size_t len);

// The notifier's preview of a type-2 payload: at most kPreviewChars
// characters of its text; "" when both head counts are 0 or less.
std::string ChatPreviewText(const uint8_t* payload, size_t len);

// A crowd row keeps the name its sayer had in the crowd when it came, so it
// still names them after they left: the last bytes of the record's payload
// field (kPayloadMax) hold the marker "NAME" and a 64-byte code page 936
// field with its terminator, unless the chat payload reaches into them.
inline constexpr size_t kKeptNameMarkerSize = 4;
inline constexpr size_t kKeptNameFieldSize = 64;
inline constexpr size_t kKeptNameOffset = kPayloadMax - kKeptNameMarkerSize - kKeptNameFieldSize;
static_assert(kKeptNameOffset == 9772);
// Clears the place of a record's payload (len bytes) and keeps the name
// there. False, with the payload untouched, when the chat payload its head
// declares reaches into the place or len is short of kPayloadMax; false,
// with the place clear, when the name is empty or does not fit.
bool KeepSayerName(uint8_t* payload, size_t len, const std::string& nameUtf8);
// The name a record's payload keeps, "" for none.
std::string KeptSayerName(const uint8_t* payload, size_t len);

// HTML-escapes a text for an element's content or an attribute value.
std::string EscapeHtml(const std::string& text);

}  // namespace chat
