/*
 * Turns what arrived for a conversation into calls on the parts of its chat window. Rows and
 * notices go to Conversation(), which is used unchecked, while the call, one-to-one and crowd
 * parts come as pointers that may be null; the event is then dropped for that part without an
 * error. Apart from the online status set in ShowPeerOffline, nothing is stored here and state
 * changes are left to the parts.
 */
#include "chat/received_rows.h"

#include "chat/core/call_state.h"
#include "chat/palvo_chat.h"
#include "model/contact_record.h"

namespace chat {

void ShowReceivedText(CPalvoChat& w, const model::MessageRecord& r, bool mob) {
    w.Conversation().BuildMessageHtml(0, r.m_n64Time, r.m_abyPayload.data(), r.m_nMsgID, r.m_n64SenderID, 0,
                                      mob ? 1 : 0);
    w.Conversation().BreakCoverPromptNewMsg();
}

void ShowReceivedCrowdText(CPalvoChat& w, const model::MessageRecord& r, bool whisper) {
    w.Conversation().BuildMessageHtml(0, r.m_n64Time, r.m_abyPayload.data(), r.m_nMsgID, r.m_n64SenderID, 0, 0);
    if (!whisper) w.Conversation().BreakCoverPromptNewMsg();
}

void ShowPeerTyping(CPalvoChat& w) { w.Conversation().ShowTypingNotice(); }

bool ShowCallRequest(CPalvoChat& w, bool audio) {
    CallPart* call = w.CallState();
    // The order of the tests matters: with no call part or during a file transfer OnPeerCalls is
    // not run at all, so no request starts. The cover prompt is still broken below, whatever the
    // outcome.
    const bool shown = call && !w.IsFileTranMode() && call->OnPeerCalls(kCallRequestSeconds, audio);
    w.Conversation().BreakCoverPromptNewMsg();
    return shown;
}

bool ShowCallAccepted(CPalvoChat& w, bool peerAudio) {
    CallPart* call = w.CallState();
    return call && call->OnAVCallAccepted(peerAudio);
}

void ShowCallHungUp(CPalvoChat& w) {
    if (CallPart* call = w.CallState()) call->OnPeerHangUp();
}

void ShowPeerOffline(CPalvoChat& w) {
    if (OneToOnePart* single = w.Single()) single->m_nPeerOnlineStatus = model::OFFLINE;
    if (w.m_bDocComplete) w.CallScriptFunction("fnUpdateDeadChatDialogWithOfflineStatus", {});
    // A call with it cannot go on: nothing ends it from the other side.
    if (CallPart* call = w.CallState()) call->OnPeerGone();
}

void ShowPeerState(CPalvoChat& w, const std::string& name, const std::string& statusInfo, int status) {
    if (OneToOnePart* single = w.Single()) single->UpdateInstantCoreData(name, statusInfo, status);
}

void ShowPeerProfile(CPalvoChat& w) { w.Conversation().UpdateProfileShowing(); }

void ShowPeerPortrait(CPalvoChat& w, const std::string& file) {
    if (OneToOnePart* single = w.Single()) single->UpdatePortrait(file);
}

void ShowMemberPortrait(CPalvoChat& w, int64_t memberId, const std::string& file) {
    if (CrowdPart* crowd = w.Crowd()) crowd->UpdateMemberPortrait(std::to_string(memberId), file);
}

void ShowCrowdPortrait(CPalvoChat& w, const std::string& file) {
    if (CrowdPart* crowd = w.Crowd()) crowd->UpdateCrowdPortrait(file);
}

void ShowAlertLine(CPalvoChat& w, const std::string& text) {
    w.Conversation().AppendSysMsg(text, SMT_ALERT, SMAT_NONE, "");
}

void ShowCrowdData(CPalvoChat& w) {
    if (CrowdPart* crowd = w.Crowd()) crowd->OnCrowdDataArrived();
}

void ShowCrowdNotice(CPalvoChat& w, const model::CrowdNoticeOutcome& out) {
    CrowdPart* part = w.Crowd();
    if (!part) return;
    // The first match wins, so one notice leads to one update at most. An attended or removed
    // notice with membersChanged false falls through to the last test and may still refresh the
    // notice's unread mark.
    if (out.leftCrowd) part->ShowCrowdMembers(false);
    else if (out.type == model::CROWD_NOTICE_ATTENDED && out.membersChanged)
        part->OnCrowdMemberAttended(out.crowdId, out.subjectId);
    else if (out.type == model::CROWD_NOTICE_REMOVED && out.membersChanged) part->OnCrowdMemberDeleted(out.subjectId);
    else if (out.type == model::CROWD_NOTICE_NICKNAME) part->UpdateMemberInnerNickname(out.subjectId);
    else if (out.noticeChanged) part->UpdateCrowdNoticeReadNotify();
}

}  // namespace chat
