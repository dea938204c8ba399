#include "chat/core/offer_state.h"

#include <algorithm>

#include "chat/core/call_wiring.h"
#include "chat/core/file_offer.h"
#include "chat/core/transfer_notes.h"

namespace chat {

namespace {

// The page's line types and links (as the chat window names them).
constexpr int kTypeOk = 0;
constexpr int kTypeInfo = 1;
constexpr int kActionNone = 0;
constexpr int kActionOpenFolder = 1;

OfferAction Act(OfferEffect e, int value = 0) { return OfferAction{e, value}; }

OfferAction SlotAct(OfferEffect e, uint16_t slot) {
    OfferAction a{e};
    a.slot = slot;
    return a;
}

}  // namespace

const char* ToString(OfferState s) {
    switch (s) {
    case OfferState::None: return "none";
    case OfferState::OfferSent: return "offer sent";
    case OfferState::OfferShown: return "offer shown";
    case OfferState::Running: return "running";
    case OfferState::Ended: return "ended";
    }
    return "?";
}

bool OfferStep::Has(OfferEffect e) const {
    return std::any_of(actions.begin(), actions.end(), [e](const OfferAction& a) { return a.effect == e; });
}

OfferAction OfferMachine::Note(const std::string& outcome, int type, int action, const std::string& param) const {
    OfferAction a{OfferEffect::NoteLine, type};
    a.text = TransferNote(outcome, m_name);
    a.action = action;
    a.param = param;
    return a;
}

void OfferMachine::Say(OfferStep& s, OfferAction line) {
    if (m_shown) s.actions.push_back(std::move(line));
    else m_owed.push_back(std::move(line));
}

void OfferMachine::EndTransfer() {
    m_state = m_shown ? OfferState::None : OfferState::Ended;
    m_slot.reset();
    m_done = false;
    m_doneFolder.clear();
    m_writingFolder.clear();
}

void OfferMachine::Clear() { EndTransfer(); }

OfferStep OfferMachine::OwnOffer(const std::string& name, int64_t now) {
    EndTransfer();
    m_state = OfferState::OfferSent;
    m_name = name;
    m_namesFollow = false;
    m_deadline = now + kOfferSeconds;
    return {true, {Act(OfferEffect::ShowSendBar, kOfferSeconds)}};
}

OfferStep OfferMachine::Withdraw(RequestEnd how) {
    OfferStep s{true, {}};
    if (how == RequestEnd::TimedOut) Say(s, Note(kLineRequestTimedOut, kTypeInfo, SMAT_NOTE, ""));
    // Withdrawn by hand, the person is told it went, as the peer is.
    else if (m_state == OfferState::OfferSent) Say(s, Note(kLineOfferWithdrawn, kTypeInfo, SMAT_NOTE, ""));
    s.actions.push_back(Act(OfferEffect::RemoveBar));
    s.actions.push_back(Act(OfferEffect::TellPeer, kTypeRequestCancel));
    if (m_state == OfferState::OfferSent || m_state == OfferState::OfferShown) m_state = OfferState::None;
    return s;
}

OfferStep OfferMachine::PeerOffer(const std::string& name, bool namesFollow) {
    m_state = OfferState::OfferShown;
    m_name = name;
    m_namesFollow = namesFollow;
    return {true, {}};
}

OfferStep OfferMachine::Accept(uint16_t slot, int64_t now) {
    m_state = OfferState::Running;
    m_slot = slot;
    m_direction = 1;
    m_acceptTime = now;
    m_done = false;
    m_writingFolder.clear();
    return {true, {Act(OfferEffect::WatchReceive)}};
}

OfferStep OfferMachine::Refuse() {
    if (m_state == OfferState::OfferShown) m_state = OfferState::None;
    return {true, {Act(OfferEffect::RemoveBar), Act(OfferEffect::ResetKept), Act(OfferEffect::TellPeer, kTypeRequestCancel)}};
}

OfferStep OfferMachine::PeerAccept(uint16_t slot, bool mine, int64_t now) {
    // Set aside, only an offer still waiting as its bar would starts: one
    // whose time ran out ends on the return.
    if (!mine || m_state != OfferState::OfferSent || (!m_shown && now >= m_deadline)) return {};
    m_state = OfferState::Running;
    m_slot = slot;
    m_direction = 0;
    m_done = false;
    m_writingFolder.clear();
    OfferStep s{true, {}};
    if (m_shown) {
        s.actions.push_back(Act(OfferEffect::RemoveBar));
        s.actions.push_back(Act(OfferEffect::ShowProgress));
    }
    s.actions.push_back(SlotAct(OfferEffect::StartSend, slot));
    return s;
}

OfferStep OfferMachine::PeerRefusal(int64_t now, const KeptRequest& kept) {
    OfferStep s{false, {}};
    if (m_shown) {
        if (m_state == OfferState::OfferSent || m_state == OfferState::OfferShown) m_state = OfferState::None;
    } else if (m_state == OfferState::OfferSent) {
        // The bar's own time may have run out first: its line is the one owed.
        Say(s, Note(now < m_deadline ? PeerCancelledLine(ShownWaitBar::Send) : kLineRequestTimedOut, kTypeInfo,
                    SMAT_NOTE, ""));
        EndTransfer();
        s.result = true;
    } else if (m_state != OfferState::Running && kept.kind != PendingKind::None &&
               now - kept.time <= kRequestWaitSeconds) {
        // The peer's own request, kept while away: the line its bar owes.
        if (kept.kind == PendingKind::FileOffer) {
            OfferAction a{OfferEffect::NoteLine, kTypeInfo};
            a.text = TransferNote(PeerCancelledLine(ShownWaitBar::FileRecv), kept.name);
            a.action = SMAT_NOTE;
            Say(s, std::move(a));
        } else {
            OfferAction a{OfferEffect::CallLine, kTypeInfo};
            a.text = PeerCancelledLine(ShownWaitBar::AVRecv);
            Say(s, std::move(a));
        }
        s.result = true;
    }
    s.actions.push_back(Act(OfferEffect::ResetKept));
    return s;
}

OfferStep OfferMachine::Cancel(bool byPeer, bool closed, int direction) {
    OfferStep s{false, {Act(OfferEffect::ResetKept)}};
    if (!closed) {
        if (m_shown) {
            s.actions.push_back(Act(OfferEffect::RemoveProgress));
            EndTransfer();
        }
        return s;
    }
    const std::string line = CancelLine(byPeer ? CancelBy::Peer : CancelBy::Me, direction);
    if (!line.empty()) Say(s, Note(line, kTypeInfo, SMAT_NOTE, ""));
    if (!byPeer) s.actions.push_back(Act(OfferEffect::TellPeer, kTypeTransferCancel));
    if (m_shown) s.actions.push_back(Act(OfferEffect::RemoveProgress));
    EndTransfer();
    s.result = true;
    return s;
}

OfferStep OfferMachine::Done(const std::string& folder) {
    if (m_state != OfferState::Running || m_done) return {};
    if (!m_shown) {
        // Read on the return, as the shown window would have said it.
        m_done = true;
        m_doneFolder = folder;
        return {true, {}};
    }
    OfferStep s{true, {}};
    if (m_direction == 0) s.actions.push_back(Note(kLineFileSent, kTypeOk, SMAT_NOTE, ""));
    else s.actions.push_back(Note(kLineFileReceived, kTypeOk, kActionOpenFolder, folder));
    s.actions.push_back(Act(OfferEffect::RemoveProgress));
    EndTransfer();
    return s;
}

OfferStep OfferMachine::Failure(const std::string& line, bool tellPeer) {
    if (m_state != OfferState::Running || m_done || !m_slot) return {};
    OfferStep s{true, {}};
    if (m_direction == 0) {
        // The send's failure is the engine's: its task is already gone.
        if (m_shown) s.actions.push_back(Act(OfferEffect::RemoveProgress));
        OfferAction a{OfferEffect::NoteLine, kTypeInfo};
        a.text = line;
        a.action = kActionNone;
        Say(s, std::move(a));
    } else {
        s.actions.push_back(SlotAct(OfferEffect::CloseTask, *m_slot));
        if (tellPeer) s.actions.push_back(Act(OfferEffect::TellPeer, kTypeTransferCancel));
        if (m_shown) s.actions.push_back(Act(OfferEffect::RemoveProgress));
        Say(s, Note(line, kTypeInfo, SMAT_NOTE, ""));
    }
    EndTransfer();
    return s;
}

OfferStep OfferMachine::Writing(const std::string& folder, int left) {
    // The end notices come in any order: once a failure ended the receive,
    // a late writing notice must not bring a bar back.
    if (m_state != OfferState::Running || !m_slot) return {};
    m_writingFolder = folder;
    if (!m_shown) return {true, {}};
    OfferAction a{OfferEffect::WritingBar, left};
    a.text = folder;
    return {true, {a}};
}

void OfferMachine::SetAside(int64_t now, int secondsLeft) {
    m_shown = false;
    if (m_state == OfferState::OfferSent) m_deadline = now + std::max(0, secondsLeft);
    // The peer's shown offer stays kept in the contact's last message.
    if (m_state == OfferState::OfferShown) m_state = OfferState::None;
}

OfferStep OfferMachine::Return(int64_t now, const KeptRequest& kept) {
    m_shown = true;
    OfferStep s{true, {}};
    for (OfferAction& a : m_owed) s.actions.push_back(std::move(a));
    m_owed.clear();
    if (m_state == OfferState::Ended) m_state = OfferState::None;
    if (m_state == OfferState::OfferSent) {
        const int64_t left = m_deadline - now;
        if (left > 0) {
            s.actions.push_back(Act(OfferEffect::ShowSendBar, static_cast<int>(std::min<int64_t>(left, kOfferSeconds))));
        } else {
            // Its own time ran out meanwhile: it is over, and the person is
            // told so. The peer is not: its own bar ended at the same time, and
            // a late withdrawal could end a request it has made since.
            Say(s, Note(kLineRequestTimedOut, kTypeInfo, SMAT_NOTE, ""));
            m_state = OfferState::None;
        }
        return s;
    }
    if (m_state == OfferState::Running && m_slot) {
        if (m_done) {
            s.actions.push_back(Act(OfferEffect::RemoveProgress));
            if (m_direction == 0) s.actions.push_back(Note(kLineFileSent, kTypeOk, SMAT_NOTE, ""));
            else s.actions.push_back(Note(kLineFileReceived, kTypeOk, kActionOpenFolder, m_doneFolder));
            EndTransfer();
            return s;
        }
        s.actions.push_back(Act(OfferEffect::ShowProgress));
        if (m_direction == 1) {
            s.actions.push_back(Act(OfferEffect::WatchReceive));
            if (!m_writingFolder.empty()) {
                OfferAction a{OfferEffect::WritingBar, 1};
                a.text = m_writingFolder;
                s.actions.push_back(a);
            }
        }
        return s;
    }
    m_state = OfferState::None;
    m_slot.reset();
    // The peer's request kept for the conversation: shown with the seconds
    // it has left; one that ran out is gone (the peer's own bar ended it, so
    // no refusal follows it late).
    if (kept.kind == PendingKind::None) return s;
    const int64_t left = kept.time + kRequestWaitSeconds - now;
    if (left < 0) return s;
    const int seconds = ClampWaitSeconds(static_cast<int>(std::clamp<int64_t>(left, 0, kRequestWaitSeconds)));
    if (kept.kind == PendingKind::FileOffer) {
        m_state = OfferState::OfferShown;
        m_name = kept.name;
        m_namesFollow = kept.namesFollow;
        s.actions.push_back(Act(OfferEffect::ShowRecvBar, seconds));
    } else {
        OfferAction a{OfferEffect::ShowCallBar, seconds};
        a.action = kept.kind == PendingKind::AudioCall ? 1 : 0;
        s.actions.push_back(a);
    }
    return s;
}

const OfferMachine* ConversationOffers::Find(int64_t contactId) const {
    auto it = m_machines.find(contactId);
    return it == m_machines.end() ? nullptr : &it->second;
}

std::shared_ptr<ConversationOffers> NewConversationOffers() { return std::make_shared<ConversationOffers>(); }

}  // namespace chat
