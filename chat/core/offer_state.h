// A conversation's file and folder offers and the transfer that follows, as
// decisions: each event returns the effects the chat window then carries out
// in order (bars, progress, note lines, messages to the peer, the engine's
// send and close). One machine per contact, kept by the session, so that a
// conversation set aside in a merged window goes on with the same machine
// and its return replays what it owes. No window, page or engine is touched
// here, so the whole road is tested by tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chat/core/wait_bars.h"

namespace chat {

enum class OfferState {
    None,
    OfferSent,   // this side's offer waits for its answer
    OfferShown,  // the peer's offer waits for this side's answer
    Running,     // a transfer runs in Slot()
    Ended,       // the transfer ended set aside; its line is owed
};
const char* ToString(OfferState s);

enum class OfferEffect {
    ShowSendBar,     // value: seconds left
    ShowRecvBar,     // the peer's kept offer; value: seconds left (0: it ends as its bar ends)
    ShowCallBar,     // the peer's kept call request; value: seconds left; action: 1 audio
    RemoveBar,
    ShowProgress,    // the kept request is used up too
    RemoveProgress,  // and the watchdog and writing timers stop
    WatchReceive,    // the receive watchdog, 10 s
    WritingBar,      // value: merged files left; text: the received folder
    NoteLine,        // text: the whole line; value: the line's type; action, param: the page's link
    CallLine,        // text: written as the call writes its lines
    StartSend,       // slot
    CloseTask,       // slot
    TellPeer,        // value: 7 (transfer cancel) or 8 (request refused or withdrawn)
    ResetKept,       // the contact's kept request is used up
};

// Every member but the effect states its default: a step names only the
// leading fields it needs.
struct OfferAction {
    OfferEffect effect;
    int value = 0;
    std::string text{};
    int action = 0;
    std::string param{};
    uint16_t slot = 0;

    bool operator==(const OfferAction&) const = default;
};

struct OfferStep {
    bool result = false;  // the event was this machine's (shown, taken, ended)
    std::vector<OfferAction> actions;

    bool Has(OfferEffect e) const;
};

// The texts of a transfer's outcome.
inline constexpr const char* kLineFileSent = "文件已发送";
inline constexpr const char* kLineFileReceived = "文件已接收";
inline constexpr const char* kLineReceiveFailed = "文件接收异常";
// This side withdrew its offer before it was answered.
inline constexpr const char* kLineOfferWithdrawn = "文件发送请求已取消";

// The peer's own request kept in the contact's last message, still within
// the seconds its bar would show (asked when the peer withdraws one).
// The peer's own request kept in the contact's last message (a file offer or
// a call request, whatever its age; None when there is none).
struct KeptRequest {
    PendingKind kind = PendingKind::None;
    int64_t time = 0;  // when it arrived
    std::string name;  // the offer's transfer name
    bool namesFollow = false;  // a set of files: named by its count and size
};

class OfferMachine {
public:
    OfferState State() const { return m_state; }
    // The slot of the running transfer, none before it runs or once it ended.
    std::optional<uint16_t> Slot() const { return m_slot; }
    // 0 this side sends, 1 it receives.
    int Direction() const { return m_direction; }
    // Shown in a window (the default), or set aside.
    bool Shown() const { return m_shown; }
    // What the transfer's lines name, and when this side accepted.
    const std::string& Name() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    // The peer's set of files, named by its count and size until the names
    // of its files are known here (the offer carries none).
    bool NamesFollow() const { return m_namesFollow; }
    int64_t AcceptTime() const { return m_acceptTime; }
    const std::string& WritingFolder() const { return m_writingFolder; }
    // The transfer reached its end while set aside; its line waits.
    bool Finished() const { return m_done; }
    // The lines owed to the return, in the order they arose.
    size_t OwedLines() const { return m_owed.size(); }

    // This side's offer went out (the engine took it).
    OfferStep OwnOffer(const std::string& name, int64_t now);
    // This side's bar ended it: clicked, or its time ran out.
    OfferStep Withdraw(RequestEnd how);
    // The peer's offer is shown (its bar is the page's); `namesFollow` for a
    // set of files.
    OfferStep PeerOffer(const std::string& name, bool namesFollow = false);
    // This side accepted the peer's offer; the reception runs in `slot`.
    OfferStep Accept(uint16_t slot, int64_t now);
    // This side refused the peer's offer (clicked, timed out, or could not
    // make the folder).
    OfferStep Refuse();
    // The peer accepted: `mine` says the slot holds this side's offer to it.
    OfferStep PeerAccept(uint16_t slot, bool mine, int64_t now);
    // The peer refused this side's offer or withdrew its own (type 8). Shown,
    // the page's bars say which it was and write the line.
    OfferStep PeerRefusal(int64_t now, const KeptRequest& kept);
    // Either side cancelled the running transfer. The caller closed its task
    // first: `closed` says the slot still held one (ending one that is gone
    // says nothing) and `direction` is what the engine says it carried.
    OfferStep Cancel(bool byPeer, bool closed, int direction);
    // The send reached 100 %, or the reception its end in `folder`.
    OfferStep Done(const std::string& folder);
    // This side could not send or write; with tellPeer the peer hears of it.
    OfferStep Failure(const std::string& line, bool tellPeer);
    // A received folder's merged files are still being written.
    OfferStep Writing(const std::string& folder, int left);
    // The running transfer is no more (its watchdog or writing bar ended it).
    void Clear();

    // The merged window shows another conversation; the shown send bar had
    // `secondsLeft`.
    void SetAside(int64_t now, int secondsLeft);
    // Shown again: what it owes, in the order the page takes it. The peer's
    // request kept meanwhile is shown again, even one whose time ran out
    // while away (its bar then ends it as a shown one would).
    OfferStep Return(int64_t now, const KeptRequest& kept);

private:
    // A line now when shown, owed to the return when set aside.
    void Say(OfferStep& s, OfferAction line);
    OfferAction Note(const std::string& outcome, int type, int action, const std::string& param) const;
    void EndTransfer();

    OfferState m_state = OfferState::None;
    std::optional<uint16_t> m_slot;
    int m_direction = 0;
    bool m_shown = true;
    std::string m_name;
    bool m_namesFollow = false;
    int64_t m_acceptTime = 0;
    int64_t m_deadline = 0;  // of this side's offer
    bool m_done = false;     // ended set aside: the done line is the return's
    std::string m_doneFolder;
    std::string m_writingFolder;
    std::vector<OfferAction> m_owed;
};

// The machines of the session, one per contact. UI thread only.
class ConversationOffers {
public:
    OfferMachine& For(int64_t contactId) { return m_machines[contactId]; }
    const OfferMachine* Find(int64_t contactId) const;
    void Clear() { m_machines.clear(); }

private:
    std::map<int64_t, OfferMachine> m_machines;
};

}  // namespace chat
