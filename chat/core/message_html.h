// The HTML of one message row as the chat page shows it (the row templates
// the page's style sheet and script rely on), built from a chat payload or
// a plain text. Every text from the payload and every name is HTML-escaped
// before it goes into the row: a peer's text is shown, never run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "model/contact_record.h"

namespace chat {

inline constexpr int kImgWidthClassic = 370;
inline constexpr int kImgWidthMobile = 310;
inline constexpr int kImgPlaceholder = 479;

struct MessageHtmlEnv {
    int64_t myUserId = 0;
    bool crowdMode = false;
    bool classicLayout = true;
    int32_t fontColor = 0;
    int32_t fontColorPeer = 0;
    int32_t fontSize = 0;
    int32_t fontBold = 0;
    // The sayer's name and portrait for a message of the peer and for mine.
    std::string peerName;
    std::string selfName;
    std::string peerPortrait;
    std::string selfPortrait;
    // The file of an inline image by id ("" when there is none): mine lie in
    // the temp folder, the peer's in the received folder.
    std::function<std::string(int32_t id, bool peer)> findImage;
    // Width and height of an image file; false when it cannot be read.
    std::function<bool(const std::string& path, int* w, int* h)> imageSize;
};

struct MessageHtml {
    bool show = false;       // false: nothing to show
    bool peerSaid = false;
    bool whisper = false;    // a peer's whisper in a crowd: shown beside, not as a row
    bool hasImg = false;     // head word 2 above 0
    int32_t lastEmoticon = -1;
    std::string plainText;   // the text alone (UTF-8, not escaped)
    std::string text;        // the escaped text with its inline images
    std::string row;
    std::string timeText;
    std::string idText;
};

// plain or mob: the payload is code page 936 text (len bytes at most),
// otherwise a chat payload.
MessageHtml BuildMessageHtmlParts(int64_t time, const uint8_t* payload, size_t len, uint32_t msgId,
                                  int64_t senderId, bool plain, bool mob, const MessageHtmlEnv& env);

// The name a crowd row gives its sayer: as the crowd knows the member, else
// the name the row kept from when it came (a member who left), else as the
// contact list knows them (rows shown before the member list arrived), else
// the id.
std::string CrowdSayerName(const model::ContactRecord& member, const model::ContactRecord& contact, int64_t senderId,
                           const std::string& keptName = {});
// The name a crowd row keeps for its sayer when it comes: as the crowd knows
// the member, else as the contact list does; "" when neither knows one.
std::string CrowdNameToKeep(const model::ContactRecord& member, const model::ContactRecord& contact);

// The text of a system line's time: local "YYYY/MM/DD hh:mm:ss ".
std::string SysMsgTimeText();

}  // namespace chat
