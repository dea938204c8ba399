// The real program with a driver for the calls benchmark (bench/calls): it
// logs in (PALVO_E2E_USER, PALVO_E2E_PWD), waits for the link to the peer
// (PALVO_E2E_PEER), opens the chat and plays one side (PALVO_E2E_ROLE) of one
// video call, with generated cameras (colour bars scrolling sideways, so
// every picture changes) and tones in place of the devices:
//   load:    both sides send pictures and a tone for
//            PALVO_E2E_BENCH_LOAD_SECONDS; the caller reports the window
//            ("bench load-start/load-end t=") for the CPU readings;
//   latency: the caller's camera goes black and its microphone silent, then
//            PALVO_E2E_BENCH_REPEATS times the camera shows the bars and the
//            tone starts at one instant ("bench change to=bars t=",
//            "bench tone-on t="), and both go back after 1.5 s
//            ("bench change to=dark t="), 4.2 s apart;
//   the caller hangs up and both exit.
// The callee watches its decoded pictures and reports each change of what
// they show ("bench seen cls=bars|dark t="). Every second both report their
// decoded pictures ("bench pictures n= t="). Times are CLOCK_MONOTONIC in
// microseconds, the same clock in both processes and the Python side.
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/palvo_app.h"
#include "chat/call_media.h"
#include "chat/core/call_state.h"
#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "media/devices/source_factory.h"
#include "media/devices/view/call_screen.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/message_queue.h"
#include "tests/support/e2e_driver.h"

namespace {

using e2e::Env;
using e2e::Event;
using e2e::JsQuote;

const int kPatternBars = 0, kPatternBlack = 2;

std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js) {
    return w ? w->CallScriptFunction("eval", {js}).AsText() : std::string();
}

int64_t Now() { return g_get_monotonic_time(); }

int EnvInt(const char* name, int fallback) { return Env(name) ? std::atoi(Env(name)) : fallback; }

// The test sources, with a hold on the camera and the microphone the call
// opened so the driver can change them while they run.
class BenchSources : public media::devices::TestSourceFactory {
public:
    GstElement* MakeElement(media::devices::DeviceCategory category, const media::devices::DeviceInfo& device) override {
        GstElement* e = TestSourceFactory::MakeElement(category, device);
        if (!e) return e;
        std::lock_guard lock(m_mutex);
        if (category == media::devices::DeviceCategory::Camera) {
            // Moving bars: the encoder works on every picture as with a real camera.
            g_object_set(e, "horizontal-speed", 4, nullptr);
            Keep(m_camera, e);
            if (GstPad* pad = gst_element_get_static_pad(e, "src")) {
                gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &BenchSources::CountPicture, this, nullptr);
                gst_object_unref(pad);
            }
        } else if (category == media::devices::DeviceCategory::Microphone) {
            // Short buffers: the tone starts within 10 ms of the switch.
            g_object_set(e, "samplesperbuffer", 220, nullptr);
            Keep(m_mic, e);
        }
        return e;
    }
    void SetPattern(int pattern) {
        std::lock_guard lock(m_mutex);
        if (m_camera) g_object_set(m_camera, "pattern", pattern, nullptr);
    }
    void SetTone(bool on) {
        std::lock_guard lock(m_mutex);
        if (m_mic) g_object_set(m_mic, "volume", on ? 0.5 : 0.0, nullptr);
    }
    bool Ready() {
        std::lock_guard lock(m_mutex);
        return m_camera && m_mic;
    }

    // Pictures the camera has made.
    uint64_t CameraPictures() const { return m_nCamera.load(); }

private:
    static GstPadProbeReturn CountPicture(GstPad*, GstPadProbeInfo*, gpointer self) {
        ++static_cast<BenchSources*>(self)->m_nCamera;
        return GST_PAD_PROBE_OK;
    }
    static void Keep(GstElement*& slot, GstElement* e) {
        if (slot) gst_object_unref(slot);
        slot = GST_ELEMENT(gst_object_ref(e));
    }
    std::mutex m_mutex;
    GstElement* m_camera = nullptr;
    GstElement* m_mic = nullptr;
    std::atomic<uint64_t> m_nCamera {0};
};

// What a decoded picture shows: 1 the bars (several strong colours), 0 dark
// (nine in ten sampled pixels nearly black), -1 neither (a picture half-way).
int Classify(const media::VideoPicture& p) {
    if (p.width <= 0 || p.height <= 0 || p.bgr.size() < static_cast<size_t>(p.width) * p.height * 3) return -1;
    std::set<int> colours;
    int all = 0, dark = 0;
    for (int y = 8; y < p.height; y += 16)
        for (int x = 8; x < p.width; x += 16) {
            const uint8_t* px = p.bgr.data() + (static_cast<size_t>(y) * p.width + x) * 3;
            ++all;
            dark += std::max({px[0], px[1], px[2]}) < 50;
            auto level = [](uint8_t c) { return c > 150 ? 1 : (c < 50 ? 0 : -1); };
            const int b = level(px[0]), g = level(px[1]), r = level(px[2]);
            if (b >= 0 && g >= 0 && r >= 0 && (b | g | r)) colours.insert(r * 4 + g * 2 + b);
        }
    if (dark * 10 >= all * 9) return 0;
    return colours.size() >= 4 ? 1 : -1;
}

// Sits between the call's decoded pictures and its screen: notes when what
// the pictures show changes, on the player thread, as the picture arrives.
class PictureProbe : public media::IVideoSink {
public:
    explicit PictureProbe(std::shared_ptr<media::IVideoSink> next) : m_next(std::move(next)) {}
    media::SinkResult OnVideoFrame(const media::VideoPicture& picture) override {
        const int cls = Classify(picture);
        if (cls >= 0) {
            std::lock_guard lock(m_mutex);
            if (cls != m_last) {
                m_last = cls;
                m_seen.emplace_back(cls, Now());
            }
        }
        return m_next ? m_next->OnVideoFrame(picture) : media::SinkResult::Ok;
    }
    std::vector<std::pair<int, int64_t>> Take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_seen, {});
    }

private:
    std::shared_ptr<media::IVideoSink> m_next;
    std::mutex m_mutex;
    int m_last = -1;
    std::vector<std::pair<int, int64_t>> m_seen;
};

// Each second of the peer's sound as the player hands it over, to within
// 5 ms: watched from a thread of its own, since the UI thread can be late.
class RoutedWatch {
public:
    ~RoutedWatch() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    void Start(std::shared_ptr<chat::CallRoutes> routes) {
        m_thread = std::thread([this, routes] {
            uint64_t last = routes->RoutedAudioFrames();
            while (!m_stop) {
                const uint64_t n = routes->RoutedAudioFrames();
                if (n != last) {
                    last = n;
                    std::lock_guard lock(m_mutex);
                    m_seen.emplace_back(n, Now());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    std::vector<std::pair<uint64_t, int64_t>> Take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_seen, {});
    }

private:
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::pair<uint64_t, int64_t>> m_seen;
};

class Driver : public app::StartupObserver {
public:
    void OnMainWindowCreated(mainwnd::CPalvoDlg& dlg) override {
        m_dlg = &dlg;
        m_start = Now();
        mainwnd::RegisterChatMethods();
        m_caller = std::string(Env("PALVO_E2E_ROLE") ? Env("PALVO_E2E_ROLE") : "caller") == "caller";
        m_peer = Env("PALVO_E2E_PEER") ? std::atoll(Env("PALVO_E2E_PEER")) : 0;
        m_loadSeconds = EnvInt("PALVO_E2E_BENCH_LOAD_SECONDS", 22);
        m_repeats = EnvInt("PALVO_E2E_BENCH_REPEATS", 6);
        m_sources.toneHz = m_caller ? 440.0 : 660.0;
        m_sources.cameraPattern = kPatternBars;
        media::devices::SetSources(&m_sources);
        g_timeout_add(20, OnTick, this);
    }

private:
    static gboolean OnTick(gpointer self) { return static_cast<Driver*>(self)->Tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }
    int64_t Ms() const { return (Now() - m_start) / 1000; }
    int64_t StepMs() const { return (Now() - m_stepStart) / 1000; }
    void Next(int s) {
        m_step = s;
        m_stepStart = Now();
    }
    chat::CPalvoChat* Chat() { return mainwnd::FindChatWindow(m_peer, chat::CHAT_SINGLE); }
    chat::CallPart* Call() { return Chat() ? Chat()->CallState() : nullptr; }
    chat::CallMedia* Media() { return Call() ? Call()->Media() : nullptr; }
    chat::CallState State() { return Call() ? Call()->Machine().State() : chat::CallState::Idle; }
    std::string ChatEval(const std::string& js) { return Eval(Chat(), js); }
    bool ChatReady() { return Chat() && Chat()->IsMapped() && ChatEval("String(g_bPageInited)") == "true"; }
    void Click(const char* id) { ChatEval(std::string("var b=document.getElementById('") + id + "');if(b)b.click();1"); }
    bool Shown(const char* id) { return ChatEval(std::string("String($('#") + id + "').length>0)") == "true"; }
    bool Idle() { return State() == chat::CallState::Idle && !chat::TheAvSession().Current(); }
    void Finish() {
        m_step = 999;
        Event("exit-requested");
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_APPEXIT);
    }
    static std::string T(int64_t t) { return " t=" + std::to_string(t); }

    // Once a second: the pictures decoded here so far; and what the probe saw.
    void Report() {
        if (m_probe)
            for (auto& [cls, t] : m_probe->Take()) Event(std::string("bench seen cls=") + (cls ? "bars" : "dark") + T(t));
        for (auto& [n, t] : m_routed.Take()) Event("bench audio-routed n=" + std::to_string(n) + T(t));
        if (Now() - m_lastCount < 1000000) return;
        m_lastCount = Now();
        if (chat::CallMedia* m = Media())
            Event("bench pictures n=" + std::to_string(m->VideoOut().Pictures()) +
                  " camera=" + std::to_string(m_sources.CameraPictures()) + T(Now()));
    }

    bool Tick() {
        if (m_step != 999 && Ms() > EnvInt("PALVO_E2E_TIMEOUT_MS", 180000)) {
            Event("timeout step=" + std::to_string(m_step) + " state=" + chat::ToString(State()));
            Finish();
            return false;
        }
        if (m_step == 999) return false;
        Report();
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
                m_dlg->Faces().chats->OpenContactChat(m_peer, {});
                Next(2);
            }
            return true;
        }
        case 2:
            if (ChatReady()) {
                Event("chat-ready");
                Next(10);
            }
            return true;
        default: break;
        }
        return m_caller ? CallerTick() : CalleeTick();
    }

    bool CallerTick() {
        switch (m_step) {
        case 10:
            // The peer's window has had time to open too.
            if (StepMs() > 3000) {
                Click("launch_video");
                Next(11);
            }
            return true;
        case 11:
            // In the call with the peer's pictures coming.
            if (State() == chat::CallState::InCall && Media() && Media()->VideoOut().Pictures() >= 30 &&
                m_sources.Ready()) {
                Event("bench load-start" + T(Now()));
                Next(12);
            }
            return true;
        case 12:
            if (StepMs() >= m_loadSeconds * 1000) {
                Event("bench load-end" + T(Now()));
                m_sources.SetPattern(kPatternBlack);
                m_sources.SetTone(false);
                Event("bench change to=dark" + T(Now()));
                Next(13);
            }
            return true;
        case 13:
            // The peer's speaker falls silent before the first tone.
            if (StepMs() >= m_gapMs) {
                m_sources.SetPattern(kPatternBars);
                m_sources.SetTone(true);
                const int64_t t = Now();
                Event("bench change to=bars" + T(t));
                Event("bench tone-on" + T(t));
                Next(14);
            }
            return true;
        case 14:
            if (StepMs() >= 1500) {
                m_sources.SetPattern(kPatternBlack);
                m_sources.SetTone(false);
                Event("bench change to=dark" + T(Now()));
                Next(++m_done < m_repeats ? 15 : 16);
            }
            return true;
        case 15:
            // 4.2 s from one switch-on to the next: the tone starts 0.2 s
            // later in the microphone's second each time.
            if (StepMs() >= 2700) {
                m_gapMs = 0;
                Next(13);
            }
            return true;
        case 16:
            // The last change reaches the peer before the hang-up.
            if (StepMs() >= 2500) {
                Click("av_exit");
                Next(17);
            }
            return true;
        case 17:
            if (Idle()) {
                Event("bench ended");
                Finish();
            }
            return true;
        default: return true;
        }
    }

    bool CalleeTick() {
        switch (m_step) {
        case 10:
            if (Shown("waitbar_avrecv")) Next(11);
            return true;
        case 11:
            if (StepMs() > 800) {
                Click("avr_accept_video");
                Next(12);
            }
            return true;
        case 12:
            // The probe goes in front of the screen once the screen is up.
            if (State() == chat::CallState::InCall && Call()->Screen() && Media()) {
                m_probe = std::make_shared<PictureProbe>(Call()->Screen()->VideoSink());
                Media()->VideoOut().Attach(m_probe);
                Event("bench probe" + T(Now()));
                m_routed.Start(m_dlg->Calls()->routes);
                Next(13);
            }
            return true;
        case 13:
            if (Idle()) {
                Report();
                Event("bench ended");
                Finish();
            }
            return true;
        default: return true;
        }
    }

    BenchSources m_sources;
    std::shared_ptr<PictureProbe> m_probe;
    mainwnd::CPalvoDlg* m_dlg = nullptr;
    bool m_caller = true;
    int64_t m_peer = 0;
    int m_loadSeconds = 22, m_repeats = 6, m_done = 0, m_gapMs = 3000;
    int64_t m_start = 0, m_stepStart = 0, m_lastCount = 0;
    RoutedWatch m_routed;
    int m_step = 0;
};

}  // namespace

int main() {
    static Driver driver;
    return e2e::RunProgram(driver);
}
