// A conversation's offers and transfer, shown and set aside: one table of
// (state × event × shown or set aside) with what happens at once and what
// the return to the conversation replays.
#include "chat/core/offer_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace chat {
namespace {

// The steps as one line of text: "ShowSendBar(90) Note:文件已发送：a.txt ...".
std::string Text(const OfferStep& s) {
    // Turns the steps into one string, so that a row can state the effects and their order
    // together. Each effect prints only the fields named here; a field that is not printed is not
    // compared.
    std::string out;
    for (const OfferAction& a : s.actions) {
        if (!out.empty()) out += ' ';
        switch (a.effect) {
        case OfferEffect::ShowSendBar: out += "ShowSendBar(" + std::to_string(a.value) + ")"; break;
        case OfferEffect::ShowRecvBar: out += "ShowRecvBar(" + std::to_string(a.value) + ")"; break;
        case OfferEffect::ShowCallBar:
            // Action 1 is an audio call, and any other value prints as video.
            out += "ShowCallBar(" + std::to_string(a.value) + (a.action == 1 ? ",audio)" : ",video)");
            break;
        case OfferEffect::RemoveBar: out += "RemoveBar"; break;
        case OfferEffect::ShowProgress: out += "ShowProgress"; break;
        case OfferEffect::RemoveProgress: out += "RemoveProgress"; break;
        case OfferEffect::WatchReceive: out += "WatchReceive"; break;
        case OfferEffect::WritingBar: out += "WritingBar(" + std::to_string(a.value) + "," + a.text + ")"; break;
        // The part after "@" is the path the line opens, as in "文件已接收：照片 (文件夹)@/in/照片". Lines
        // without a path print no "@".
        case OfferEffect::NoteLine: out += "Note:" + a.text + (a.param.empty() ? "" : "@" + a.param); break;
        case OfferEffect::CallLine: out += "CallLine:" + a.text; break;
        case OfferEffect::StartSend: out += "StartSend(" + std::to_string(a.slot) + ")"; break;
        case OfferEffect::CloseTask: out += "CloseTask(" + std::to_string(a.slot) + ")"; break;
        case OfferEffect::TellPeer: out += "TellPeer(" + std::to_string(a.value) + ")"; break;
        case OfferEffect::ResetKept: out += "ResetKept"; break;
        }
    }
    return out;
}

// Two events in turn, their steps as one.
OfferStep Then(OfferStep a, const OfferStep& b) {
    // a is taken by value, so appending b's actions leaves the caller's step as it was.
    a.actions.insert(a.actions.end(), b.actions.begin(), b.actions.end());
    return a;
}

// The states a row starts from; the offer goes out at 0 and is answered at 10.
enum class From { None, OfferSent, OfferShown, Sending, Receiving };

// Brings a new machine to its starting state through the same events the program would send, and
// drops the steps they return, so a row's text holds only what its own event caused.
void Reach(OfferMachine& m, From from) {
    switch (from) {
    case From::None: break;
    case From::OfferSent: m.OwnOffer("a.txt", 0); break;
    case From::OfferShown: m.PeerOffer("照片 (文件夹)"); break;
    case From::Sending:
        m.OwnOffer("a.txt", 0);
        // The transfer gets slot 5, and true says that the acceptance belongs to this offer; the
        // row with an acceptance of another offer passes false.
        m.PeerAccept(5, true, 10);
        break;
    case From::Receiving:
        m.PeerOffer("照片 (文件夹)");
        // The reception runs in slot 12, which is the number seen in the CloseTask(12) of the
        // failure rows.
        m.Accept(12, 10);
        break;
    }
}

// The offer went out at 0 with a bar of 90 s, so 70 s are left at 20 and the deadline stays at 90.
// A change to one of the two numbers needs the matching change to the other.
constexpr int64_t kAside = 20;  // set aside here, its send bar at 70 s left
// The second field of a kept request is its time, and it runs out 90 s later. Kept at 25, it comes
// back at 40 with 25 + 90 - 40 = 75 s on its bar, and at 30 with 85 s.
const KeptRequest kNothingKept {};
const KeptRequest kKeptFolder {PendingKind::FileOffer, 25, "照片 (文件夹)"};
const KeptRequest kKeptCall {PendingKind::AudioCall, 25, ""};
// The last field marks a set of files, whose text is already a count and a size; it goes into the
// withdrawal line unchanged.
const KeptRequest kKeptFiles {PendingKind::FileOffer, 25, "2个文件,64.00MB", true};

TEST(OfferMachineTest, EveryStateAndEventShownAndSetAside) {
    // Each row is one event in one state. For a shown conversation the whole effect is in now; for
    // one set aside, now holds what cannot wait, such as StartSend or TellPeer, and replay holds
    // the bars and lines put off until the return.
    const struct {
        const char* name;
        From from;
        bool aside;
        // A function and not an enum value, so that each row can pass its own arguments and chain
        // two events; a row that tests only the passing of time returns an empty step.
        std::function<OfferStep(OfferMachine&)> event;
        // The state right after the event and before any return. A transfer that finishes while
        // set aside is still Running here, and its end is carried out on the return, whereas one
        // that was cancelled is already Ended.
        OfferState after;
        const char* now;  // what is done at once
        // Only rows set aside use this; rows with a shown conversation carry 0. It is measured on
        // the same clock as the event times, so 40 means 20 s after being set aside.
        int64_t returnAt;
        KeptRequest kept;  // the contact's kept request on the return
        // The lines depend on the deadline at 90: a refusal at 30 is replayed as the peer's
        // refusal, one at 100 as a timeout. An own offer still open at 30 returns with 90 - 30 =
        // 60 s on its bar.
        const char* replay;  // what the return carries out (set aside only)
    } rows[] = {
        // This side's offer.
        {"own offer, shown", From::None, false, [](OfferMachine& m) { return m.OwnOffer("a.txt", 0); },
         OfferState::OfferSent, "ShowSendBar(90)", 0, kNothingKept, ""},
        {"accepted, shown", From::OfferSent, false, [](OfferMachine& m) { return m.PeerAccept(5, true, 30); },
         OfferState::Running, "RemoveBar ShowProgress StartSend(5)", 0, kNothingKept, ""},
        {"accepted in time, set aside", From::OfferSent, true,
         [](OfferMachine& m) { return m.PeerAccept(5, true, 30); }, OfferState::Running, "StartSend(5)", 40,
         kNothingKept, "ShowProgress"},
        {"accepted after its time, set aside: ended on the return", From::OfferSent, true,
         [](OfferMachine& m) { return m.PeerAccept(5, true, 100); }, OfferState::OfferSent, "", 100, kNothingKept,
         "Note:请求已超时：a.txt"},
        {"an acceptance of another offer, set aside", From::OfferSent, true,
         [](OfferMachine& m) { return m.PeerAccept(9, false, 30); }, OfferState::OfferSent, "", 30, kNothingKept,
         "ShowSendBar(60)"},
        {"refused, shown (the page's bar says it)", From::OfferSent, false,
         [](OfferMachine& m) { return m.PeerRefusal(30, kNothingKept); }, OfferState::None, "ResetKept", 0,
         kNothingKept, ""},
        {"refused in time, set aside", From::OfferSent, true,
         [](OfferMachine& m) { return m.PeerRefusal(30, kNothingKept); }, OfferState::Ended, "ResetKept", 40,
         kNothingKept, "Note:对方现在不方便：a.txt"},
        {"refused after its time, set aside", From::OfferSent, true,
         [](OfferMachine& m) { return m.PeerRefusal(100, kNothingKept); }, OfferState::Ended, "ResetKept", 100,
         kNothingKept, "Note:请求已超时：a.txt"},
        {"withdrawn by its own time, shown", From::OfferSent, false,
         [](OfferMachine& m) { return m.Withdraw(RequestEnd::TimedOut); }, OfferState::None,
         "Note:请求已超时：a.txt RemoveBar TellPeer(8)", 0, kNothingKept, ""},
        {"withdrawn by a click, shown", From::OfferSent, false,
         [](OfferMachine& m) { return m.Withdraw(RequestEnd::ByUser); }, OfferState::None,
         "Note:文件发送请求已取消：a.txt RemoveBar TellPeer(8)", 0, kNothingKept, ""},
        {"the peer's offer's bar closed with its window says nothing", From::OfferShown, false,
         [](OfferMachine& m) { return m.Withdraw(RequestEnd::ByUser); }, OfferState::None, "RemoveBar TellPeer(8)",
         0, kNothingKept, ""},
        // The peer's offer.
        {"refused by this side, shown", From::OfferShown, false, [](OfferMachine& m) { return m.Refuse(); },
         OfferState::None, "RemoveBar ResetKept TellPeer(8)", 0, kNothingKept, ""},
        {"the peer's offer shown when set aside comes back kept", From::OfferShown, true,
         [](OfferMachine&) { return OfferStep {}; }, OfferState::None, "", 40, kKeptFolder, "ShowRecvBar(75)"},
        {"the peer's kept offer withdrawn, set aside", From::None, true,
         [](OfferMachine& m) { return m.PeerRefusal(30, kKeptFolder); }, OfferState::None, "ResetKept", 40,
         kNothingKept, "Note:对方取消了文件发送请求：照片 (文件夹)"},
        {"the peer's kept set of files withdrawn, set aside: named by count and size", From::None, true,
         [](OfferMachine& m) { return m.PeerRefusal(30, kKeptFiles); }, OfferState::None, "ResetKept", 40,
         kNothingKept, "Note:对方取消了文件发送请求：2个文件,64.00MB"},
        {"the peer's kept call request withdrawn, set aside", From::None, true,
         [](OfferMachine& m) { return m.PeerRefusal(30, kKeptCall); }, OfferState::None, "ResetKept", 40,
         kNothingKept, "CallLine:对方取消了通话请求"},
        {"a call request kept while away is shown again", From::None, true,
         [](OfferMachine&) { return OfferStep {}; }, OfferState::None, "", 30, kKeptCall, "ShowCallBar(85,audio)"},
        // Ran out while away: gone, no bar and no late refusal to the peer
        // (whose own bar ended it; a late one could end its next request).
        {"a request that ran out while away is gone", From::None, true,
         [](OfferMachine&) { return OfferStep {}; }, OfferState::None, "", 300, kKeptFolder, ""},
        {"this side's offer that ran out while away ends without a word to the peer", From::OfferSent, true,
         [](OfferMachine&) { return OfferStep {}; }, OfferState::OfferSent, "", 300, kNothingKept,
         "Note:请求已超时：a.txt"},
        {"a request that ran out before it was set aside stays gone", From::None, true,
         [](OfferMachine&) { return OfferStep {}; }, OfferState::None, "", 300,
         KeptRequest {PendingKind::FileOffer, -100, ""}, ""},
        // The transfer.
        {"sent, shown", From::Sending, false, [](OfferMachine& m) { return m.Done(""); }, OfferState::None,
         "Note:文件已发送：a.txt RemoveProgress", 0, kNothingKept, ""},
        {"sent, set aside", From::Sending, true, [](OfferMachine& m) { return m.Done(""); }, OfferState::Running, "",
         40, kNothingKept, "RemoveProgress Note:文件已发送：a.txt"},
        {"received, set aside: its line opens the folder", From::Receiving, true,
         [](OfferMachine& m) { return m.Done("/in/照片"); }, OfferState::Running, "", 40, kNothingKept,
         "RemoveProgress Note:文件已接收：照片 (文件夹)@/in/照片"},
        {"the peer cancels, set aside", From::Sending, true,
         [](OfferMachine& m) { return m.Cancel(true, true, 0); }, OfferState::Ended, "ResetKept", 40, kNothingKept,
         "Note:对方取消了文件接收：a.txt"},
        {"this side cancels, shown", From::Receiving, false,
         [](OfferMachine& m) { return m.Cancel(false, true, 1); }, OfferState::None,
         "ResetKept Note:文件接收已取消：照片 (文件夹) TellPeer(7) RemoveProgress", 0, kNothingKept, ""},
        {"a cancel of a task already gone says nothing", From::Receiving, false,
         [](OfferMachine& m) { return m.Cancel(true, false, 2); }, OfferState::None, "ResetKept RemoveProgress", 0,
         kNothingKept, ""},
        {"a withdrawal leaves a running transfer running, set aside", From::Sending, true,
         [](OfferMachine& m) { return m.PeerRefusal(30, kNothingKept); }, OfferState::Running, "ResetKept", 40,
         kNothingKept, "ShowProgress"},
        {"a folder being written, set aside", From::Receiving, true,
         [](OfferMachine& m) { return m.Writing("/in/照片", 4); }, OfferState::Running, "", 40, kNothingKept,
         "ShowProgress WatchReceive WritingBar(1,/in/照片)"},
        {"a reception that cannot write, set aside", From::Receiving, true,
         [](OfferMachine& m) { return m.Failure("文件接收异常", true); }, OfferState::Ended,
         "CloseTask(12) TellPeer(7)", 40, kNothingKept, "Note:文件接收异常：照片 (文件夹)"},
        {"a send that failed, shown", From::Sending, false,
         [](OfferMachine& m) { return m.Failure("文件发送异常", false); }, OfferState::None,
         "RemoveProgress Note:文件发送异常", 0, kNothingKept, ""},
        {"a late writing notice after a failure brings no bar back", From::Receiving, false,
         [](OfferMachine& m) {
             // The failure is stored first because the order in which a call's arguments are
             // evaluated is not fixed; written inline, Writing could run before Failure.
             OfferStep failed = m.Failure("文件接收异常", false);
             // By now the transfer has ended, so Writing must add nothing: the expected text holds
             // the failure's steps only, with no WritingBar after them.
             return Then(failed, m.Writing("/in/照片", 1));
         }, OfferState::None,
         "CloseTask(12) RemoveProgress Note:文件接收异常：照片 (文件夹)", 0, kNothingKept, ""},
        // Several ends while away: every line is owed, in order.
        {"a cancelled transfer, then the peer's offer withdrawn", From::Sending, true,
         [](OfferMachine& m) {
             // Kept apart from the next call for the same reason: the cancellation has to reach
             // the machine before the withdrawal.
             OfferStep cancelled = m.Cancel(true, true, 0);
             // kKeptFolder tells the machine that the withdrawal is about the peer's own offer;
             // with nothing kept, the same event means a refusal of this side's offer. Both events
             // reset the kept request at once, hence ResetKept twice, and each owes a line of its
             // own.
             return Then(cancelled, m.PeerRefusal(30, kKeptFolder));
         }, OfferState::Ended,
         "ResetKept ResetKept", 40, kNothingKept,
         "Note:对方取消了文件接收：a.txt Note:对方取消了文件发送请求：照片 (文件夹)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new machine for each row, so no line owed by one row can leak into the next.
        OfferMachine m;
        Reach(m, r.from);
        // Comes after Reach and before the event, so the state is built while the conversation is
        // shown and the event then finds it set aside.
        if (r.aside) m.SetAside(kAside, 70);
        // This check also runs the event, so it has to stay ahead of the state check below.
        EXPECT_EQ(Text(r.event(m)), r.now);
        EXPECT_EQ(m.State(), r.after) << ToString(m.State());
        // A shown conversation has carried everything out already, so it must owe no lines, and
        // there is no return to test.
        if (!r.aside) {
            EXPECT_EQ(m.OwedLines(), 0u);
            continue;
        }
        // The return settles everything put off, in the order it happened, against the time and
        // the kept request given here. In the last row, the line for the cancelled a.txt comes
        // before the one for the withdrawn folder.
        EXPECT_EQ(Text(m.Return(r.returnAt, r.kept)), r.replay);
        // Shown again, nothing is owed twice.
        EXPECT_TRUE(m.Shown());
        // Return must clear the owed lines as it hands them out, or the next time the conversation
        // is set aside and reopened would show them again.
        EXPECT_EQ(m.OwedLines(), 0u);
    }
}

// The slot is known only while a transfer runs, and goes with its end.
TEST(OfferMachineTest, TheSlotLivesWithTheTransfer) {
    OfferMachine m;
    EXPECT_EQ(m.Slot(), std::nullopt);
    m.OwnOffer("a.txt", 0);
    // An offer that is still waiting for its answer has no slot yet.
    EXPECT_EQ(m.Slot(), std::nullopt);
    // Slot 0 is a real slot. The optional keeps it apart from "no transfer", so callers must test
    // for a value and not for a number other than 0.
    m.PeerAccept(0, true, 1);
    EXPECT_EQ(m.Slot(), std::optional<uint16_t>(0));
    // In a shown conversation the end takes effect at once: the slot is gone and the machine is
    // back at None, ready for a new offer.
    m.Done("");
    EXPECT_EQ(m.Slot(), std::nullopt);
    EXPECT_EQ(m.State(), OfferState::None);
}

// One machine per contact, whichever window shows it.
TEST(OfferMachineTest, TheSessionKeepsOneMachinePerContact) {
    ConversationOffers offers;
    // The returned machine is changed in place, so the second For(1) must find the offer already
    // sent, while contact 2 starts in None.
    offers.For(1).OwnOffer("a.txt", 0);
    EXPECT_EQ(offers.For(1).State(), OfferState::OfferSent);
    EXPECT_EQ(offers.For(2).State(), OfferState::None);
    // Find only looks: a contact that For was not asked about gives a null pointer, which the
    // caller has to check.
    EXPECT_EQ(offers.Find(3), nullptr);
}

}  // namespace
}  // namespace chat
