// Sending what the user typed: the page's local message (the JSON of
// fnGetLocalMsg) becomes a text task to the conversation's peer, a row of
// mine, a pending entry, a history record and the temp-files entries of its
// pictures. The rules live here; every effect goes through SendPorts so the
// window gives the real ones and tests record them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chat/core/chat_mode.h"
#include "chat/core/chat_payload.h"
#include "model/globals.h"
#include "model/message_record.h"
#include "net/transfer_task.h"

namespace chat {

// The effects of a send, in the order SendLocalMessage uses them.
class SendPorts {
public:
    virtual ~SendPorts() = default;

    // The page: the text goes back to the input box; a system alert line.
    virtual void HandTextBack(const std::string& text) = 0;
    virtual void AppendAlert(const std::string& text) = 0;
    // The page: my row for the plain (padded) payload under the task's id.
    virtual void ShowMyRow(const std::vector<uint8_t>& plain, uint32_t msgId) = 0;
    // The page: my row of a text that went to the peer's mobile client
    // (the code page 936 text alone).
    virtual void ShowMyMobileRow(const std::vector<uint8_t>& text936, uint32_t msgId) = 0;
    // The main window: the text goes to the web service for the peer's
    // mobile client.
    virtual void PostMobileText(int64_t peerId, const std::string& text) = 0;

    // Copies or converts each picture into the temp folder, changing its
    // path; pictures that already lay there go on deleteList.
    virtual void PreparePictures(std::vector<LocalImage>& imgs, std::vector<std::string>& deleteList) = 0;
    // The size of a regular file; false when there is none.
    virtual bool FileSize(const std::string& path, int64_t* size) = 0;

    // The engine: addresses the task to the peer and starts it (dropped
    // when the peer has no usable addresses).
    virtual void StartSend(net::TransferTask& task, int64_t peerId) = 0;
    virtual void AddPending(int64_t peerId, const model::PendingMessage& pm) = 0;
    virtual void TouchRecent(int64_t peerId) = 0;
    virtual void AppendHistory(int64_t peerId, const model::MessageRecord& record) = 0;
    // Files that travelled with the message, for the history's clean-up.
    virtual void AppendTempFiles(const std::vector<std::string>& paths) = 0;
    // Removes a file when it is there.
    virtual void DeleteFile(const std::string& path) = 0;

    // Crowd windows. The engine: addresses the task to every member of the
    // crowd but me (onlyMember > 0: to that member alone) and starts it;
    // false when no member could be reached.
    virtual bool StartCrowdSend(net::TransferTask& task, int64_t crowdId, int64_t onlyMember) {
        (void)task, (void)crowdId, (void)onlyMember;
        return false;
    }
    virtual void AppendCrowdHistory(int64_t crowdId, const model::MessageRecord& record) { (void)crowdId, (void)record; }
    // My whisper line (escaped HTML) goes to the member's lines and is shown.
    virtual void ShowMyWhisper(int64_t crowdId, int64_t memberId, const std::string& lineHtml, int32_t emoticon) {
        (void)crowdId, (void)memberId, (void)lineHtml, (void)emoticon;
    }
};

struct SendConversation {
    int mode = CHAT_SINGLE;
    int64_t peerId = 0;
    int64_t myUserId = 0;
    // The peer takes mobile messages and last wrote from a mobile client.
    bool mobile = false;
    // A crowd window's crowd (0 elsewhere), and in whisper mode the member
    // selected in the page (0: none).
    int64_t crowdId = 0;
    bool whisper = false;
    int64_t whisperTo = 0;
};

enum class SendOutcome {
    Nothing,     // no pictures and no text, or only blanks
    TooLong,     // handed back to the box with an alert
    NotOneToOne, // crowd and conference texts take their own roads
    NotBuilt,    // the payload did not fit
    Sent,
    NoWhisperTarget,  // whisper mode with no other member selected: handed back
    NoReceiver,       // a crowd text shown and stored, but no member was reachable
};

// The alerts of the crowd road.
inline constexpr const char* kNoWhisperTargetText = "请先在成员列表中选择私聊的成员。";
inline constexpr const char* kNoCrowdReceiverText = "群里暂时没有可以送达的成员，这条消息没有发出。";

// The most characters (UTF-16 units) a text of this mode may have.
int MaxCharsOf(int mode);
// The most characters of a text to a mobile client, emoticon codes included.
constexpr int kMaxCharsMobile = 500;
// Emoticon pictures of the message as the mobile clients' codes ("%0;".."%5;"),
// in the order of the entries; other pictures do not travel on this road.
std::string MobileEmoticonCodes(const std::vector<LocalImage>& imgs);
// No character but white space (as the page's \s counts it).
bool IsBlankText(const std::string& utf8);
// The alert shown when a text is over its limit.
std::string TooLongText(size_t chars, int maxChars);

// The emoticon a whisper line ends with: the last emoticon among the
// pictures, else -1.
int32_t WhisperEmoticon(const std::vector<LocalImage>& imgs);

// The history record of my own crowd text: as a one-to-one record (type 2,
// so the history files keep their one type) with the crowd's id.
model::MessageRecord BuildSentCrowdHistoryRecord(const net::TransferTask& task, const std::vector<uint8_t>& plain,
                                                 int64_t myUserId, int64_t crowdId);

SendOutcome SendLocalMessage(const std::string& localMsgJson, const SendConversation& conv, SendPorts& ports);

}  // namespace chat
