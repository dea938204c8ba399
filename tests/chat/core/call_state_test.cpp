// The call's state on two simulated programs: what one side sends is handed
// to the other side's machine as the matching event, so each test reads as
// the script of a call.
#include "chat/core/call_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

namespace chat {
namespace {

struct Side {
    AvSession session;
    int window = 0;  // the host key
    CallMachine m {session, &window};
    std::vector<std::string> lines;
    std::vector<CallEffect> effects;
    std::vector<std::pair<CallEffect, int>> sent;

    void ClearLogs() {
        lines.clear();
        effects.clear();
        sent.clear();
    }
};

// One message in flight between the two programs.
struct Msg {
    Side* to;
    CallEffect what;
    int flag;
};

class TwoPrograms : public ::testing::Test {
protected:
    Side a, b;
    std::deque<Msg> wire;

    void Apply(Side& from, const CallStep& s) {
        Side& peer = &from == &a ? b : a;
        for (const CallAction& act : s.actions) {
            from.effects.push_back(act.effect);
            if (act.effect == CallEffect::SysLine) from.lines.push_back(act.text);
            if (act.effect == CallEffect::SendRequest || act.effect == CallEffect::SendAccept ||
                act.effect == CallEffect::SendHangUp || act.effect == CallEffect::SendRefusal) {
                from.sent.emplace_back(act.effect, act.value);
                wire.push_back({&peer, act.effect, act.value});
            }
        }
    }
    // Delivers everything in flight, in order, including the answers.
    void Deliver() {
        while (!wire.empty()) {
            Msg m = wire.front();
            wire.pop_front();
            Side& to = *m.to;
            switch (m.what) {
            case CallEffect::SendRequest: Apply(to, to.m.PeerCalls(m.flag != 0, kCallRequestSeconds)); break;
            case CallEffect::SendAccept: Apply(to, to.m.PeerAccepted(m.flag != 0)); break;
            case CallEffect::SendHangUp: Apply(to, to.m.PeerHangUp()); break;
            case CallEffect::SendRefusal: Apply(to, to.m.PeerCancelled()); break;
            default: FAIL() << "not a message";
            }
        }
    }
    void EndTimers() {
        Apply(a, a.m.EndTimer());
        Apply(b, b.m.EndTimer());
    }
    void Connect(bool audio) {
        Apply(a, a.m.Start(audio));
        Deliver();
        ASSERT_EQ(b.m.State(), CallState::Ringing);
        Apply(b, b.m.Accept(audio));
        Deliver();
        ASSERT_EQ(a.m.State(), CallState::InCall);
        ASSERT_EQ(b.m.State(), CallState::InCall);
    }
    static bool Said(const Side& s, const std::string& line) {
        return std::find(s.lines.begin(), s.lines.end(), line) != s.lines.end();
    }
    static void ExpectIdleAndFree(const Side& s) {
        EXPECT_EQ(s.m.State(), CallState::Idle);
        EXPECT_EQ(s.session.Current(), nullptr);
        EXPECT_TRUE(s.session.Stopped());
    }
};

// The caller is ready for the peer's media before its request leaves: a
// peer that starts sending at once, before its acceptance, is heard from its
// first second.
TEST_F(TwoPrograms, TheCallerCanPlayBeforeItsRequestLeaves) {
    for (const bool audio : {true, false}) {
        Side caller;
        const CallStep s = caller.m.Start(audio);
        auto at = [&](CallEffect e) {
            return std::find_if(s.actions.begin(), s.actions.end(), [e](const CallAction& x) { return x.effect == e; }) -
                   s.actions.begin();
        };
        ASSERT_TRUE(s.Has(CallEffect::BuildRemote) && s.Has(CallEffect::SendRequest));
        EXPECT_LT(at(CallEffect::BuildRemote), at(CallEffect::SendRequest)) << (audio ? "audio" : "video");
        EXPECT_FALSE(caller.session.Stopped()) << "media are taken in from the request on";
    }
}

TEST_F(TwoPrograms, CallerBuildsThePlaySideAtOnceAndTheCaptureSideOnlyOnAcceptance) {
    Apply(a, a.m.Start(true));
    EXPECT_TRUE(a.session.IsHost(&a.window));
    EXPECT_FALSE(a.session.Stopped());
    EXPECT_TRUE(std::count(a.effects.begin(), a.effects.end(), CallEffect::BuildRemote));
    EXPECT_FALSE(std::count(a.effects.begin(), a.effects.end(), CallEffect::BuildLocal));
    Deliver();
    // Ringing does not claim the callee's session.
    EXPECT_EQ(b.session.Current(), nullptr);
    Apply(b, b.m.Accept(true));
    Deliver();
    EXPECT_TRUE(std::count(a.effects.begin(), a.effects.end(), CallEffect::BuildLocal));
    EXPECT_TRUE(std::count(b.effects.begin(), b.effects.end(), CallEffect::BuildLocal));
    EXPECT_TRUE(b.session.IsHost(&b.window));
    EXPECT_EQ(b.sent.back(), std::make_pair(CallEffect::SendAccept, 1));
}

// Hang-up from either side ends both sides: media stopped, text layout back,
// the session free again after the end timer.
TEST_F(TwoPrograms, HangUpFromEitherSideEndsBothSides) {
    for (bool callerHangsUp : {true, false}) {
        for (bool audio : {true, false}) {
            SCOPED_TRACE(std::string(callerHangsUp ? "caller" : "callee") + (audio ? " audio" : " video"));
            // Each round starts from the idle state the last one left.
            a.ClearLogs();
            b.ClearLogs();
            Connect(audio);
            Side& me = callerHangsUp ? a : b;
            Side& peer = callerHangsUp ? b : a;
            Apply(me, me.m.HangUp(true, ""));
            EXPECT_TRUE(me.session.Stopped());  // frames dropped from now on
            Deliver();
            EXPECT_EQ(me.sent.back(), std::make_pair(CallEffect::SendHangUp, audio ? 1 : 0));
            EXPECT_TRUE(Said(peer, kLinePeerHungUp));
            for (Side* s : {&a, &b}) {
                EXPECT_EQ(s->m.State(), CallState::Ending);
                for (CallEffect e : {CallEffect::StopMedia, CallEffect::LayoutText, CallEffect::LevelsDown,
                                     CallEffect::StartEndTimer})
                    EXPECT_TRUE(std::count(s->effects.begin(), s->effects.end(), e));
            }
            // The peer's own hang-up says nothing back.
            EXPECT_EQ(std::count_if(peer.sent.begin(), peer.sent.end(),
                                    [](auto& p) { return p.first == CallEffect::SendHangUp; }),
                      0);
            EndTimers();
            ExpectIdleAndFree(a);
            ExpectIdleAndFree(b);
        }
    }
}

TEST_F(TwoPrograms, RefusalTellsTheCallerWhoEndsWithoutAnotherMessage) {
    Apply(a, a.m.Start(true));
    Deliver();
    Apply(b, b.m.Refuse());
    Deliver();
    EXPECT_TRUE(Said(a, kLinePeerBusy));
    EXPECT_EQ(a.m.State(), CallState::Ending);
    ASSERT_EQ(a.sent.size(), 1u);  // only the request
    EXPECT_EQ(b.m.State(), CallState::Idle);
    EndTimers();
    ExpectIdleAndFree(a);
}

// The caller's bar times out first and withdraws; the callee is told.
TEST_F(TwoPrograms, TimedOutRequestIsWithdrawn) {
    Apply(a, a.m.Start(false));
    Deliver();
    Apply(a, a.m.Withdraw());
    Deliver();
    EXPECT_TRUE(Said(b, kLinePeerWithdrew));
    EXPECT_EQ(b.m.State(), CallState::Idle);
    EXPECT_EQ(a.sent.back().first, CallEffect::SendRefusal);
    EndTimers();
    ExpectIdleAndFree(a);
}

// An unanswered request ends on either side's bar: both count the same 90 s,
// so the caller's withdrawal and the callee's refusal may cross on the wire
// and each find no bar left. Whatever the order, each user reads exactly one
// line saying the request ended, nobody is asked twice, and both sides end
// free. A click (not the time) ends it as before: its own side says nothing.
TEST_F(TwoPrograms, AnUnansweredRequestEndsWithOneLineOnEachSideInEveryOrder) {
    enum Who { Caller, Callee };
    struct End {
        Who who;
        RequestEnd how;
    };
    const struct Case {
        const char* name;
        std::vector<End> ends;  // before anything in flight arrives
        std::vector<std::string> linesA, linesB;
    } cases[] = {
        {"caller's time first", {{Caller, RequestEnd::TimedOut}}, {kLineRequestTimedOut}, {kLinePeerWithdrew}},
        {"callee's time first", {{Callee, RequestEnd::TimedOut}}, {kLinePeerBusy}, {kLineRequestTimedOut}},
        {"both, the caller's a moment first",
         {{Caller, RequestEnd::TimedOut}, {Callee, RequestEnd::TimedOut}},
         {kLineRequestTimedOut},
         {kLineRequestTimedOut}},
        {"both, the callee's a moment first",
         {{Callee, RequestEnd::TimedOut}, {Caller, RequestEnd::TimedOut}},
         {kLineRequestTimedOut},
         {kLineRequestTimedOut}},
        {"caller withdraws by hand", {{Caller, RequestEnd::ByUser}}, {}, {kLinePeerWithdrew}},
        {"callee refuses by hand", {{Callee, RequestEnd::ByUser}}, {kLinePeerBusy}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.ClearLogs();
        b.ClearLogs();
        Apply(a, a.m.Start(true));
        Deliver();
        ASSERT_EQ(b.m.State(), CallState::Ringing);
        a.ClearLogs();
        b.ClearLogs();
        for (const End& e : c.ends) {
            if (e.who == Caller) Apply(a, a.m.Withdraw(e.how));
            else Apply(b, b.m.Refuse(e.how));
        }
        Deliver();
        EXPECT_EQ(a.lines, c.linesA);
        EXPECT_EQ(b.lines, c.linesB);
        // Each side sent its one refusal at most; nothing answers a late one.
        for (Side* s : {&a, &b}) {
            const bool ended = std::any_of(c.ends.begin(), c.ends.end(),
                                           [&](const End& e) { return (e.who == Caller) == (s == &a); });
            ASSERT_EQ(s->sent.size(), ended ? 1u : 0u);
            if (ended) {
                EXPECT_EQ(s->sent[0].first, CallEffect::SendRefusal);
            }
            EXPECT_TRUE(std::count(s->effects.begin(), s->effects.end(), CallEffect::RemoveBar));
        }
        EXPECT_TRUE(std::count(a.effects.begin(), a.effects.end(), CallEffect::StopMedia));
        EndTimers();
        ExpectIdleAndFree(a);
        ExpectIdleAndFree(b);
    }
}

TEST_F(TwoPrograms, LateAcceptanceIsAnsweredWithAHangUp) {
    Apply(a, a.m.Start(true));
    Deliver();
    Apply(a, a.m.Withdraw());  // in flight while B accepts
    Apply(b, b.m.Accept(true));
    Deliver();
    EXPECT_EQ(a.sent.back(), std::make_pair(CallEffect::SendHangUp, 0));
    EXPECT_EQ(b.m.State(), CallState::Ending);
    EndTimers();
    ExpectIdleAndFree(a);
    ExpectIdleAndFree(b);
}

// A device that cannot open: the acceptance still goes, then the hang-up, so
// the caller leaves whichever way they arrive.
TEST_F(TwoPrograms, DeviceFailureOnAcceptEndsBothSides) {
    Apply(a, a.m.Start(true));
    Deliver();
    Apply(b, b.m.Accept(true));
    Apply(b, b.m.DeviceFailed());
    EXPECT_TRUE(Said(b, kLineDeviceInit));
    Deliver();
    EXPECT_EQ(a.m.State(), CallState::Ending);
    EXPECT_TRUE(Said(a, kLinePeerHungUp));
}

// The peer's process is gone: this side hangs up without telling anybody.
TEST_F(TwoPrograms, PeerGoneEndsTheCallWithoutAMessage) {
    Connect(true);
    const size_t sent = a.sent.size();
    Apply(a, a.m.HangUp(false, ""));
    EXPECT_EQ(a.sent.size(), sent);
    EXPECT_TRUE(a.session.Stopped());
    Apply(a, a.m.EndTimer());
    ExpectIdleAndFree(a);
}

// The peer left the call without a word reaching here (its side stood still
// or its network went, and it counted this side gone), then calls again:
// the dead call ends here without a message and the new request rings, so
// the two can talk again.
TEST_F(TwoPrograms, ARequestFromThePeerOfARunningCallEndsThatCallAndRings) {
    Connect(true);
    Apply(b, b.m.PeerGone());
    Apply(b, b.m.EndTimer());
    a.ClearLogs();
    wire.clear();
    Apply(b, b.m.Start(true));
    Deliver();
    EXPECT_EQ(a.m.State(), CallState::Ringing);
    EXPECT_TRUE(a.sent.empty()) << "nothing may end the peer's new request";
    for (CallEffect e : {CallEffect::StopMedia, CallEffect::LayoutText, CallEffect::DestroyMedia, CallEffect::ShowRecvBar})
        EXPECT_TRUE(std::count(a.effects.begin(), a.effects.end(), e)) << static_cast<int>(e);
    EXPECT_FALSE(std::count(a.effects.begin(), a.effects.end(), CallEffect::StartEndTimer));
    EXPECT_TRUE(Said(a, kLinePeerHungUp));
    EXPECT_EQ(a.session.Current(), nullptr) << "the dead call's session is free for the new one";
    Apply(a, a.m.Accept(true));
    Deliver();
    EXPECT_EQ(a.m.State(), CallState::InCall);
    EXPECT_EQ(b.m.State(), CallState::InCall);
}

// Both sides call each other at the same moment: neither request is shown
// or answered on the other side, and each waits for its answer until its
// bar runs out (or its caller withdraws it).
TEST_F(TwoPrograms, CrossedRequestsEachWaitForTheirAnswer) {
    Apply(a, a.m.Start(true));
    Apply(b, b.m.Start(false));
    Deliver();
    for (Side* s : {&a, &b}) {
        EXPECT_EQ(s->m.State(), CallState::Requesting);
        ASSERT_EQ(s->sent.size(), 1u) << "only its own request went out";
        EXPECT_EQ(s->sent.front().first, CallEffect::SendRequest);
        EXPECT_FALSE(Said(*s, kLinePeerBusy));
        EXPECT_EQ(std::count(s->effects.begin(), s->effects.end(), CallEffect::ShowRecvBar), 0);
    }
    Apply(a, a.m.Withdraw(RequestEnd::TimedOut));
    Apply(b, b.m.Withdraw(RequestEnd::TimedOut));
    Deliver();
    EndTimers();
    ExpectIdleAndFree(a);
    ExpectIdleAndFree(b);
}

// A request that finds this side in the last second of a call is refused
// at once: the caller hears "对方现在不方便" instead of ringing out its 90
// seconds.
TEST_F(TwoPrograms, ARequestWhileBusyIsAnsweredWithARefusal) {
    Connect(true);
    Apply(a, a.m.HangUp(true, ""));
    b.ClearLogs();
    // B calls back in A's last second, before the hang-up reached it.
    Apply(a, a.m.PeerCalls(true, 90));
    ASSERT_EQ(a.sent.back().first, CallEffect::SendRefusal);
    Deliver();
    EndTimers();
    ExpectIdleAndFree(a);
    ExpectIdleAndFree(b);
}

// The window is hidden from the user (lock, lost network, a capture of the
// whole screen): whatever call runs in it ends and the peer is told, so the
// peer's side leaves its call, request or ringing bar as well.
TEST_F(TwoPrograms, HidingTheWindowEndsItsCallAndTellsThePeer) {
    enum class At { Ringing, Requesting, InCall };
    for (At at : {At::Ringing, At::Requesting, At::InCall}) {
        SCOPED_TRACE(static_cast<int>(at));
        if (at == At::InCall) {
            Connect(false);
        } else {
            Apply(at == At::Ringing ? b : a, (at == At::Ringing ? b : a).m.Start(true));
            Deliver();
        }
        a.ClearLogs();
        b.ClearLogs();
        Apply(a, a.m.Cover());
        EXPECT_EQ(a.sent.size(), 1u);
        EXPECT_NE(a.m.State(), at == At::Ringing ? CallState::Ringing : CallState::InCall);
        Deliver();
        EXPECT_TRUE(b.effects.size() > 0) << "the peer heard of it";
        EXPECT_NE(b.m.State(), CallState::InCall);
        EXPECT_NE(b.m.State(), CallState::Ringing);
        EXPECT_NE(b.m.State(), CallState::Requesting);
        if (at == At::Ringing) {
            EXPECT_TRUE(Said(b, kLinePeerBusy));
        }
        EndTimers();
        ExpectIdleAndFree(a);
        ExpectIdleAndFree(b);
    }
    EXPECT_TRUE(a.m.Cover().actions.empty()) << "nothing to end while idle";
}

// Hidden by the lock or a lost network, the window says what became of its
// call; hidden for a capture the user started, nothing.
TEST(CallMachine, HidingSaysWhatEndedTheCall) {
    struct Case {
        CoverReason why;
        bool ringing;
        const char* line;  // null: none
    };
    for (Case c : {Case {CoverReason::Locked, false, kLineLockEnded}, Case {CoverReason::Locked, true, kLineLockRefused},
                   Case {CoverReason::NetworkLost, false, kLineNetworkEnded}, Case {CoverReason::NetworkLost, true, nullptr},
                   Case {CoverReason::Hidden, false, nullptr}, Case {CoverReason::Hidden, true, nullptr}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.why)) + (c.ringing ? " ringing" : " in call"));
        AvSession session;
        int w = 0;
        CallMachine m(session, &w);
        if (c.ringing) {
            m.PeerRequest(true, 90);
        } else {
            m.Start(true);
            m.PeerAccepted(true);
        }
        const CallStep s = m.Cover(c.why);
        std::vector<std::string> lines;
        for (const CallAction& a : s.actions)
            if (a.effect == CallEffect::SysLine) lines.push_back(a.text);
        EXPECT_EQ(lines, c.line ? std::vector<std::string> {c.line} : std::vector<std::string> {});
        EXPECT_EQ(m.State(), c.ringing ? CallState::Idle : CallState::Ending);
    }
}

// A call that hears nothing of its peer (no sound, picture or
// acknowledgement) for the peer's own 15 s while it sends, ends here without
// a message; silence while nothing is sent (a muted microphone, no camera)
// proves nothing and never ends it.
TEST(PeerSilenceWatch, SilentOnlyAfterFifteenSecondsOfSendingUnheard) {
    struct Look {
        int64_t ms;
        uint64_t signs;
        bool sending, silent;
    };
    struct Case {
        const char* name;
        std::vector<Look> looks;
    };
    const std::vector<Case> cases = {
        {"heard every second", {{1000, 1, true, false}, {9000, 2, true, false}, {23000, 3, true, false}}},
        {"unheard 15 s", {{1000, 0, true, false}, {15999, 0, true, false}, {16000, 0, true, true}}},
        {"heard late resets", {{14000, 1, true, false}, {28999, 1, true, false}, {29000, 1, true, true}}},
        {"not sending", {{1000, 0, false, false}, {60000, 0, false, false}, {74999, 0, true, false},
                         {75000, 0, true, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerSilenceWatch w;
        w.Reset(1000, 0);
        for (const Look& l : c.looks) EXPECT_EQ(w.Silent(l.ms, l.signs, l.sending), l.silent) << l.ms;
    }
}

// The loop's ticks about once a second; a gap of the peer's silence or more
// is a stand-still, told for a while after the loop runs again (and before
// its first tick after it).
TEST(StandStillWatch, GapsOfThePeersSilenceAreStandStills) {
    struct Look {
        int64_t ms;
        bool tick;       // a tick at that time (else only a look)
        bool ended;      // the tick ends a stand-still
        bool stoodStill;  // what a look then says
    };
    struct Case {
        const char* name;
        std::vector<Look> looks;
    };
    const std::vector<Case> cases = {
        {"never ticked", {{100000, false, false, false}}},
        {"running", {{1000, true, false, false}, {2000, true, false, false}, {3100, false, false, false}}},
        {"a short pause", {{1000, true, false, false}, {15999, true, false, false}, {16500, false, false, false}}},
        {"stood still, seen before the tick", {{1000, true, false, false}, {16000, false, false, true}}},
        {"stood still, told after it",
         {{1000, true, false, false}, {31000, true, true, true}, {40999, false, false, true},
          {41000, false, false, false}}},
        {"told again after the next one",
         {{1000, true, false, false}, {31000, true, true, true}, {32000, true, false, true},
          {50000, true, true, true}, {59999, false, false, true}, {60000, false, false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandStillWatch w;
        for (const Look& l : c.looks) {
            if (l.tick) {
                EXPECT_EQ(w.Tick(l.ms), l.ended) << l.ms;
            }
            EXPECT_EQ(w.StoodStill(l.ms), l.stoodStill) << l.ms;
        }
    }
}

// This side stood still: a call or own request ends with the line that
// says so, the peer told; a request ringing here, or nothing, is left.
TEST(CallMachine, AStandStillEndsWhatThisSideRuns) {
    enum class At { Idle, Requesting, Ringing, InCall, Ending };
    for (At at : {At::Idle, At::Requesting, At::Ringing, At::InCall, At::Ending}) {
        SCOPED_TRACE(static_cast<int>(at));
        AvSession session;
        int w = 0;
        CallMachine m(session, &w);
        if (at == At::Requesting || at == At::InCall || at == At::Ending) m.Start(true);
        if (at == At::InCall) m.PeerAccepted(true);
        if (at == At::Ending) m.HangUp(true, "");
        if (at == At::Ringing) m.PeerRequest(true, 90);
        const CallStep s = m.StoodStill();
        const bool ends = at == At::Requesting || at == At::InCall;
        EXPECT_EQ(s.result, ends);
        const std::vector<CallAction> lines = [&] {
            std::vector<CallAction> l;
            std::copy_if(s.actions.begin(), s.actions.end(), std::back_inserter(l),
                         [](const CallAction& a) { return a.effect == CallEffect::SysLine; });
            return l;
        }();
        EXPECT_EQ(lines.size(), ends ? 1u : 0u);
        if (!ends) continue;
        EXPECT_EQ(lines[0].text, kLineStoodStill);
        EXPECT_TRUE(s.Has(CallEffect::SendHangUp));
        EXPECT_TRUE(s.Has(CallEffect::StopMedia));
        EXPECT_EQ(m.State(), CallState::Ending);
        EXPECT_TRUE(session.Stopped());
    }
}

// The peer calls anew while this side, having stood still, still holds the
// call: the call ends with the stand-still's line and the request rings.
TEST_F(TwoPrograms, APeersNewRequestAfterAStandStillSaysWhyTheOldCallEnded) {
    Connect(true);
    a.ClearLogs();
    Apply(a, a.m.PeerCalls(true, kCallRequestSeconds, kLineStoodStill));
    EXPECT_EQ(a.lines, std::vector<std::string>{kLineStoodStill});
    EXPECT_EQ(a.m.State(), CallState::Ringing);
}

// A peer silent on the heartbeats' road as well is told as gone offline.
TEST_F(TwoPrograms, ASilentPeerWhoseHeartbeatsStoppedIsToldGone) {
    Connect(true);
    a.ClearLogs();
    Apply(a, a.m.PeerSilent(true));
    EXPECT_TRUE(a.sent.empty());
    EXPECT_TRUE(Said(a, kLinePeerGone));
    EXPECT_FALSE(Said(a, kLinePeerHungUp));
}

TEST_F(TwoPrograms, ASilentPeerEndsTheCallHereWithoutAMessage) {
    Connect(true);
    a.ClearLogs();
    Apply(a, a.m.PeerSilent());
    EXPECT_EQ(a.m.State(), CallState::Ending);
    EXPECT_TRUE(a.sent.empty());
    EXPECT_TRUE(Said(a, kLinePeerHungUp));
    EXPECT_TRUE(std::count(a.effects.begin(), a.effects.end(), CallEffect::StopMedia));
    Apply(a, a.m.EndTimer());
    ExpectIdleAndFree(a);
    // Only a running call is judged.
    Apply(a, a.m.Start(true));
    EXPECT_TRUE(a.m.PeerSilent().actions.empty());
}

// The peer's heartbeats stop in each state of a call: whatever runs ends
// here with the line, nothing goes to the dead peer, and the session and
// every capture and player are free again after the end timer.
TEST(CallMachine, PeerGoneEndsWhatRunsInEveryState) {
    enum class At { Idle, Requesting, Ringing, InCallCaller, InCallCallee, Ending };
    struct Case {
        At at;
        bool ends, stopsMedia;
    };
    for (Case c : {Case {At::Idle, false, false}, Case {At::Requesting, true, true}, Case {At::Ringing, true, false},
                   Case {At::InCallCaller, true, true}, Case {At::InCallCallee, true, true},
                   Case {At::Ending, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.at));
        AvSession session;
        int w = 0;
        CallMachine m(session, &w);
        switch (c.at) {
        case At::Idle: break;
        case At::Requesting: m.Start(false); break;
        case At::Ringing: m.PeerRequest(true, 90); break;
        case At::InCallCaller:
            m.Start(true);
            m.PeerAccepted(true);
            break;
        case At::InCallCallee:
            m.PeerRequest(false, 90);
            m.Accept(false);
            break;
        case At::Ending:
            m.Start(true);
            m.HangUp(true, "");
            break;
        }
        const CallStep s = m.PeerGone();
        EXPECT_EQ(s.result, c.ends);
        const bool said = std::any_of(s.actions.begin(), s.actions.end(), [](const CallAction& a) {
            return a.effect == CallEffect::SysLine && a.text == kLinePeerGone;
        });
        EXPECT_EQ(said, c.ends);
        EXPECT_EQ(s.Has(CallEffect::StopMedia), c.stopsMedia);
        EXPECT_EQ(s.Has(CallEffect::RemoveBar), c.ends);
        for (CallEffect e : {CallEffect::SendHangUp, CallEffect::SendRefusal, CallEffect::SendAccept})
            EXPECT_FALSE(s.Has(e));
        if (!c.ends) continue;
        EXPECT_TRUE(session.Stopped());
        m.EndTimer();
        EXPECT_EQ(m.State(), CallState::Idle);
        EXPECT_EQ(session.Current(), nullptr);
        // A new call afterwards starts normally.
        EXPECT_TRUE(m.Start(true).result);
    }
}

TEST(CallMachine, SecondSessionIsRefused) {
    AvSession session;
    int w1 = 0, w2 = 0, w3 = 0;
    CallMachine host(session, &w1), other(session, &w2), ringing(session, &w3);
    ASSERT_TRUE(host.Start(true).result);

    const CallStep s = other.Start(true);
    EXPECT_FALSE(s.result);
    ASSERT_EQ(s.actions.size(), 1u);
    EXPECT_EQ(s.actions[0].text, kLineOneSession);
    EXPECT_EQ(other.State(), CallState::Idle);

    // Accepting while another window hosts: said, and the request refused.
    ASSERT_TRUE(ringing.PeerRequest(true, 90).result);
    const CallStep acc = ringing.Accept(true);
    EXPECT_FALSE(acc.result);
    EXPECT_TRUE(acc.Has(CallEffect::SendRefusal));
    EXPECT_FALSE(acc.Has(CallEffect::BuildLocal));
    EXPECT_EQ(ringing.State(), CallState::Idle);

    // A hang-up in a window that does not host leaves the running call alone.
    ASSERT_TRUE(ringing.PeerRequest(true, 90).result);
    ringing.PeerHangUp();
    ringing.EndTimer();
    EXPECT_TRUE(session.IsHost(&w1));
    EXPECT_FALSE(session.Stopped());
}

TEST(CallMachine, RequestWhileBusyIsNotShownAndSecondsAreClamped) {
    AvSession session;
    int w = 0;
    struct Case {
        int seconds, shown;
    };
    for (Case c : {Case {120, 90}, Case {-5, 0}, Case {60, 60}}) {
        CallMachine m(session, &w);
        const CallStep s = m.PeerRequest(false, c.seconds);
        ASSERT_TRUE(s.result);
        ASSERT_EQ(s.actions.size(), 1u);
        EXPECT_EQ(s.actions[0].value, c.shown);
        EXPECT_FALSE(s.actions[0].audio);
        EXPECT_FALSE(m.PeerRequest(true, 90).result);  // busy now
    }
}

// Closing a window whose request is still waiting on the callee's side has
// no media, so no hang-up goes.
TEST(CallMachine, HangUpTellsThePeerOnlyWithMedia) {
    AvSession session;
    int w = 0;
    CallMachine m(session, &w);
    m.PeerRequest(true, 90);
    const CallStep s = m.HangUp(true, "");
    EXPECT_TRUE(s.result);
    EXPECT_FALSE(s.Has(CallEffect::SendHangUp));
    EXPECT_FALSE(m.HangUp(true, "").result);  // once
}

// The merged window switches away from a ringing conversation: the bar goes
// and nothing reaches the peer; the request shows again on the return (the
// contact keeps it) and can be accepted. Nothing but a ringing request is
// set aside.
TEST_F(TwoPrograms, ARingingRequestSetAsideShowsAgainAndIsAccepted) {
    Apply(a, a.m.Start(true));
    Deliver();
    ASSERT_EQ(b.m.State(), CallState::Ringing);
    b.ClearLogs();
    const CallStep aside = b.m.SetAside();
    Apply(b, aside);
    EXPECT_TRUE(aside.result);
    EXPECT_EQ(b.effects, std::vector<CallEffect> {CallEffect::RemoveBar});
    EXPECT_TRUE(wire.empty()) << "the peer is told nothing";
    EXPECT_EQ(b.m.State(), CallState::Idle);
    EXPECT_EQ(a.m.State(), CallState::Requesting);
    ASSERT_TRUE(b.m.PeerRequest(true, 60).result);
    Apply(b, b.m.Accept(true));
    Deliver();
    EXPECT_EQ(a.m.State(), CallState::InCall);
    EXPECT_EQ(b.m.State(), CallState::InCall);
    for (CallMachine* m : {&a.m, &b.m}) EXPECT_FALSE(m->SetAside().result) << "a running call stays";
    EXPECT_EQ(b.m.State(), CallState::InCall);
}

TEST(AvSession, WindowThatFailsToOpenReleasesTheSession) {
    AvSession session;
    int w1 = 0, w2 = 0;
    EXPECT_FALSE(session.StartWithWindow(&w1, [] { return false; }));
    EXPECT_EQ(session.Current(), nullptr);
    EXPECT_TRUE(session.Stopped());
    EXPECT_TRUE(session.StartWithWindow(&w2, [] { return true; }));
    EXPECT_TRUE(session.IsHost(&w2));
    // A taken session opens no window at all.
    bool opened = false;
    EXPECT_FALSE(session.StartWithWindow(&w1, [&] { return opened = true; }));
    EXPECT_FALSE(opened);
    // Only the host stops or releases it.
    session.Stop(&w1);
    session.Release(&w1);
    EXPECT_FALSE(session.Stopped());
    session.Release(&w2);
    EXPECT_EQ(session.Current(), nullptr);
}

TEST(CallMediaRecord, OneLittleEndianWord) {
    EXPECT_EQ(CallMediaRecord {1}.Write(), (std::vector<uint8_t> {1, 0, 0, 0}));
    EXPECT_EQ(CallMediaRecord {0}.Write(), (std::vector<uint8_t> {0, 0, 0, 0}));
    const uint8_t bytes[] = {0x02, 0x01, 0, 0};
    ASSERT_TRUE(CallMediaRecord::Read(bytes, 4));
    EXPECT_EQ(CallMediaRecord::Read(bytes, 4)->media, 0x102u);
    EXPECT_TRUE(CallMediaRecord::Read(bytes, 4)->Audio());
    EXPECT_FALSE(CallMediaRecord::Read(bytes, 3));
}

TEST(ConferenceRecord, PayloadSenderMustBeTheMessageSender) {
    const uint8_t rec[16] = {0x40, 0xE2, 0x01, 0, 0, 0, 0, 0, 7, 0, 0, 0};  // 123456, conference 7
    struct Case {
        size_t size;
        int64_t sender;
        bool accepted;
    };
    for (Case c : {Case {16, 123456, true}, Case {16, 8888888, false}, Case {7, 123456, false},
                   Case {16, 0, false}}) {
        SCOPED_TRACE(c.sender);
        EXPECT_EQ(ConferenceRecordFromSender(rec, c.size, c.sender), c.accepted);
    }
}

}  // namespace
}  // namespace chat
