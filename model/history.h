// History files: one file per peer of fixed 9,904-byte records, each the
// MessageRecord image with its bytes reversed and the first 64 disk bytes
// XXTEA-enciphered under the user's history key. No header, oldest first.
// UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/message_record.h"

namespace model {

constexpr uint8_t TYPE_TEXT = 2;
constexpr uint8_t TYPE_MOBTEXT = 47;

constexpr int kHistoryPageRecords = 10;

// The history key: its text ("[" + the login reply's text + "]") and its four
// XXTEA words (g_strHistoryKey, g_nHistoryKey).
struct HistoryKey {
    std::string text;
    uint32_t words[4] = {0, 0, 0, 0};
};

// The key check of a key text: CRC-32 over the first n bytes of its UTF-16LE
// form, n its length in characters; high 32 bits zero.
int64_t HistoryKeyCheck(const std::string& keyText);
bool IsRecordOfKey(const MessageRecord& record, const std::string& keyText);

// One record in its disk form (out: MessageRecord::kSize bytes), and back.
void EncodeHistoryRecord(const MessageRecord& record, const uint32_t key[4], uint8_t* out);
bool DecodeHistoryRecord(const uint8_t* in, size_t len, const uint32_t key[4], MessageRecord& record);

// Where the image files of inline images lie: sent ones in the data folder's
// temp folder, received ones in the user's received folder.
struct InlineImageFolders {
    std::string sent;
    std::string received;
};

class HistoryFiles {
public:
    // folder: the user's history folder (<data>/<uid>/history).
    HistoryFiles(std::string folder, HistoryKey key);

    std::string PathOf(int64_t peerId) const;

    // Appends one record of type 2 or 47 (others are ignored, returning
    // false). A torn record left at the end by an interrupted append is cut
    // off first so every record stays aligned. The file is private (0600).
    bool AppendHistory(int64_t peerId, const MessageRecord& record);

    // Pages of 10 whole records (a torn tail is not counted).
    int GetHistoryPageCount(int64_t peerId) const;

    // all: every record; else recent: the conversation around lastChatTime
    // (records newer, or less than an hour older), writing notVeryFresh when
    // given; else page `page` (1-based, 0 or less means 1). Records that fail
    // the key check are skipped, never deleted. False when the file is
    // missing, empty, unreadable or the page is past the end.
    bool ReadHistory(int64_t peerId, int page, std::vector<MessageRecord>& records, bool recent, bool all,
                     int* notVeryFresh, int64_t lastChatTime) const;

    // Deletes the peer's inline-image files and its history file.
    void ClearHistory(int64_t peerId, int64_t myUserID, bool enableMob, const InlineImageFolders& folders) const;

private:
    std::string m_folder;
    HistoryKey m_key;
};

// Deletes the image files that a record's image entries name (marker -1).
// Entries that would lie beyond the payload field are not read.
void DeleteHistoryImages(const MessageRecord& record, int64_t myUserID, const InlineImageFolders& folders);

}  // namespace model
