// The real program with a driver for calls between two clients: it logs in
// (PALVO_E2E_USER, PALVO_E2E_PWD), waits for the link to the peer
// (PALVO_E2E_PEER), opens the chat with it, puts a generated tone of
// PALVO_E2E_TONE_HZ in place of the microphone (the speaker is the sound
// server's default sink) and plays one side (PALVO_E2E_ROLE):
//   caller: 1. calls (audio); the peer accepts; hangs up once the peer's
//              tone has played here for PALVO_E2E_CALL_SECONDS;
//           2. takes the peer's call and waits for its hang-up;
//           3. calls; the peer refuses;
//           4. calls and lets the request time out (the bar's count cut
//              short), so the peer is told of the withdrawal;
//           6. calls with video; once the peer's pictures are decoded here
//              (the peer likewise) types words with markup, which show as
//              text in its own speech box and in the peer's, then hangs up;
//           5. calls; the peer accepts, then its process is killed: this
//              side hangs up by the exit button and ends alone.
//   callee: the other half of each.
// After each call both sides report what still runs. Reports "event: ..."
// lines; PALVO_E2E_SHOT_<name> are the chat window's pictures.
// With PALVO_E2E_RELAY_PLAN set the sides play one audio call instead (see
// RelayTick), through which the caller's address changes.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/av_chatbox.h"
#include "chat/call_media.h"
#include "chat/core/call_state.h"
#include "chat/palvo_chat.h"
#include "chat/parts/conference_video.h"
#include "main/chat_list.h"
#include "main/conference_controller.h"
#include "main/notifier_fired.h"
#include "media/audio_mix.h"
#include "media/av_peers.h"
#include "chat/core/chat_payload.h"
#include "chat/core/conference_state.h"
#include "util/text.h"
#include "main/core/session.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "media/devices/source_factory.h"
#include "media/av_peers.h"
#include "media/devices/view/call_screen.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "platform/message_queue.h"
#include "tests/support/conference_steps.h"
#include "tests/support/e2e_driver.h"
#include "platform/gtk/window_shot.h"
#include "util/paths.h"
#include "util/session_globals.h"

namespace {

using e2e::Env;
using e2e::Event;
using e2e::JsQuote;

// Words typed during the video call, markup included.
const char* const kWords = "<b>粗</b><img src=x onerror=alert(1)>你好";
const char* const kReply = "收到";

std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js) {
    return w ? w->CallScriptFunction("eval", {js}).AsText() : std::string();
}

using media::devices::Rect;

// Distinct strong colours in r of the picture: the generated camera's colour
// bars give several, a placeholder or a black picture none.
int StrongColours(GdkPixbuf* pb, const Rect& r) {
    std::set<int> seen;
    const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, gdk_pixbuf_get_height(pb)); y += 2)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, gdk_pixbuf_get_width(pb)); x += 2) {
            const guchar* p = gdk_pixbuf_get_pixels(pb) + y * stride + x * n;
            auto level = [](guchar c) { return c > 170 ? 1 : (c < 40 ? 0 : -1); };
            const int a = level(p[0]), b = level(p[1]), c = level(p[2]);
            if (a >= 0 && b >= 0 && c >= 0 && (a | b | c)) seen.insert(a * 4 + b * 2 + c);
        }
    return static_cast<int>(seen.size());
}

// The generated cameras' patterns.
const int kBars = 0, kGreen = 5;

// Nine in ten sampled pixels of r plain green.
bool MostlyGreen(GdkPixbuf* pb, const Rect& r) {
    int all = 0, green = 0;
    const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, gdk_pixbuf_get_height(pb)); y += 2)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, gdk_pixbuf_get_width(pb)); x += 2) {
            const guchar* p = gdk_pixbuf_get_pixels(pb) + y * stride + x * n;
            ++all;
            green += p[0] < 60 && p[1] > 170 && p[2] < 60;
        }
    return all > 0 && green * 10 >= all * 9;
}

// The pattern in r: bars give several strong colours (a corner view fewer),
// green one.
bool ShowsPattern(GdkPixbuf* pb, const Rect& r, int pattern, int minColours) {
    return pattern == kGreen ? MostlyGreen(pb, r) : StrongColours(pb, r) >= minColours;
}

class Driver : public app::StartupObserver {
public:
    void OnMainWindowCreated(mainwnd::CPalvoDlg& dlg) override {
        m_dlg = &dlg;
        m_start = g_get_monotonic_time();
        mainwnd::RegisterChatMethods();
        m_caller = std::string(Env("PALVO_E2E_ROLE") ? Env("PALVO_E2E_ROLE") : "caller") == "caller";
        m_peer = Env("PALVO_E2E_PEER") ? std::atoll(Env("PALVO_E2E_PEER")) : 0;
        m_sources.toneHz = Env("PALVO_E2E_TONE_HZ") ? std::atof(Env("PALVO_E2E_TONE_HZ")) : 440.0;
        // The caller's camera shows colour bars, the callee's plain green,
        // so each screen tells the peer's picture from its own.
        m_sources.cameraPattern = m_caller ? kBars : kGreen;
        media::devices::SetSources(&m_sources);
        m_callSeconds = Env("PALVO_E2E_CALL_SECONDS") ? std::atoi(Env("PALVO_E2E_CALL_SECONDS")) : 4;
        m_relayPlan = Env("PALVO_E2E_RELAY_PLAN") != nullptr;
        g_timeout_add(100, OnTick, this);
    }

private:
    static gboolean OnTick(gpointer self) { return static_cast<Driver*>(self)->Tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }
    int64_t Ms() const { return (g_get_monotonic_time() - m_start) / 1000; }
    int64_t StepMs() const { return (g_get_monotonic_time() - m_stepStart) / 1000; }
    void Next(int s) {
        m_step = s;
        m_stepStart = g_get_monotonic_time();
    }
    chat::CPalvoChat* Chat() { return mainwnd::FindChatWindow(m_peer, chat::CHAT_SINGLE); }
    chat::CallPart* Call() { return Chat() ? Chat()->CallState() : nullptr; }
    chat::CallState State() { return Call() ? Call()->Machine().State() : chat::CallState::Idle; }
    std::string ChatEval(const std::string& js) { return Eval(Chat(), js); }
    bool ChatReady() { return Chat() && Chat()->IsMapped() && ChatEval("String(g_bPageInited)") == "true"; }
    void Click(const char* id) {
        ChatEval(std::string("var b=document.getElementById('") + id + "');if(b)b.click();1");
    }
    bool Shown(const char* id) { return ChatEval(std::string("String($('#") + id + "').length>0)") == "true"; }
    int Lines(const std::string& text) {
        return std::atoi(ChatEval("String(window.__lines.filter(function(l){return l===" + JsQuote(text) +
                                  ";}).length)").c_str());
    }
    void Shot(const char* name) { e2e::SaveWindowShot(Chat(), Env((std::string("PALVO_E2E_SHOT_") + name).c_str())); }
    // What still runs once a call has ended on this side.
    void ReportEnded(const std::string& call) {
        const bool media = Call() && Call()->Media();
        Event(call + " ended session=" + (chat::TheAvSession().Current() ? "1" : "0") +
              " stopped=" + (chat::TheAvSession().Stopped() ? "1" : "0") + " media=" + (media ? "1" : "0") +
              " engine-av-stopped=" + std::to_string(net::Engine().g_bAvStopped.load()) +
              " boxes=" + (Call() && (Call()->ChatboxPeer() || Call()->ChatboxSelf()) ? "1" : "0") +
              " toolbar=" + (Shown("av_toolbar") ? "1" : "0") + " bar=" + (Shown("waitbar_avrecv") || Shown("waitbar_send") ? "1" : "0"));
    }
    std::string BoxText(chat::CPalvoAVChatbox* box) {
        return box && box->m_bDocComplete ? Eval(box, "String($('#msg').text())") : std::string();
    }
    // The speech box shows the words literally: no markup made it in.
    bool BoxShows(chat::CPalvoAVChatbox* box) {
        if (!box || !box->m_bDocComplete || !box->IsMapped()) return false;
        return Eval(box, "String($('#msg').text())") == kWords &&
               Eval(box, "String($('#msg b, #msg img, #msg script').length)") == "0";
    }
    // Decoded pictures of the peer's camera, reported once. The caller,
    // whose pictures leave later, waits for more before it hangs up.
    bool SawPictures() {
        chat::CallMedia* m = Call() ? Call()->Media() : nullptr;
        if (!m || m->VideoOut().Pictures() < (m_caller ? 40u : 10u)) return false;
        if (!m_reportedPictures)
            Event("call6 pictures width=" + std::to_string(m->VideoOut().LastWidth()) +
                  " toolbar=" + (Shown("av_toolbar") ? "1" : "0") + " background=" + (Shown("av_background") ? "1" : "0"));
        m_reportedPictures = true;
        return true;
    }
    media::devices::CallScreen* Screen() { return Call() ? Call()->Screen() : nullptr; }
    Rect ChatRect() {
        Rect r;
        if (Chat()) Chat()->GetWindowRect(&r.x, &r.y, &r.width, &r.height);
        return r;
    }
    // The screen in its place over the window with pictures in both views.
    bool ScreenReady(int width) {
        media::devices::CallScreen* s = Screen();
        return s && s->ScreenRect().width == width && s->View().HasPicture() && s->GetSelfView() &&
               s->GetSelfView()->View().HasPicture() && Call()->Media()->VideoOut().Shown() > 0;
    }
    // The chat window with the screen and the self view on it, as they lie;
    // reports whether the screen shows the peer's bars and the self view the
    // own camera's.
    void ScreenShot(const std::string& what, const char* shotName) {
        media::devices::CallScreen* s = Screen();
        if (!s || !s->GetSelfView()) {
            Event(what + " no-screen");
            return;
        }
        const Rect P = ChatRect();
        std::vector<GtkWidget*> wins {GTK_WIDGET(Chat()->GetGtkWindow())};
        GtkWidget* self = s->GetSelfView()->Window();
        if (s->RemoteLarge()) {
            wins.push_back(s->Window());
            wins.push_back(self);
        } else {
            wins.push_back(self);
            wins.push_back(s->Window());
        }
        const GdkRectangle area {P.x, P.y, P.width, P.height};
        GdkPixbuf* pb = shot::DrawWindowsIn(wins, area);
        if (!pb) {
            Event(what + " no-picture");
            return;
        }
        if (const char* path = Env((std::string("PALVO_E2E_SHOT_") + shotName).c_str())) shot::SavePng(pb, path);
        const Rect screen = s->ScreenRect(), corner = s->GetSelfView()->WindowRect();
        const Rect large = s->RemoteLarge() ? screen : corner;
        const Rect small = s->RemoteLarge() ? corner : screen;
        // The large picture beside the small one, the small one whole.
        const Rect beside {large.x - P.x, large.y - P.y, small.x - large.x, large.height};
        const Rect inner {small.x - P.x, small.y - P.y, small.width, small.height};
        const int ownPattern = m_caller ? kBars : kGreen, peerPattern = m_caller ? kGreen : kBars;
        const bool peer = s->RemoteLarge() ? ShowsPattern(pb, beside, peerPattern, 4)
                                           : ShowsPattern(pb, inner, peerPattern, 3);
        const bool own = s->RemoteLarge() ? ShowsPattern(pb, inner, ownPattern, 3)
                                          : ShowsPattern(pb, beside, ownPattern, 4);
        g_object_unref(pb);
        Event(what + " screen=" + std::to_string(screen.width) + "x" + std::to_string(screen.height) +
              " window=" + std::to_string(P.width) + "x" + std::to_string(P.height) + " remote-large=" +
              (s->RemoteLarge() ? "1" : "0") + " peer-pattern=" + (peer ? "1" : "0") +
              " self-pattern=" + (own ? "1" : "0"));
    }
    // A call starts once the peer's window has had time to settle; one click.
    bool Launch() {
        if (StepMs() < 1500) return false;
        Click("launch_audio");
        return true;
    }
    // The answer comes a second after the bar showed, so the caller sees
    // its own request first.
    bool Answer(const char* button) {
        if (StepMs() < 1000) return false;
        Click(button);
        return true;
    }
    bool Idle() { return State() == chat::CallState::Idle && !chat::TheAvSession().Current(); }
    void Finish() {
        m_step = 999;
        Event("exit-requested");
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_APPEXIT);
    }

    bool Tick() {
        if (!m_dlg || !platform::IsWindow(platform::Windows().g_hMainWnd)) return false;
        const char* timeout = Env("PALVO_E2E_TIMEOUT_MS");
        if (m_step != 999 && timeout && Ms() > std::atoll(timeout)) {
            Event("timeout step=" + std::to_string(m_step) + " state=" + chat::ToString(State()) +
                  " lines=" + ChatEval("window.__lines.join('|')"));
            Finish();
            return false;
        }
        if (m_step == 999) return false;
        switch (m_step) {
        case 0:
            if (m_dlg->IsMapped() && !m_dlg->LastInitArgs().empty() && Eval(m_dlg, "typeof $") == "function") {
                Eval(m_dlg, "$('#login_user_id').val(" + JsQuote(Env("PALVO_E2E_USER")) + ");$('#login_pwd').val(" +
                                JsQuote(Env("PALVO_E2E_PWD")) + ");$('#login_btn').click();1");
                Next(1);
            }
            return true;
        case 1: {
            const model::ContactRecord c = model::GetContactCopy(m_peer);
            if (mainwnd::g_bLoggedIn && c.m_bOnline && c.m_bLinked) {
                Event("linked ms=" + std::to_string(Ms()));
                mainwnd::OpenContactChat(m_peer);
                Next(2);
            }
            return true;
        }
        case 2:
            if (ChatReady()) {
                ChatEval("window.__lines=[];var f=window.fnAppendSysMsg;window.fnAppendSysMsg=function(ts,msg){"
                         "window.__lines.push(String(msg));return f.apply(this,arguments);};1");
                Event("chat-ready");
                Next(Env("PALVO_E2E_LOSSY") ? LossyFirstStep() : 10);
            }
            return true;
        default: break;
        }
        if (m_relayPlan) return RelayTick();
        if (m_step >= 100) return LossyTick();
        return m_caller ? CallerTick() : CalleeTick();
    }

    // Both sides: in call, the peer's sound arrived for the call's seconds.
    bool HeardPeer(uint64_t since) { return chat::RoutedAudioFrames() >= since + static_cast<uint64_t>(m_callSeconds); }

    bool CallerTick() {
        switch (m_step) {
        // 1. Audio call, hung up here.
        case 10:
            // The callee's window must be open before the request goes.
            if (Launch()) Next(15);
            return true;
        case 15:
            if (State() == chat::CallState::Requesting) {
                Event("call1 requested bar=" + std::string(ChatEval("String(fnIsAVWaitBarSend())")));
                Shot("request");
                Next(11);
            }
            return true;
        case 11:
            if (State() == chat::CallState::InCall) {
                Event("call1 in-call toolbar=" + std::string(Shown("av_toolbar") ? "1" : "0"));
                m_heard = chat::RoutedAudioFrames();
                Next(12);
            }
            return true;
        case 12:
            if (HeardPeer(m_heard)) {
                Shot("incall");
                Event("call1 heard frames=" + std::to_string(chat::RoutedAudioFrames() - m_heard));
                Click("av_exit");
                Next(13);
            }
            return true;
        case 13:
            if (Idle()) {
                ReportEnded("call1");
                Next(20);
            }
            return true;
        // 2. The peer calls; its hang-up ends the call here.
        case 20:
            if (Shown("waitbar_avrecv")) {
                Event("call2 ringing accept-audio=" + std::string(Shown("avr_accept_audio") ? "1" : "0"));
                Next(26);
            }
            return true;
        case 26:
            if (Answer("avr_accept_audio")) Next(21);
            return true;
        case 21:
            if (State() == chat::CallState::InCall) {
                Event("call2 in-call");
                Next(22);
            }
            return true;
        case 22:
            if (Idle() && Lines(chat::kLinePeerHungUp) >= 1) {
                ReportEnded("call2");
                Next(30);
            }
            return true;
        // 3. Refused by the peer.
        case 30:
            if (Launch()) Next(35);
            return true;
        case 35:
            if (State() == chat::CallState::Requesting) Next(31);
            return true;
        case 31:
            if (Idle() && Lines(chat::kLinePeerBusy) >= 1) {
                ReportEnded("call3");
                Next(40);
            }
            return true;
        // 4. The request times out here (its count cut short).
        case 40:
            if (Launch()) Next(45);
            return true;
        case 45:
            if (State() == chat::CallState::Requesting) Next(41);
            return true;
        case 41:
            if (StepMs() > 2000) {
                ChatEval("g_nWaitBarLeft=0;1");
                Next(42);
            }
            return true;
        case 42:
            if (Idle()) {
                ReportEnded("call4");
                Next(60);
            }
            return true;
        // 6. A video call: each side decodes the other's test pattern.
        case 60:
            if (StepMs() < 1500) return true;
            Click("launch_video");
            Next(65);
            return true;
        case 65:
            if (State() == chat::CallState::InCall) Next(61);
            return true;
        case 61:
            if (SawPictures() && ScreenReady(421)) {
                Shot("video");
                ScreenShot("call6", "screen");
                // Full size from the page's button.
                Click("av_screensize");
                Next(67);
            }
            return true;
        case 67:
            if (StepMs() > 10000 || (ChatRect().width == 642 && ScreenReady(640) && StepMs() > 1000)) {
                ScreenShot("call6 full", "screenfull");
                Click("av_screensize");
                Next(68);
            }
            return true;
        case 68:
            if (StepMs() > 10000 || (ChatRect().width == 423 && ScreenReady(421) && StepMs() > 1000)) {
                Event("call6 back window=" + std::to_string(ChatRect().width) + " screen=" +
                      std::to_string(Screen() ? Screen()->ScreenRect().width : 0));
                // A double click on the screen asks the window for the swap.
                platform::PostMessage(Chat()->GetSafeHwnd(), platform::WM_VIDEOFULLSIZEOFF);
                Next(69);
            }
            return true;
        case 69:
            if (StepMs() > 10000 || (Screen() && !Screen()->RemoteLarge() && StepMs() > 800)) {
                ScreenShot("call6 swapped", "screenswapped");
                Click("av_switch");
                Next(70);
            }
            return true;
        case 70:
            if (StepMs() > 10000 || (Screen() && Screen()->RemoteLarge() && StepMs() > 300)) {
                Event(std::string("call6 swapped back=") + (Screen() && Screen()->RemoteLarge() ? "1" : "0"));
                // The screen and its self view follow the window.
                const Rect P = ChatRect();
                Chat()->MoveWindow(P.x + 30, P.y + 20, P.width, P.height);
                const Rect s = Screen() ? Screen()->ScreenRect() : Rect {};
                const Rect v = Screen() && Screen()->GetSelfView() ? Screen()->GetSelfView()->WindowRect() : Rect {};
                Event(std::string("call6 moved screen-follows=") +
                      (s.x == P.x + 31 && s.y == P.y + 44 && v == media::devices::CornerViewRect(s) ? "1" : "0"));
                ChatEval("$('#local_textbox').text(" + JsQuote(kWords) + "); 1");
                ChatEval("document.getElementById('ok_btn').click(); 1");
                Next(63);
            }
            return true;
        case 63:
            // The own words in the own speech box, as text; the peer's box
            // gets a few seconds before the hang-up closes it.
            if (!m_selfBoxSeen && BoxShows(Call() ? Call()->ChatboxSelf() : nullptr)) {
                m_selfBoxSeen = true;
                Event("call6 self-box words=escaped");
            }
            // The peer answers once its box showed the words.
            if ((m_selfBoxSeen && BoxText(Call() ? Call()->ChatboxPeer() : nullptr) == kReply) || StepMs() > 20000) {
                if (Env("PALVO_CALLS_E2E_EXTRAS") && !ExtrasDone()) return true;
                Event(std::string("call6 reply in peer-box=") +
                      (BoxText(Call() ? Call()->ChatboxPeer() : nullptr) == kReply ? "1" : "0"));
                // Both boxes have stood for a while by now.
                e2e::SaveWindowShot(Call()->ChatboxSelf(), Env("PALVO_E2E_SHOT_selfbox"));
                Click("av_exit");
                Next(62);
            }
            return true;
        case 62:
            if (Idle()) {
                ReportEnded("call6");
                Next(50);
            }
            return true;
        // 5. The peer accepts, then its process dies; hung up here.
        case 50:
            if (Launch()) Next(55);
            return true;
        case 55:
            if (State() == chat::CallState::Requesting) Next(51);
            return true;
        case 51:
            if (State() == chat::CallState::InCall) {
                Event("call5 in-call");
                Next(52);
            }
            return true;
        case 52:
            // The peer is gone once its heartbeats stop; the call ends by itself.
            if (!model::GetContactCopy(m_peer).m_bOnline) {
                Event("call5 peer-offline");
                Next(53);
            }
            return true;
        case 53:
            if (Idle()) {
                Event(std::string("call5 self-ended line=") + (Lines(chat::kLinePeerGone) >= 1 ? "1" : "0"));
                ReportEnded("call5");
                Shot("end");
                Finish();
            }
            return true;
        default: return true;
        }
    }

    bool CalleeTick() {
        switch (m_step) {
        case 10:
            if (Shown("waitbar_avrecv")) {
                Event("call1 ringing accept-audio=" + std::string(Shown("avr_accept_audio") ? "1" : "0") +
                      " accept-video=" + (Shown("avr_accept_video") ? "1" : "0"));
                Shot("ringing");
                Next(16);
            }
            return true;
        case 16:
            if (Answer("avr_accept_audio")) Next(11);
            return true;
        case 11:
            if (State() == chat::CallState::InCall) {
                Event("call1 in-call toolbar=" + std::string(Shown("av_toolbar") ? "1" : "0"));
                Next(12);
            }
            return true;
        case 12:
            if (Idle() && Lines(chat::kLinePeerHungUp) >= 1) {
                ReportEnded("call1");
                Next(20);
            }
            return true;
        case 20:
            if (Launch()) Next(25);
            return true;
        case 25:
            if (State() == chat::CallState::Requesting) Next(21);
            return true;
        case 21:
            if (State() == chat::CallState::InCall) {
                Event("call2 in-call");
                m_heard = chat::RoutedAudioFrames();
                Next(22);
            }
            return true;
        case 22:
            if (HeardPeer(m_heard)) {
                Event("call2 heard frames=" + std::to_string(chat::RoutedAudioFrames() - m_heard));
                Click("av_exit");
                Next(23);
            }
            return true;
        case 23:
            if (Idle()) {
                ReportEnded("call2");
                Next(30);
            }
            return true;
        case 30:
            if (Shown("waitbar_avrecv")) Next(36);
            return true;
        case 36:
            if (Answer("avr_cancel")) Next(31);
            return true;
        case 31:
            if (Idle()) {
                ReportEnded("call3");
                Next(40);
            }
            return true;
        case 40:
            if (Shown("waitbar_avrecv")) Next(41);
            return true;
        case 41:
            if (Idle() && Lines(chat::kLinePeerWithdrew) >= 1) {
                ReportEnded("call4");
                Next(60);
            }
            return true;
        case 60:
            if (Shown("waitbar_avrecv")) {
                Event("call6 ringing accept-video=" + std::string(Shown("avr_accept_video") ? "1" : "0") +
                      " accept-audio=" + (Shown("avr_accept_audio") ? "1" : "0"));
                Next(66);
            }
            return true;
        case 66:
            if (Answer("avr_accept_video")) Next(61);
            return true;
        case 61:
            if (State() == chat::CallState::InCall) {
                Shot("video");
                Next(62);
            }
            return true;
        case 62:
            if (State() == chat::CallState::InCall && SawPictures() && !m_screenShot && ScreenReady(421)) {
                m_screenShot = true;
                ScreenShot("call6", "screen");
            }
            if (chat::CPalvoAVChatbox* box = Call() ? Call()->ChatboxPeer() : nullptr)
                if (box->m_bDocComplete) m_peerBoxText = Eval(box, "String($('#msg').html())");
            if (Idle() && !m_peerBoxSeen && !m_peerBoxReported) {
                m_peerBoxReported = true;
                Event("call6 peer-box last=" + m_peerBoxText);
            }
            if (!m_peerBoxSeen && BoxShows(Call() ? Call()->ChatboxPeer() : nullptr)) {
                m_peerBoxSeen = true;
                Event("call6 peer-box words=escaped");
                e2e::SaveWindowShot(Call()->ChatboxPeer(), Env("PALVO_E2E_SHOT_peerbox"));
                ChatEval("$('#local_textbox').text(" + JsQuote(kReply) + "); 1");
                ChatEval("document.getElementById('ok_btn').click(); 1");
            }
            if (Idle() && Lines(chat::kLinePeerHungUp) >= 1) {
                ReportEnded("call6");
                Next(50);
            }
            return true;
        case 50:
            if (Shown("waitbar_avrecv")) Next(56);
            return true;
        case 56:
            if (Answer("avr_accept_audio")) Next(51);
            return true;
        case 51:
            if (State() == chat::CallState::InCall) {
                m_heard = chat::RoutedAudioFrames();
                Next(52);
            }
            return true;
        case 52:
            // The peer's sound arrives, so its side is in the call too.
            if (chat::RoutedAudioFrames() >= m_heard + 2) {
                Event("call5 in-call; dying");
                // Killed in the middle of the call: no hang-up, no exit.
                std::_Exit(0);
            }
            return true;
        default: return true;
        }
    }

    // Through a lossy network (PALVO_E2E_LOSSY): a video call, an audio call
    // whose callee kills itself half-way (the caller ends it alone), and,
    // with the callee started again (PALVO_E2E_RESTARTED), an audio call.
    int LossyFirstStep() { return Env("PALVO_E2E_RESTARTED") ? 130 : 110; }
    bool LossyAnswer(const char* button, int next) {
        if (Shown("waitbar_avrecv") && Answer(button)) Next(next);
        return true;
    }
    bool LossyTick() {
        const bool in = State() == chat::CallState::InCall;
        switch (m_step) {
        // Caller and callee share the numbers: the caller starts at 110,
        // 120 and 130, the callee answers from the same steps.
        case 120:
        case 130:
            if (m_caller) {
                const model::ContactRecord c = model::GetContactCopy(m_peer);
                // The restarted peer needs its window open before the request.
                if (m_step == 130 && !(c.m_bOnline && c.m_bLinked && StepMs() > 4000)) return true;
                if (m_step == 130 && !m_lossyBack) {
                    m_lossyBack = true;
                    Event("lossy4 peer-back");
                    Next(130);
                    return true;
                }
                if (Launch()) Next(m_step + 1);
                return true;
            }
            return LossyAnswer("avr_accept_audio", m_step + 1);
        case 110:
            if (m_caller) {
                if (StepMs() > 1500) {
                    Click("launch_video");
                    Next(111);
                }
                return true;
            }
            return LossyAnswer("avr_accept_video", 111);
        case 121:
        case 131:
            if (in) {
                Event("lossy" + std::to_string((m_step - 100) / 10 + 1) + " in-call");
                m_heard = chat::RoutedAudioFrames();
                Next(m_step + 1);
            }
            return true;
        case 111:
            if (in) Next(112);
            return true;
        // Audio: the caller hangs up once the peer's sound played here.
        case 132:
            if (m_caller && !m_lossyExit && HeardPeer(m_heard)) {
                m_lossyExit = true;
                Event("lossy" + std::to_string((m_step - 100) / 10 + 1) + " heard frames=" +
                      std::to_string(chat::RoutedAudioFrames() - m_heard) + " ms=" + std::to_string(StepMs()));
                Click("av_exit");
            }
            if (Idle()) {
                m_lossyExit = false;
                const int n = (m_step - 100) / 10 + 1;
                if (!m_caller)
                    Event("lossy" + std::to_string(n) + " hung-up line=" + (Lines(chat::kLinePeerHungUp) >= 1 ? "1" : "0"));
                ReportEnded("lossy" + std::to_string(n));
                Finish();
            }
            return true;
        // Video: both sides check the peer's pattern on the screen; the
        // caller holds the call a few seconds longer for the callee's check.
        case 112:
            if (in && !m_lossyShot && SawPictures() && ScreenReady(421)) {
                m_lossyShot = true;
                ScreenShot("lossy2", "lossyscreen");
                Next(112);
            }
            if (m_caller && in && m_lossyShot && StepMs() > 4000 && !m_lossyExit) {
                m_lossyExit = true;
                Click("av_exit");
            }
            if (Idle()) {
                m_lossyExit = false;
                if (!m_lossyShot) Event("lossy2 no-pictures");
                ReportEnded("lossy2");
                Next(120);
            }
            return true;
        case 122:
            if (!m_caller) {
                // Killed half-way: no hang-up, no exit, nothing said.
                if (chat::RoutedAudioFrames() >= m_heard + 2) {
                    Event("lossy3 dying ms=" + std::to_string(StepMs()) + " at=" + AtMs());
                    std::fflush(stdout);
                    raise(SIGKILL);
                }
                return true;
            }
            if (Idle()) {
                Event("lossy3 self-ended ms=" + std::to_string(StepMs()) + " at=" + AtMs() + " line=" +
                      (Lines(chat::kLinePeerGone) >= 1 ? "1" : "0"));
                ReportEnded("lossy3");
                Shot("gone");
                Next(130);
            }
            return true;
        default: return true;
        }
    }
    // The host's monotonic clock, shared by both programs: the caller's end
    // is measured from the moment the callee died.
    static std::string AtMs() { return std::to_string(g_get_monotonic_time() / 1000); }
    bool m_lossyShot = false;
    bool m_lossyBack = false;
    bool m_lossyExit = false;

    // One audio call on whatever road link detection chose (the test makes
    // it the relay server). The caller reports its road and port, hears the
    // peer, reports "relay-phase-done" and waits for its address to change
    // (the test has the service report a new port); once its engine is back
    // it hears the peer again and hangs up. The callee answers, waits until
    // the caller's address moved, hears it again and waits for the hang-up.
    // Each part ends on the caller only once the peer has heard it too: the
    // peer's acknowledgements of the caller's sound tell how far it got (the
    // caller's sound leaves a good second after the peer's, and after the
    // change it waits for the end of the caller's link detection).
    // The call's record of the peer: where its media go.
    std::string AvRecord() {
        media::PeerRef r = media::AvPeers().Find(m_peer);
        if (!r) return "av=none";
        return "av-rs-seen=" + std::to_string(r->addr.m_nPortRS) + " av-linked=" + std::to_string(r->m_bLinked.load()) +
               " av-mode=" + std::to_string(r->addr.m_nLinkMode);
    }
    int32_t AvRsPort() {
        media::PeerRef r = media::AvPeers().Find(m_peer);
        return r ? r->addr.m_nPortRS : 0;
    }
    // The peer's next awaited second of my sound, as its last
    // acknowledgement said.
    int32_t AckedByPeer() {
        media::PeerRef r = media::AvPeers().Find(m_peer);
        return r ? r->audio.m_nAckSeq.load() : 0;
    }
    // Both sides heard the other for the call's seconds since the part began.
    bool BothHeard() {
        return HeardPeer(m_heard) && AckedByPeer() >= m_acked + m_callSeconds;
    }
    std::string HeardText() {
        media::PeerRef r = media::AvPeers().Find(m_peer);
        return "frames=" + std::to_string(chat::RoutedAudioFrames() - m_heard) +
               " acked=" + std::to_string(AckedByPeer() - m_acked) +
               " sender-stopped=" + std::to_string(r ? r->audio.m_bStopped.load() : -1);
    }
    bool RelayTick() {
        const model::ContactRecord peer = model::GetContactCopy(m_peer);
        const bool changing = net::Engine().g_bAddrChanging.load() != 0;
        if (changing != m_addrChanging) {
            m_addrChanging = changing;
            Event(changing ? "addr-changing"
                           : "addr-changed port=" + std::to_string(net::Engine().g_nPortLocal.load()) + " " + AvRecord());
        }
        switch (m_step) {
        case 10:
            Event("relay linked lan=" + std::to_string(peer.m_bLan) + " mode=" + std::to_string(peer.m_nLinkMode) +
                  " port=" + std::to_string(net::Engine().g_nPortLocal.load()));
            Next(m_caller ? 800 : 850);
            return true;
        case 800:
            if (Launch()) Next(801);
            return true;
        case 801:
            if (State() == chat::CallState::InCall) {
                Event("relay in-call " + AvRecord());
                m_heard = chat::RoutedAudioFrames();
                m_acked = AckedByPeer();
                Next(802);
            }
            return true;
        case 802:
            if (BothHeard()) {
                Event("relay heard " + HeardText());
                Event("relay-phase-done");
                Next(803);
            }
            return true;
        case 803:
            // Back from the change: count from here on.
            if (m_sawChange && !changing) {
                m_heard = chat::RoutedAudioFrames();
                m_acked = AckedByPeer();
                Next(804);
            }
            m_sawChange |= changing;
            return true;
        case 804:
            if (BothHeard()) {
                Event("after-change heard " + HeardText() +
                      " in-call=" + (State() == chat::CallState::InCall ? "1" : "0") + " " + AvRecord());
                Click("av_exit");
                Next(805);
            }
            return true;
        case 805:
            if (Idle()) {
                ReportEnded("relay-call");
                Finish();
            }
            return true;
        case 850:
            if (Shown("waitbar_avrecv")) Next(851);
            return true;
        case 851:
            if (Answer("avr_accept_audio")) Next(852);
            return true;
        case 852:
            if (State() == chat::CallState::InCall) {
                Event("relay in-call " + AvRecord());
                m_peerPort = peer.m_nPort;
                m_avRsPort = AvRsPort();
                Next(853);
            }
            return true;
        case 853:
            // The caller's heartbeats bring its new address.
            if (peer.m_nPort != m_peerPort) {
                Event("peer-moved port=" + std::to_string(peer.m_nPort) + " mode=" + std::to_string(peer.m_nLinkMode) +
                      " rs-seen=" + std::to_string(peer.m_nPortRS) + " " + AvRecord());
                m_heard = chat::RoutedAudioFrames();
                Next(854);
            }
            return true;
        case 854:
            // Heard again, and the call sends where the caller now is.
            if (HeardPeer(m_heard) && AvRsPort() != m_avRsPort) {
                Event("after-change heard frames=" + std::to_string(chat::RoutedAudioFrames() - m_heard) +
                      " in-call=" + (State() == chat::CallState::InCall ? "1" : "0") + " " + AvRecord());
                Next(855);
            }
            return true;
        case 855:
            if (Idle() && Lines(chat::kLinePeerHungUp) >= 1) {
                ReportEnded("relay-call");
                Finish();
            }
            return true;
        default: return true;
        }
    }

    bool m_relayPlan = false;
    bool m_addrChanging = false;
    bool m_sawChange = false;
    int32_t m_peerPort = 0;
    int32_t m_avRsPort = 0;
    int32_t m_acked = 0;
    media::devices::TestSourceFactory m_sources;
    mainwnd::CPalvoDlg* m_dlg = nullptr;
    bool m_caller = true;
    int64_t m_peer = 0;
    int m_callSeconds = 4;
    uint64_t m_heard = 0;
    bool m_reportedPictures = false;
    bool m_screenShot = false;
    bool m_selfBoxSeen = false;
    bool m_peerBoxSeen = false;
    bool m_peerBoxReported = false;
    std::string m_peerBoxText;
    int64_t m_start = 0;
    int64_t m_stepStart = 0;
    int m_step = 0;

    // PALVO_CALLS_E2E_EXTRAS, in the video call once both speech boxes
    // stand: the window moves and the boxes follow it; the snapshot button
    // saves the peer's picture in the snapshots folder with a system line.
    // True once reported.
    bool ExtrasDone() {
        if (m_nExtrasStart == 0) {
            m_nExtrasStart = Ms();
            m_extrasFrom = ChatRect();
            Chat()->MoveWindow(m_extrasFrom.x + 40, m_extrasFrom.y + 30, m_extrasFrom.width, m_extrasFrom.height);
            return false;
        }
        if (m_strSnapshotFolder.empty()) {
            // The boxes' windows report their new places once the display
            // has moved them.
            const Rect& P = m_extrasFrom;
            bool follow = Call()->ChatboxSelf() != nullptr;
            std::string where;
            for (bool self : {true, false}) {
                chat::CPalvoAVChatbox* box = self ? Call()->ChatboxSelf() : Call()->ChatboxPeer();
                if (!box) continue;
                const chat::ChatboxPlace want = chat::PlaceOfChatbox(self, P.x + 40, P.y + 30, P.width);
                int x = 0, y = 0, cx = 0, cy = 0;
                box->GetWindowRect(&x, &y, &cx, &cy);
                follow = follow && x == want.x && y == want.y;
                where += " " + std::to_string(x - want.x) + "," + std::to_string(y - want.y);
            }
            if (!follow && Ms() - m_nExtrasStart < 3000) return false;
            Event(std::string("extras boxes-follow=") + (follow ? "1" : "0 off by" + where));
            e2e::SaveWindowShot(Call()->ChatboxSelf(), Env("PALVO_E2E_SHOT_movedselfbox"));
            m_strSnapshotFolder = util::GetUserSubFolder("snapshots", util::Process().g_strUserID);
            m_nExtrasStart = Ms();
            Click("av_snapshot");
            return false;
        }
        std::string jpeg;
        if (GDir* dir = g_dir_open(m_strSnapshotFolder.c_str(), 0, nullptr)) {
            while (const char* name = g_dir_read_name(dir))
                if (g_str_has_suffix(name, ".jpg")) jpeg = m_strSnapshotFolder + "/" + name;
            g_dir_close(dir);
        }
        const bool line = ChatEval("String(document.body.textContent.indexOf('已截图')>=0)") == "true";
        if ((jpeg.empty() || !line) && Ms() - m_nExtrasStart < 8000) return false;
        int w = 0, h = 0;
        if (!jpeg.empty()) gdk_pixbuf_get_file_info(jpeg.c_str(), &w, &h);
        Event("extras snapshot=" + std::to_string(w) + "x" + std::to_string(h) + " line=" + (line ? "1" : "0"));
        return true;
    }
    Rect m_extrasFrom;
    int64_t m_nExtrasStart = 0;
    std::string m_strSnapshotFolder;
};

}  // namespace

int RunConferenceDriver();
int RunConferenceFourDriver();

int main() {
    if (Env("PALVO_E2E_CONFERENCE")) return RunConferenceDriver();
    if (Env("PALVO_E2E_CONFERENCE4")) return RunConferenceFourDriver();
    static Driver driver;
    return e2e::RunProgram(driver);
}


// ---- An audio conference of three clients (PALVO_E2E_CONFERENCE) ----
//   creator: opens an audio conference and invites PALVO_E2E_PEERS from its
//            page; once both are present and heard, says two lines (markup,
//            then 16 Chinese characters); once the leaver has gone, ends it.
//   invitee: opens the conference from the invitation's notifier road; reports
//            the lines as its speech box shows them; with PALVO_E2E_LEAVE set
//            it leaves once it has both lines, else it waits for the end.
// Each side reports "conf-..." events and what still runs at the end.
namespace {

const char* const kConfWords = "<b>粗</b><i>x</i>";
const char* const kConfSixteen = "一二三四五六七八九十百千万亿兆京";

class ConferenceDriver : public e2e::ConferenceSteps {
protected:
    void Configure() override {
        // These runs end by the program's own grace time.
        m_sweepOnExit = false;
        m_creator = std::string(Env("PALVO_E2E_CONFERENCE")) == "creator";
        m_leaver = Env("PALVO_E2E_LEAVE") != nullptr;
        // A video conference: PALVO_E2E_PATTERNS gives each user's camera
        // pattern ("id:pattern,..."), so each tile tells whose picture it shows.
        m_video = Env("PALVO_E2E_CONF_VIDEO") != nullptr;
        std::string patterns = Env("PALVO_E2E_PATTERNS") ? Env("PALVO_E2E_PATTERNS") : "";
        for (size_t p = 0; p < patterns.size();) {
            const size_t e = patterns.find(',', p), c = patterns.find(':', p);
            if (c == std::string::npos) break;
            m_patterns[std::atoll(patterns.substr(p, c - p).c_str())] = std::atoi(patterns.substr(c + 1, e - c - 1).c_str());
            p = e == std::string::npos ? patterns.size() : e + 1;
        }
        if (Env("PALVO_E2E_USER")) m_sources.cameraPattern = m_patterns[std::atoll(Env("PALVO_E2E_USER"))];
    }

private:
    void Shot(const char* name) {
        const char* path = Env((std::string("PALVO_E2E_SHOT_") + name).c_str());
        if (!m_video || !path) {
            e2e::SaveWindowShot(Window(), path);
            return;
        }
        if (GdkPixbuf* pb = VideoPicture()) {
            shot::SavePng(pb, path);
            g_object_unref(pb);
        }
    }
    chat::ConferenceVideo* Screens() { return Conf() ? Conf()->VideoScreens() : nullptr; }
    GtkWidget* OwnSelfView() {
        chat::ConferenceVideo* v = Screens();
        return v && v->OwnScreen() && v->OwnScreen()->GetSelfView() ? v->OwnScreen()->GetSelfView()->Window() : nullptr;
    }
    Rect WindowRect() {
        Rect r;
        if (Window()) Window()->GetWindowRect(&r.x, &r.y, &r.width, &r.height);
        return r;
    }
    // The conference window with its tiles and the own self view, as they lie.
    GdkPixbuf* VideoPicture() {
        if (!Window()) return nullptr;
        std::vector<GtkWidget*> wins {GTK_WIDGET(Window()->GetGtkWindow())};
        if (chat::ConferenceVideo* v = Screens())
            for (int i = 0; i < 4; ++i)
                if (media::devices::CallScreen* t = v->TileAt(i)) wins.push_back(t->Window());
        if (GtkWidget* self = OwnSelfView()) wins.push_back(self);
        const Rect P = WindowRect();
        return shot::DrawWindowsIn(wins, GdkRectangle {P.x, P.y, P.width, P.height});
    }
    // The colour that fills most of r: "red", "green", "blue" or "mixed".
    static std::string Fill(GdkPixbuf* pb, const Rect& r) {
        int all = 0, red = 0, green = 0, blue = 0;
        const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, gdk_pixbuf_get_height(pb)); y += 2)
            for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, gdk_pixbuf_get_width(pb)); x += 2) {
                const guchar* p = gdk_pixbuf_get_pixels(pb) + y * stride + x * n;
                ++all;
                red += p[0] > 170 && p[1] < 60 && p[2] < 60;
                green += p[0] < 60 && p[1] > 170 && p[2] < 60;
                blue += p[0] < 60 && p[1] < 60 && p[2] > 170;
            }
        if (all == 0) return "none";
        if (red * 10 >= all * 9) return "red";
        if (green * 10 >= all * 9) return "green";
        if (blue * 10 >= all * 9) return "blue";
        return "mixed";
    }
    static std::string PatternColour(int pattern) {
        return pattern == 4 ? "red" : pattern == 5 ? "green" : pattern == 6 ? "blue" : "?";
    }
    // Per delete control on the page: its attender and whether its middle
    // lies in the hover hole of that attender's tile (window coordinates).
    std::string DeleteControls() {
        chat::ConferenceVideo* v = Screens();
        if (!v) return "";
        const std::string js =
            "$('#conf_attenders .conf_del').map(function(){var r=this.getBoundingClientRect();"
            "return $(this).closest('.conf_attender').attr('attender_id')+':'+Math.round(r.left+r.width/2)+':'+"
            "Math.round(r.top+r.height/2);}).get().join(',')";
        const std::string all = PageEval(js);
        const Rect P = WindowRect();
        std::string out;
        for (size_t p = 0; p < all.size();) {
            const size_t e = all.find(',', p);
            const std::string item = all.substr(p, e == std::string::npos ? std::string::npos : e - p);
            p = e == std::string::npos ? all.size() : e + 1;
            int64_t id = 0;
            int x = 0, y = 0;
            if (std::sscanf(item.c_str(), "%ld:%d:%d", &id, &x, &y) != 3) continue;
            media::devices::CallScreen* t = v->TileOf(id);
            bool inHole = false;
            if (t) {
                const Rect h = media::devices::ConferenceTileHoverHole(), r = t->ScreenRect();
                const int hx = r.x - P.x + h.x, hy = r.y - P.y + h.y;
                inHole = x >= hx && x < hx + h.width && y >= hy && y < hy + h.height;
            }
            out += " del=" + std::to_string(id) + (inHole ? ":in-hole" : ":outside");
        }
        return out;
    }
    // Every other attender's tile has taken pictures for a while.
    bool TilesShowing() {
        chat::ConferenceVideo* v = Screens();
        if (!v) return false;
        for (int64_t p : m_peers)
            if (!v->TileOf(p) || chat::ConferenceTilePictures(p) < 15) return false;
        return true;
    }
    // Per tile: index, attender, the colour it shows and the colour that
    // attender's camera sends; and the own self view's colour.
    std::string TilesReport() {
        chat::ConferenceVideo* v = Screens();
        GdkPixbuf* pb = VideoPicture();
        if (!v || !pb) return "no-picture";
        const Rect P = WindowRect();
        std::string out = "tiles=" + std::to_string(v->TileCount());
        for (int i = 0; i < 4; ++i) {
            media::devices::CallScreen* t = v->TileAt(i);
            if (!t) continue;
            const Rect r = t->ScreenRect();
            // The middle of the tile, clear of its notch.
            const Rect mid {r.x - P.x + r.width / 4, r.y - P.y + r.height / 4, r.width / 2, r.height / 2};
            out += " tile" + std::to_string(i) + "=" + std::to_string(t->AttenderId()) + ":" + Fill(pb, mid) +
                   ":want-" + PatternColour(m_patterns[t->AttenderId()]) + ":" + std::to_string(r.width) + "x" +
                   std::to_string(r.height);
        }
        if (v->OwnScreen() && v->OwnScreen()->GetSelfView()) {
            const Rect r = v->OwnScreen()->GetSelfView()->WindowRect();
            out += " self=" + Fill(pb, {r.x - P.x + 8, r.y - P.y + 8, r.width - 16, r.height - 16}) + ":want-" +
                   PatternColour(m_sources.cameraPattern);
        }
        g_object_unref(pb);
        return out;
    }
    void Say(const char* words) {
        PageEval("$('#conf_words').val(" + JsQuote(words) + ");$('#conf_words_send').click();1");
    }
    void ReportEnded() {
        Event("conf-ended " + State() +
              " boxes=" + BoxCount() +
              " tiles=" + std::to_string(Screens() ? Screens()->TileCount() : 0) +
              " title=" + PageEval("$('#peer_name').text()"));
    }
    // Both others present, and their seconds mixed here for a while.
    bool AllPresentAndHeard() {
        for (int64_t p : m_peers)
            if (!Present(p)) return false;
        if (!m_heardFrom) m_heardFrom = chat::MixedAudioFrames();
        return chat::MixedAudioFrames() >= m_heardFrom + 8;
    }

    bool CreatorStep() override {
        switch (m_step) {
        case 10: return OpenStep(!m_video, 11);
        case 11:
            if (!PageReady()) return true;
            Event("conf-open title=" + PageEval("$('#peer_name').text()") + " conf=" + std::to_string(Conf()->m_nConfID));
            for (int64_t p : m_peers) Invite(p);
            Event("conf-invited boxes=" + Boxes());
            Next(12);
            return true;
        case 12:
            if (!AllPresentAndHeard() || (m_video && !TilesShowing())) return true;
            Event("conf-present boxes=" + Boxes() + " mixed=" + std::to_string(chat::MixedAudioFrames()));
            if (m_video) Event("conf-tiles " + TilesReport());
            Shot("creator_present");
            Say(kConfWords);
            Next(13);
            return true;
        case 13:
            if (StepMs() < 1000) return true;
            Say(kConfSixteen);
            Next(14);
            return true;
        case 14:
            // The leaver's departure.
            if (!Conf() || Present(m_peers.front())) return true;
            Event("conf-left-seen boxes=" + Boxes());
            Next(15);
            return true;
        case 15:
            if (StepMs() < 3000) return true;
            if (m_video) Event("conf-video-after-leave " + TilesReport() + " leaver-graph=" +
                               std::to_string(chat::ConferenceTilePictures(m_peers.front())) + " " + DeleteControls());
            Shot("creator_after_leave");
            if (m_video) {
                // The other attender goes by the creator's delete control.
                PageEval("$('#conf_attenders .conf_attender[attender_id=\"" + std::to_string(m_peers.back()) +
                         "\"] .conf_del').click();1");
                Next(18);
                return true;
            }
            ExitConference();
            Next(16);
            return true;
        case 18:
            if (StepMs() < 2000) return true;
            Event("conf-video-after-remove " + TilesReport() + " removed-graph=" +
                  std::to_string(chat::ConferenceTilePictures(m_peers.back())) + " boxes=" + Boxes());
            ExitConference();
            Next(16);
            return true;
        case 16:
            if (StepMs() < 1500) return true;
            ReportEnded();
            Shot("creator_end");
            Next(17);
            return true;
        case 17:
            if (StepMs() < 3000) return true;
            Finish();
            return false;
        default: return true;
        }
    }

    bool InviteeStep() override {
        // The stayer's window closes itself a second after the creator's
        // end, whichever step it is at: the end is read before that.
        if (!m_leaver && !m_endReported && m_step >= 52 && Conf() && Conf()->Finished()) {
            m_endReported = true;
            ReportEnded();
            Shot("stayer_end");
        }
        switch (m_step) {
        case 50: {
            // The invitation's notifier, clicked.
            if (m_confId == 0) {
                m_confId = InvitationFrom(m_peers.front());
                if (m_confId == 0) return true;
                Event("conf-invited nick=" + util::Cp936ToString(r_nick(m_confId).data(), 16));
                Next(50);
            }
            if (StepMs() < 1000) return true;
            mainwnd::OnMsgNotifierFired(m_video ? 38 : 37, m_confId, 0);
            Next(51);
            return true;
        }
        case 51:
            if (!PageReady()) return true;
            Event("conf-joined title=" + PageEval("$('#peer_name').text()"));
            Next(52);
            return true;
        case 52:
            if (!AllPresentAndHeard() || (m_video && !TilesShowing())) return true;
            Event("conf-present boxes=" + Boxes() + " mixed=" + std::to_string(chat::MixedAudioFrames()));
            if (m_video) Event("conf-tiles " + TilesReport());
            Next(53);
            return true;
        case 53: {
            if (!Conf() || Conf()->ShownWords().size() < 2) return true;
            chat::CPalvoAVChatbox* box = WordsBox();
            // The speech box loads its page a moment after its first line.
            if (!box || !box->m_bDocComplete || Eval(box, "String($('#msg').text())").empty()) return true;
            const std::string text = box && box->m_bDocComplete ? Eval(box, "String($('#msg').text())") : "";
            const std::string tags = box && box->m_bDocComplete ? Eval(box, "String($('#msg b, #msg i').length)") : "?";
            Event(std::string("conf-words first=") + (Conf()->ShownWords()[0] == chat::EscapeHtml(kConfWords) ? "escaped" : "raw") +
                  " second=" + (Conf()->ShownWords()[1] == kConfSixteen ? "whole" : "cut") +
                  " box-text=" + text + " box-tags=" + tags);
            Shot(m_leaver ? "leaver_present" : "stayer_present");
            Next(m_leaver ? 54 : 60);
            return true;
        }
        case 54:
            if (StepMs() < 2000) return true;
            ExitConference();
            Next(55);
            return true;
        case 55:
            if (StepMs() < 1500) return true;
            ReportEnded();
            Next(56);
            return true;
        case 56:
            if (StepMs() < 2000) return true;
            Finish();
            return false;
        case 60:
            // The stayer sees the leaver go, then the creator's end.
            if (m_peers.size() > 1 && !m_sawLeave && !Present(m_peers.back())) {
                m_sawLeave = true;
                m_sawLeaveAt = g_get_monotonic_time();
                Event("conf-left-seen boxes=" + Boxes());
            }
            if (m_video && m_sawLeave && !m_reportedLeave && Conf() && !Conf()->Finished() &&
                g_get_monotonic_time() - m_sawLeaveAt > 1600000) {
                m_reportedLeave = true;
                Event("conf-video-after-leave " + TilesReport() + " leaver-graph=" +
                      std::to_string(chat::ConferenceTilePictures(m_peers.back())));
            }
            if (!m_endReported) return true;
            Next(61);
            return true;
        case 61:
            if (StepMs() < 2000) return true;
            Finish();
            return false;
        default: return true;
        }
    }

    static std::array<char, 16> r_nick(uint32_t confId) { return chat::Conferences().Get(confId).m_szCreatorNick; }

    chat::CPalvoAVChatbox* WordsBox() { return Conf() ? Conf()->WordsBox() : nullptr; }

    bool m_leaver = false, m_sawLeave = false, m_video = false, m_reportedLeave = false, m_endReported = false;
    int64_t m_sawLeaveAt = 0;
    std::map<int64_t, int> m_patterns;
};

}  // namespace

int RunConferenceDriver() {
    static ConferenceDriver driver;
    return e2e::RunProgram(driver);
}


// ---- An audio conference of four clients (PALVO_E2E_CONFERENCE4) ----
//   creator: PALVO_E2E_PEERS is B, C, D. Invites B and C; once both are
//            heard invites D; once all three are heard waits for B to
//            leave, has C offline and online again on its housekeeping
//            look, removes C with its box's control, then ends it.
//   leaver (B): leaves once D is heard.
//   removed (C): waits for the removal; its window closes by itself.
//   late (D): joins when invited; waits for the end; its window closes.
// Times of the removal and the end go out as wall-clock milliseconds, so
// the test can match them against the datagrams it saw. The creator
// leaves a file behind when it is done; the others run until they see it,
// so that a client that kept sending would be caught.
namespace {

class ConferenceFourDriver : public e2e::ConferenceSteps {
protected:
    void Configure() override {
        // These runs end by the program's own grace time.
        m_sweepOnExit = false;
        m_boxDels = true;
        m_role = Env("PALVO_E2E_CONFERENCE4");
        m_creator = m_role == "creator";
    }
    std::string LinkedDetail() override { return " port=" + std::to_string(net::Engine().g_nPortLocal.load()); }

private:
    static std::string WallMs() { return std::to_string(g_get_real_time() / 1000); }
    // Every one of `ids` seen present (one may have left again since: a
    // slow late joiner meets the leaver only briefly), and seconds mixed
    // here for a while since.
    bool PresentAndHeard(const std::vector<int64_t>& ids) {
        for (int64_t p : ids)
            if (Present(p)) m_seen.insert(p);
        for (int64_t p : ids)
            if (!m_seen.count(p)) return false;
        if (!m_heardFrom) m_heardFrom = chat::MixedAudioFrames();
        return chat::MixedAudioFrames() >= m_heardFrom + 10;
    }
    void Shot(const char* name) {
        if (const char* path = Env((std::string("PALVO_E2E_SHOT_") + name).c_str())) e2e::SaveWindowShot(Window(), path);
    }
    static std::string Sending(int64_t id) {
        const media::PeerRef p = media::AvPeers().Find(id);
        return p && p->m_bOnline.load() ? "1" : "0";
    }
    static void SetOnline(int64_t id, bool online) {
        std::lock_guard lock(model::g_csGlobal);
        if (model::ContactRecord* c = model::FindContact(id)) c->m_bOnline = online ? 1 : 0;
    }
    bool DoneFileThere() {
        const char* f = Env("PALVO_E2E_DONE_FILE");
        return f && g_file_test(f, G_FILE_TEST_EXISTS);
    }

    bool CreatorStep() override {
        const int64_t b = m_peers.at(0), c = m_peers.at(1), d = m_peers.at(2);
        switch (m_step) {
        case 10: return OpenStep(true, 11);
        case 11:
            if (!PageReady()) return true;
            Invite(b);
            Invite(c);
            Next(12);
            return true;
        case 12:
            if (!PresentAndHeard({b, c})) return true;
            Event("conf-three boxes=" + Boxes());
            m_heardFrom = 0;
            Invite(d);
            Next(13);
            return true;
        case 13:
            if (!PresentAndHeard({b, c, d})) return true;
            // The housekeeping look: every attender online, every box present.
            mainwnd::ScanAVPeers();
            Event("conf-four boxes=" + Boxes() + " peers=" + std::to_string(media::AvPeers().Snapshot().size()));
            Shot("four_creator");
            Next(14);
            return true;
        case 14:
            if (Present(b)) return true;
            Event("conf-left-seen boxes=" + Boxes());
            Next(15);
            return true;
        case 15:
            // C shows offline on the housekeeping look: its box turns to
            // connecting and A's senders skip it (until C's next heartbeat
            // brings it back); then online again.
            if (StepMs() < 2500) return true;
            SetOnline(c, false);
            mainwnd::ScanAVPeers();
            Event("conf-offline boxes=" + Boxes() + " sending=" + Sending(c));
            SetOnline(c, true);
            mainwnd::ScanAVPeers();
            Event("conf-online-again boxes=" + Boxes() + " sending=" + Sending(c));
            Next(21);
            return true;
        case 21: {
            if (StepMs() < 1500) return true;
            // The removal control on C's box, as the user clicks it.
            const std::string found =
                PageEval("String($('#conf_attenders .conf_attender[attender_id=\"" + std::to_string(c) +
                         "\"] .conf_del').length)");
            Event("conf-removing t=" + WallMs() + " control=" + found);
            PageEval("$('#conf_attenders .conf_attender[attender_id=\"" + std::to_string(c) + "\"] .conf_del')[0].click();1");
            Next(16);
            return true;
        }
        case 16:
            if (Present(c)) {
                if (StepMs() > 5000) {
                    Event("conf-remove-failed boxes=" + Boxes());
                    Finish();
                    return false;
                }
                return true;
            }
            Event("conf-removed boxes=" + Boxes() + " peers=" + std::to_string(media::AvPeers().Snapshot().size()) +
                  " records=" + std::to_string(chat::Conferences().Get(static_cast<uint32_t>(Conf()->m_nConfID)).m_nAttenderCnt));
            Next(17);
            return true;
        case 17:
            // Long enough for a sender that kept C to show on the wire.
            if (StepMs() < 4000) return true;
            Shot("four_creator_after_remove");
            Event("conf-ending t=" + WallMs());
            ExitConference();
            Next(18);
            return true;
        case 18:
            if (StepMs() < 1500) return true;
            Event("conf-ended " + State() + " boxes=" + BoxCount());
            Next(19);
            return true;
        case 19:
            if (StepMs() < 4000) return true;
            if (const char* f = Env("PALVO_E2E_DONE_FILE")) g_file_set_contents(f, "done", -1, nullptr);
            Finish();
            return false;
        default: return true;
        }
    }

    bool InviteeStep() override {
        const int64_t creator = m_peers.at(0);
        switch (m_step) {
        case 50:
            if (m_confId == 0) {
                m_confId = InvitationFrom(creator);
                if (m_confId == 0) return true;
                Next(50);
            }
            if (StepMs() < 1000) return true;
            mainwnd::OnMsgNotifierFired(37, m_confId, 0);
            Next(51);
            return true;
        case 51:
            if (!PageReady()) return true;
            m_hWnd = Window()->GetSafeHwnd();
            Event("conf-joined t=" + WallMs());
            Next(52);
            return true;
        case 52:
            // Everyone of the first record and, for B and C, D that came late.
            if (!PresentAndHeard(m_peers)) return true;
            Event("conf-four boxes=" + Boxes());
            Shot(("four_" + m_role).c_str());
            Next(m_role == "leaver" ? 53 : 60);
            return true;
        case 53:
            // Long enough for the late joiner to hear this side too.
            if (StepMs() < 5000) return true;
            ExitConference();
            Next(54);
            return true;
        case 54:
            if (StepMs() < 1500) return true;
            Event("conf-ended " + State());
            Next(70);
            return true;
        case 60:
            if (m_role == "late" && !m_sawRemoval && m_peers.size() > 2 && !Present(m_peers[2])) {
                m_sawRemoval = true;
                Event("conf-left-seen boxes=" + Boxes());
            }
            if (!Conf() || !Conf()->Finished()) return true;
            Event("conf-ended " + State() + " title=" + PageEval("$('#peer_name').text()") +
                  " boxes=" + BoxCount());
            Next(61);
            return true;
        case 61:
            // The window goes by itself a moment after the end.
            if (StepMs() < 3000) return true;
            Event(std::string("conf-window ") + (platform::IsWindow(m_hWnd) ? "open" : "closed") + " " + State());
            Next(70);
            return true;
        case 70:
            if (!DoneFileThere() && StepMs() < 40000) return true;
            Finish();
            return false;
        default: return true;
        }
    }

    std::string m_role;
    std::set<int64_t> m_seen;
    bool m_sawRemoval = false;
    platform::HWND m_hWnd = platform::kNoWindow;
};

}  // namespace

int RunConferenceFourDriver() {
    static ConferenceFourDriver driver;
    return e2e::RunProgram(driver);
}
