// What the main window received for a conversation, handed to the chat
// window it found open for it: the rows, lines and bars that show it. The
// main window keeps the history files, the notifier and the attention signs
// (the window's flash, the new-message sound). UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "model/crowd_notice.h"
#include "model/message_record.h"

namespace chat {

class CPalvoChat;

// Received texts as rows. `mob`: the peer wrote from a phone. A crowd's
// whisper is a row too but leaves the cover prompt alone.
void ShowReceivedText(CPalvoChat& w, const model::MessageRecord& r, bool mob);
void ShowReceivedCrowdText(CPalvoChat& w, const model::MessageRecord& r, bool whisper);
void ShowPeerTyping(CPalvoChat& w);

// The peer's call messages. True where the window wants attention: the
// request got its wait bar (not over a file transfer's), the acceptance
// started the call.
bool ShowCallRequest(CPalvoChat& w, bool audio);
bool ShowCallAccepted(CPalvoChat& w, bool peerAudio);
void ShowCallHungUp(CPalvoChat& w);

// The peer went offline: the page says so, and its request or call ends.
void ShowPeerOffline(CPalvoChat& w);
// The one-to-one peer's name, status text and status (nothing in other windows).
void ShowPeerState(CPalvoChat& w, const std::string& name, const std::string& statusInfo, int status);
// A fetched profile of the peer: the page's profile area follows it.
void ShowPeerProfile(CPalvoChat& w);
// A new picture of the peer, or of a crowd member, or of the crowd itself;
// `file` is a copy the page may keep.
void ShowPeerPortrait(CPalvoChat& w, const std::string& file);
void ShowMemberPortrait(CPalvoChat& w, int64_t memberId, const std::string& file);
void ShowCrowdPortrait(CPalvoChat& w, const std::string& file);

// An alert line of the conversation (a crowd text that reached nobody).
void ShowAlertLine(CPalvoChat& w, const std::string& text);
// The crowd's data from the service is stored: members and description.
void ShowCrowdData(CPalvoChat& w);
// A member's notice changed the crowd: the member list, one member or the
// notice's unread mark follow.
void ShowCrowdNotice(CPalvoChat& w, const model::CrowdNoticeOutcome& out);

}  // namespace chat
