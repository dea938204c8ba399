// Messages to users without a link (contact and crowd applications, crowd
// acceptance and gift notices): a private link detection towards the one
// user, then the message as an ordinary reliable message with my portrait.
// When the user is offline, or no link is found, the message takes the
// offline road, so that the web service keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/heartbeat.h"
#include "net/transfer_task.h"

namespace net {

// The request of one message (built by the page bridge).
struct StrangerRequest {
    uint8_t type = 0;
    int64_t subjectId = 0;  // the crowd of types 33 and 34
    std::string crowdName;
    std::string crowdPortrait;
    std::string thirdText;  // carried by the offline road only
    std::string text;
    int64_t targetId = 0;
    int32_t targetOnline = 0;
    uint32_t targetKey[4] = {0, 0, 0, 0};
    // The target as its PS, HS, MS and RS servers see it, then those servers.
    AddrPort addrs[8];
};

// The 392-byte payload of the message.
struct StrangerMsgPacket {
    static constexpr size_t kSubjectOffset = 0;
    static constexpr size_t kTextOffset = kSubjectOffset + 8;
    static constexpr size_t kTextSize = 256;
    static constexpr size_t kNicknameOffset = kTextOffset + kTextSize;
    static constexpr size_t kNicknameSize = 16;
    static constexpr size_t kCrowdNameOffset = kNicknameOffset + kNicknameSize;
    static constexpr size_t kCrowdNameSize = 16;
    static constexpr size_t kCrowdPortraitOffset = kCrowdNameOffset + kCrowdNameSize;
    static constexpr size_t kCrowdPortraitSize = 5;
    static constexpr size_t kKeyBlockOffset = kCrowdPortraitOffset + kCrowdPortraitSize;
    static constexpr size_t kKeyCrcOffset = kKeyBlockOffset + kKeyBlockSize + 3;  // 3 pad
    static constexpr size_t kOnlineSecondsOffset = kKeyCrcOffset + 8;
    static constexpr size_t kPaidOffset = kOnlineSecondsOffset + 8;
    static constexpr size_t kSize = kPaidOffset + 4 + 4;  // 4 pad

    int64_t subjectId = 0;
    std::string text, nickname, crowdName, crowdPortrait;
    KeyBlock keyBlock{};
    uint64_t keyCrc = 0;
    int64_t onlineSeconds = 0;
    uint32_t paid = 0;

    // All 392 bytes. Texts longer than their field are cut at a character
    // boundary.
    void Write(uint8_t* out) const;
    static std::optional<StrangerMsgPacket> Read(const uint8_t* in, size_t len);
};
static_assert(StrangerMsgPacket::kNicknameOffset == 264);
static_assert(StrangerMsgPacket::kCrowdNameOffset == 280);
static_assert(StrangerMsgPacket::kCrowdPortraitOffset == 296);
static_assert(StrangerMsgPacket::kKeyBlockOffset == 301);
static_assert(StrangerMsgPacket::kKeyCrcOffset == 368);
static_assert(StrangerMsgPacket::kOnlineSecondsOffset == 376);
static_assert(StrangerMsgPacket::kPaidOffset == 384);
static_assert(StrangerMsgPacket::kSize == 392);

// Writes the text into a field of `size` bytes (terminator included) in code
// page 936, cut at a character boundary when it is too long.
void PutTextCut(uint8_t* p, size_t off, size_t size, const std::string& utf8);

struct StrangerHooks {
    // The offline road: the main window has the page store the message on
    // the web service. Default: WM_STRANGEROFFLINEMSG with the request.
    std::function<void(const StrangerRequest&)> sendOffline;
    // Sends the portrait task's file; none: SendPortraitFile.
    FileSendRunner sendFiles;
    // Session values of the main window's side.
    std::function<int64_t()> onlineSeconds;
    std::function<int64_t()> paidMemberValidTime;
};

enum class StrangerOutcome { Offline, NoLink, Refused, Sent };

class EngineRuntime;

// The whole road of one message, through `rt`; runs on its own thread in the
// program.
StrangerOutcome SendMsgToStranger(EngineRuntime& rt, StrangerRequest req);
void ThreadSendMsgToStranger(EngineRuntime& rt, StrangerRequest req);

}  // namespace net
