// The main page's new-message notifier: the nine texts of one entry built
// from a received message, the preview of a chat text, and the rate limit
// of the message sound.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/message_record.h"

namespace chat {

// What an offline message of the login reply tells about its sender.
struct OfflineNotice {
    int64_t senderId = 0;
    std::string nickname;
    int64_t crowdId = 0;
    std::string crowdName;
    std::string message;
};

struct NotifierEnv {
    bool enableMob = false;
    bool senderIsContact = false;
    std::string contactName;      // the sender contact's nickname, else its id
    // A sender who is no contact but a crowd member: the name the crowd
    // knows it by, for a notifier that would name nobody.
    std::string memberName;
    std::string senderPortrait;   // the portrait file to show for the sender
    std::function<std::string(int64_t)> portraitOf;  // for a crowd
    std::function<bool(int64_t)> isKnownCrowd;
    std::function<std::string(int64_t)> crowdNameOrNumber;
    int64_t now = 0;
    // Set for an offline message: names and texts come from it.
    std::optional<OfflineNotice> offline;
};

// Only for types 2, 5, 12, 13, 14, 33, 34, 35, 36, 37, 38, 47 and 255; for
// 33 and 34 only for a crowd this user knows. The texts, in page order:
// conference_id, crowd_id, crowd_name, contact_id, nickname, portrait_file,
// msg_type, tip, start_time.
std::optional<std::vector<std::string>> BuildNotifierArgs(const model::MessageRecord& record, const NotifierEnv& env);

// Whether the record's type gets a notifier at all (the sound plays then).
bool IsNotifiedType(uint8_t type);

// The preview of a type-2 record whose flag word is 0: its text, at most 200
// characters; "" otherwise.
std::string GetMessagePreviewText(const model::MessageRecord& record);

// Within a burst of messages less than 6 seconds apart only the first one
// is heard: every call with the option on restarts the window.
class MsgSoundLimiter {
public:
    bool ShouldPlay(bool optionOn, int64_t now);
    int64_t LastCall() const { return m_n64Last; }

private:
    int64_t m_n64Last = 0;
};

}  // namespace chat
