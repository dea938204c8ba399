#include "chat/core/peer_dispatch.h"

#include "chat/core/call_state.h"
#include "chat/core/conference_state.h"
#include "chat/core/file_offer.h"

namespace chat {

namespace {

bool Call(const std::function<bool(int64_t)>& f, int64_t id) { return f && f(id); }

bool IsCrowdType(uint8_t t) { return (t >= 15 && t <= 19) || t == 46; }
bool IsConfType(uint8_t t) { return t >= 37 && t <= 41; }

// The types whose action follows from the type alone once the sender passed.
struct TypeAction {
    uint8_t type;
    PeerAction action;
};
constexpr TypeAction kTypeActions[] = {
    {kTypeFileOffer, PeerAction::FileOffer},
    {kTypeFileAccept, PeerAction::FileAccepted},
    {kTypeTransferCancel, PeerAction::TransferCancelled},
    {kTypeRequestCancel, PeerAction::RequestRefused},
    {TYPE_AUDIOCHATREQUEST, PeerAction::AudioCallRequest},
    {TYPE_VIDEOCHATREQUEST, PeerAction::VideoCallRequest},
    {TYPE_CALLACCEPTED, PeerAction::CallAccepted},
    {TYPE_CALLHANGUP, PeerAction::CallHungUp},
    {TYPE_CONFERENCEAUDIONOTIFY, PeerAction::AudioConferenceInvitation},
    {TYPE_CONFERENCEVIDEONOTIFY, PeerAction::VideoConferenceInvitation},
    {TYPE_CONFERENCEPRESENCE, PeerAction::ConferencePresence},
    {TYPE_CONFERENCECHANGE, PeerAction::ConferenceChange},
    {TYPE_CONFERENCEWORDS, PeerAction::ConferenceWords},
};

// Drop for a type without a row of its own.
PeerAction ActionOfType(uint8_t t) {
    for (const TypeAction& row : kTypeActions)
        if (row.type == t) return row.action;
    return PeerAction::Drop;
}

}  // namespace

PeerDecision DecidePeerMessage(uint8_t type, int64_t senderId, int64_t myUserId, const PeerDispatchEnv& env) {
    return DecidePeerMessage(type, senderId, 0, myUserId, env);
}

PeerDecision DecidePeerMessage(uint8_t type, int64_t senderId, int64_t crowdId, int64_t myUserId,
                               const PeerDispatchEnv& env) {
    PeerDecision d;
    if (Call(env.isBlacklisted, senderId)) return d;
    if (!env.enableCrowd && IsCrowdType(type)) return d;
    if (!env.enableConf && IsConfType(type)) return d;
    // A message that claims to come from this user is nobody's conversation.
    if (senderId <= 0 || senderId == myUserId) return d;
    // Sent plain by the stranger road, from whoever the sender is; what they
    // claim is checked where they are handled.
    if (type == TYPE_APPLYTOATTENDCROWD) {
        d.action = PeerAction::CrowdApplication;
        return d;
    }
    if (type == TYPE_CROWDATTENDEDNOTIFY) {
        d.action = PeerAction::CrowdAccepted;
        return d;
    }
    const bool contact = Call(env.isContact, senderId);
    const bool member = !contact && Call(env.isCrowdMember, senderId);
    if (IsConfType(type)) {
        // Conferences are held between contacts: their addresses and keys
        // come from the contact records. The screen is the one-to-one
        // conversation's: a conference with a screened contact still shows
        // its invitation, presence, departure and words.
        if (!contact) return d;
        d.key = KeyOf::Contact;
        d.action = ActionOfType(type);
        return d;
    }
    // Sent plain by the stranger road; a known sender's "added you" is stale.
    if (type == TYPE_CONTACTADDEDNOTIFY) {
        d.action = contact || member ? PeerAction::Drop : PeerAction::ContactAdded;
        return d;
    }
    if (type == TYPE_APPLYTOADDCONTACT) {
        d.action = contact || member ? PeerAction::ReAddApplicant : PeerAction::NotifyOnly;
        return d;
    }
    if (type == TYPE_CROWDTEXT) {
        // Membership of some crowd is not enough: a member of one crowd must
        // not be able to speak in another one, nor anybody in a crowd I left.
        if (crowdId <= 0) return d;
        if (!env.isMemberOfCrowd || !env.isMemberOfCrowd(crowdId, senderId)) {
            // The list comes with the crowd's data, fetched once the window opens
            // or when such a text asks for it: the text waits, undeciphered.
            if (env.awaitsCrowdData && env.awaitsCrowdData(crowdId)) d.action = PeerAction::HoldCrowdText;
            return d;
        }
        d.key = KeyOf::CrowdMember;
        d.action = env.hasCrowdWindow && env.hasCrowdWindow(crowdId) ? PeerAction::ShowInCrowdWindow
                                                                     : PeerAction::StoreCrowdText;
        return d;
    }
    if (type == TYPE_GIFTSNOTIFY) {
        // Anybody may send gifts; only a known sender's notice is enciphered.
        if (!contact && !member) {
            d.action = PeerAction::GiftsNoticeFromStranger;
            return d;
        }
        if (Call(env.isScreened, senderId)) return d;
        d.key = contact ? KeyOf::Contact : KeyOf::CrowdMember;
        d.action = PeerAction::GiftsNotice;
        return d;
    }
    const PeerAction typed = ActionOfType(type);
    if (type != TYPE_TEXT && type != TYPE_WRITTINGNOTIFY && type != TYPE_MOBTEXT && typed == PeerAction::Drop)
        return d;

    if (!contact && !member) return d;
    if (Call(env.isScreened, senderId)) return d;
    if (type == TYPE_MOBTEXT && env.enableMob)
        d.key = KeyOf::None;
    else
        d.key = contact ? KeyOf::Contact : KeyOf::CrowdMember;

    if (typed != PeerAction::Drop) {
        d.action = typed;
        return d;
    }
    const bool window = Call(env.hasChatWindow, senderId);
    if (type == TYPE_WRITTINGNOTIFY) {
        d.action = window ? PeerAction::ShowTyping : PeerAction::Drop;
        return d;
    }
    d.action = window ? PeerAction::ShowInWindow : PeerAction::StoreAndNotify;
    return d;
}

}  // namespace chat
