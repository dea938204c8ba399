// Which way a received message goes: the sender and type rules of the main
// window's message handler, as a decision that the handler then carries out.
// The data it needs comes in through PeerDispatchEnv, so the rules are
// tested without windows.
#pragma once

#include <cstdint>
#include <functional>

#include "net/wire.h"

namespace chat {

// Message types are the engine's type bytes.
using MsgType = net::PacketType;
using net::TYPE_APPLYTOADDCONTACT;
using net::TYPE_APPLYTOATTENDCROWD;
using net::TYPE_AUDIOCHATREQUEST;
using net::TYPE_CONFERENCEAUDIONOTIFY;
using net::TYPE_CONFERENCEVIDEONOTIFY;
using net::TYPE_CONTACTADDEDNOTIFY;
using net::TYPE_CROWDATTENDEDNOTIFY;
using net::TYPE_CROWDTEXT;
using net::TYPE_FILETRANSFERREQUEST;
using net::TYPE_GIFTSNOTIFY;
using net::TYPE_MOBTEXT;
using net::TYPE_ONLINENOTIFY;
using net::TYPE_TEXT;
using net::TYPE_VIDEOCHATREQUEST;
inline constexpr MsgType TYPE_WRITTINGNOTIFY = net::TYPE_TYPINGNOTIFY;

enum class PeerAction {
    Drop,          // nothing is stored, shown or answered
    ShowTyping,    // the open window shows the typing notice
    ShowInWindow,  // the open window shows the text; history written
    StoreAndNotify,  // no window: history written, the main page notifies
    ContactAdded,    // a user who added me becomes my contact; notifier
    NotifyOnly,      // an application from a stranger: notifier only
    ReAddApplicant,  // an application from a contact: added back without a prompt
    FileOffer,          // a file offer (5)
    FileAccepted,       // the answer to my offer (6)
    TransferCancelled,  // a running transfer cancelled (7)
    RequestRefused,     // a file offer or conference invitation refused (8)
    ShowInCrowdWindow,  // a crowd text for the open crowd window; crowd history written
    StoreCrowdText,     // a crowd text while its window is closed: crowd history only
    HoldCrowdText,      // a crowd text while the crowd's member list is on its way: kept as it came
    CrowdApplication,  // an application to join a crowd of mine (33): notifier
    CrowdAccepted,     // a crowd says it took me (34): checked with the service first
    GiftsNotice,            // gifts from a contact or crowd member (36): stored, gifts box or notifier
    GiftsNoticeFromStranger,  // gifts from anybody else (36, the stranger packet, plain)
    AudioCallRequest,  // 35
    VideoCallRequest,  // 12
    CallAccepted,      // 20
    CallHungUp,        // 25
    AudioConferenceInvitation,  // 37
    VideoConferenceInvitation,  // 38
    ConferencePresence,         // 39
    ConferenceChange,           // 40
    ConferenceWords,            // 41
};
// The row tables are sized by it: a new action goes before it or becomes it.
inline constexpr PeerAction kLastPeerAction = PeerAction::ConferenceWords;

enum class KeyOf { None, Contact, CrowdMember };

struct PeerDispatchEnv {
    std::function<bool(int64_t)> isBlacklisted;
    std::function<bool(int64_t)> isContact;
    std::function<bool(int64_t)> isCrowdMember;
    // The contact screens the peer, or the contact's group is screened.
    std::function<bool(int64_t)> isScreened;
    std::function<bool(int64_t)> hasChatWindow;
    // The sender is a member of that crowd, and the crowd is one of mine
    // that I was neither removed from nor saw dismissed.
    std::function<bool(int64_t crowdId, int64_t memberId)> isMemberOfCrowd;
    std::function<bool(int64_t crowdId)> hasCrowdWindow;
    // One of my crowds whose member list (who may speak in it) has not come
    // from the service yet, or is being fetched again.
    std::function<bool(int64_t crowdId)> awaitsCrowdData;
    bool enableCrowd = true;
    bool enableConf = true;
    bool enableMob = false;
};

struct PeerDecision {
    PeerAction action = PeerAction::Drop;
    // Whose key deciphers the payload head; None: sent plain.
    KeyOf key = KeyOf::None;
};

// The chat types (2, 29, 47), the crowd text (15, with its crowd id), the
// contact and crowd application types (13, 14, 33, 34) and the file handshake
// (5 to 8), the gift notice (36) and the one-to-one call messages (35, 12,
// 20, 25) are handled here (crowd notices take their own road); the
// conference types (37 to 41) count only from contacts. A type that
// a stranger may not send is dropped from anyone who is
// neither a contact nor a crowd member.
PeerDecision DecidePeerMessage(uint8_t type, int64_t senderId, int64_t myUserId, const PeerDispatchEnv& env);
// The same with the record's crowd id: a crowd text (15) counts only from a
// member of the crowd it names, deciphered with that member's key; from a
// sender not listed while the list is on its way it is held, not dropped.
PeerDecision DecidePeerMessage(uint8_t type, int64_t senderId, int64_t crowdId, int64_t myUserId,
                               const PeerDispatchEnv& env);

}  // namespace chat
