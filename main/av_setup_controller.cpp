/*
 * Runs the device panels of the main page and the new-message sound. Script calls turn into window
 * messages, and their handlers build a Host, give its screen a device id and then start it. Picks
 * made in the set-up panel wait in the m_chosen fields: DlgAVSetup clears them and
 * OnClickAVActionOk writes them to the account. The message sound has its own graph, apart from
 * the speaker test's screen, and StopSounds silences both.
 */
#include "main/av_setup_controller.h"

#include <gtk/gtk.h>

#include <mutex>

#include "chat/call_media.h"
#include "main/accounts.h"
#include "main/core/main_menus.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/settings.h"
#include "main/peer_message.h"
#include "media/devices/device_list.h"
#include "media/devices/sound_file.h"
#include "media/devices/view/message_sound.h"
#include "media/devices/view/video_screen.h"
#include "platform/gtk/page_layer.h"
#include "platform/keep_awake.h"
#include "platform/window_handles.h"
#include "ui/external_object.h"
#include "ui/param_blocks.h"
#include "util/log.h"

namespace mainwnd {

using media::devices::DevicePreference;
using media::devices::Rect;
using media::devices::ScreenMode;
using media::devices::VideoScreen;

namespace {

// The text the page shows where a camera preview could not start.
constexpr const char* kPreviewFailedText = "未能打开摄像头";

}  // namespace

// A screen laid over the main window's page at its mode's place: inside
// the window, it goes with it when it is covered, minimised or moved.
struct AvSetupController::Host {
    std::unique_ptr<VideoScreen> screen;
    GtkWidget* view = nullptr;  // the screen's picture over the page; none for the test sound

    // Builds and places the screen but does not start it: the caller sets the device id first and
    // then calls StartMode.
    Host(CPalvoDlg& dlg, ScreenMode mode) {
        screen = std::make_unique<VideoScreen>(mode, media::devices::Sources());
        // The panel left open without a touch must not let the desktop and
        // the session go idle under it.
        screen->KeepAwake([] { platform::SendZeroMouseMove(); });
        // view stays null in this mode, so code that uses a host's view has to allow for that.
        if (mode == ScreenMode::TestSound) return;  // nothing to show
        const Rect at = media::devices::SetupScreenRect(mode);
        view = screen->Widget();
        gtk_widget_set_size_request(view, at.width, at.height);
        if (GtkWindow* window = dlg.GetGtkWindow()) {
            platform::gtk::LayOverPage(window, view);
            platform::gtk::PlaceOverPage(view, at.x, at.y, at.width, at.height);
        }
        // Shown last, once size and place are set, so the picture does not appear elsewhere on the
        // page first.
        gtk_widget_show(view);
    }
    // The picture leaves the page with its screen, after the graphs stop.
    ~Host() { screen.reset(); }
};

// The message sound's graph is made here and kept for the controller's whole life, so
// PlayMessageSound and StopSounds use it without a null check.
AvSetupController::AvSetupController(CPalvoDlg& dlg)
    : MainController(dlg), m_pMsgSoundGraph(std::make_unique<media::devices::MediaGraph>()) {}

// The graph is torn down before the file is deleted, so no playback is still reading it.
AvSetupController::~AvSetupController() {
    m_pMsgSoundGraph->TearDown();
    media::devices::DeleteSoundFile(m_strMsgSoundFile);
}

// The option and the current time both go to the limiter, which alone decides; PlayMessageSound
// itself plays unconditionally.
void AvSetupController::PlayNewMessageSound() {
    if (m_soundLimiter.ShouldPlay(model::Session().g_Options.palvo_opt_msg_sound != 0, model::Now())) PlayMessageSound();
}

// The first account in the list supplies the speaker; with an empty list the id passed is 0.
void AvSetupController::PlayMessageSound() {
    const auto& accounts = Accounts().g_vecAccounts;
    const uint64_t speaker = accounts.empty() ? 0 : static_cast<uint64_t>(accounts.front().m_n64PreferedSpeaker);
    media::devices::AudioPlayFile(*m_pMsgSoundGraph, media::devices::Sources(), speaker,
                                  media::devices::WriteMessageSound, m_strMsgSoundFile);
}

// The graph is only torn down and can play again, while the test's screen is destroyed, so the
// next speaker pick builds a new one.
void AvSetupController::StopSounds() {
    m_pMsgSoundGraph->TearDown();
    m_pSoundScreen.reset();
}

void AvSetupController::RegisterExternalMethods() {
    // Bound to this dialog's page because it needs the controller and must return the picture's
    // text to the script at once.
    Dlg().OnPageCall("fnSnapShot", [this](const ui::ExternalArgs&) { return ui::ScriptValue::Text(SnapShot()); });
    static std::once_flag once;
    // These methods are registered once per process, however many controllers are made. Their
    // lambdas capture nothing and reach the controller only through the main window's messages, so
    // they hold no pointer to a particular instance.
    std::call_once(once, [] {
        ui::RegisterExternalMethod("fnAVCameraChange", [](const ui::ExternalArgs& a) {
            // The text travels as an owned payload because the handler runs after this call has
            // returned; the flag goes in wParam.
            platform::PostToMainWindow(platform::WM_AVCAMERACHANGE, platform::MakePayload<std::string>(a.Text(1)), a.Number(2));
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnAVMicrophoneChange", [](const ui::ExternalArgs& a) {
            platform::PostToMainWindow(platform::WM_AVMICROPHONECHANGE,
                     platform::MakePayload<ui::StringPair>(ui::StringPair {a.Text(1), a.Text(2)}));
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnAVSpeakerChange", [](const ui::ExternalArgs& a) {
            platform::PostToMainWindow(platform::WM_AVSPEAKERCHANGE, platform::MakePayload<std::string>(a.Text(1)));
            return ui::ScriptValue();
        });
        // The chat page's "音视频设置" link after a device failed.
        ui::RegisterExternalMethod("fnOpenAVSetupDlg", [](const ui::ExternalArgs&) {
            platform::PostToMainWindow(platform::WM_OPENAVSETUPDLG);
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnAVExit", [](const ui::ExternalArgs&) {
            // Sent: the set-up's screens are gone when the page goes on.
            ui::SendToMainWindow(platform::WM_AVEXIT);
            return ui::ScriptValue();
        });
    });
}

// The handlers capture this, so the controller must outlive the maps' use of them. Take can come
// back empty, hence the test before each payload is used.
void AvSetupController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    maps.OnMessage(platform::WM_AVCAMERACHANGE, [this](platform::Message& m) -> int64_t {
        auto value = m.Take<std::string>();
        if (value) OnAVCameraChange(*value, static_cast<int32_t>(m.wParam));
        return 0;
    });
    maps.OnMessage(platform::WM_AVMICROPHONECHANGE, [this](platform::Message& m) -> int64_t {
        auto pair = m.Take<ui::StringPair>();
        if (pair) OnAVMicrophoneChange(pair->m_strFirst, pair->m_strSecond);
        return 0;
    });
    maps.OnMessage(platform::WM_AVSPEAKERCHANGE, [this](platform::Message& m) -> int64_t {
        auto value = m.Take<std::string>();
        if (value) OnAVSpeakerChange(*value);
        return 0;
    });
    maps.OnMessage(platform::WM_AVEXIT, [this](platform::Message&) -> int64_t {
        OnAVExit();
        return 0;
    });
    maps.OnMessage(platform::WM_OPENAVSETUPDLG, [this](platform::Message&) -> int64_t {
        DlgAVSetup();
        return 0;
    });
    maps.OnClick("av_action_ok", [this] { OnClickAVActionOk(); });
    maps.OnMessage(platform::WM_VIDEOPREVIEWFAILED, [this](platform::Message&) -> int64_t {
        OnVideoPreviewFailed();
        return 0;
    });
}

// Page functions are called only once the document has loaded; the same guard stands before the
// other page calls here.
void AvSetupController::OnAppExit() {
    if (Dlg().m_bDocComplete) Dlg().Call("fnCloseAVSetupDlg");
}

void AvSetupController::BindCommands(ui::WindowMaps& maps) {
    maps.OnCommand(ID_SYS_AVSETUP, [this] { DlgAVSetup(); });
}

AvSetupController::DeviceLists AvSetupController::BuildDeviceLists(uint64_t camera, uint64_t microphone,
                                                                   uint64_t speaker) {
    auto& sources = media::devices::Sources();
    using media::devices::DeviceCategory;
    // Every sink is listed: the sound server names each output once.
    return {media::devices::BuildDeviceOptionList(sources.List(DeviceCategory::Camera), camera, {}),
            media::devices::BuildDeviceOptionList(sources.List(DeviceCategory::Microphone), microphone, {}),
            media::devices::BuildDeviceOptionList(sources.List(DeviceCategory::Speaker), speaker, {})};
}

void AvSetupController::DlgAVSetup() {
    const auto& accounts = Accounts().g_vecAccounts;
    // Stands in when no account is remembered, so the lists are built from a default record's ids.
    // It must live as long as the reference below.
    model::AccountRecord none;
    const model::AccountRecord& me = accounts.empty() ? none : accounts.front();
    // Picks from an earlier opening are dropped, or a later OK would save devices not chosen this
    // time.
    m_chosenCamera.reset();
    m_chosenMicrophone.reset();
    m_chosenSpeaker.reset();
    const DeviceLists lists = BuildDeviceLists(static_cast<uint64_t>(me.m_n64PreferedCamera),
                                               static_cast<uint64_t>(me.m_n64PreferedMicrophone),
                                               static_cast<uint64_t>(me.m_n64PreferedSpeaker));
    if (!Dlg().m_bDocComplete) return;
    Dlg().Call("fnDlgAVSetup", {lists.cameras, lists.microphones, lists.speakers});
}

// Only kinds picked since the panel opened are saved. If just speaker 7 was picked,
// SavePreferedSpeaker(7) runs and the camera and microphone preferences stay as they were. The
// saves come before the call is told, since that notice carries no device ids.
void AvSetupController::OnClickAVActionOk() {
    if (m_chosenCamera) Accounts().SavePreferedCamera(static_cast<int64_t>(*m_chosenCamera));
    if (m_chosenMicrophone) Accounts().SavePreferedMicrophone(static_cast<int64_t>(*m_chosenMicrophone));
    if (m_chosenSpeaker) Accounts().SavePreferedSpeaker(static_cast<int64_t>(*m_chosenSpeaker));
    // A call that runs meanwhile moves to the chosen devices.
    chat::OnCallDevicePrefsChanged(*Dlg().Calls());
    if (Dlg().m_bDocComplete) Dlg().Call("fnCloseAVSetupDlg", {});
}

// The mode is a plain integer because the header does not declare ScreenMode; callers cast from
// the enum, and the value is not checked here.
std::unique_ptr<AvSetupController::Host> AvSetupController::MakeHost(int32_t mode) {
    return std::make_unique<Host>(Dlg(), static_cast<ScreenMode>(mode));
}

void AvSetupController::OnAVCameraChange(const std::string& value, int32_t flag) {
    // The old screen goes first. Assignment alone would build the new host before destroying the
    // old one, leaving two screens alive at once.
    m_pCameraScreen.reset();
    const bool portrait = flag == 1;
    m_pCameraScreen = MakeHost(static_cast<int32_t>(portrait ? ScreenMode::PortraitPreview : ScreenMode::CameraPreview));
    // The portrait panel passes no camera: it always shows the preferred one.
    int64_t camera = static_cast<int64_t>(DevicePreference(value));
    // With flag 1 and a first account preferring camera 3, the preview gets id 3 whatever value
    // says, and m_chosenCamera is left alone; without an account the id is 0.
    if (portrait) {
        const auto& accounts = Accounts().g_vecAccounts;
        camera = accounts.empty() ? 0 : accounts.front().m_n64PreferedCamera;
    }
    if (!portrait) m_chosenCamera = DevicePreference(value);
    VideoScreen& screen = *m_pCameraScreen->screen;
    screen.SetCameraId(static_cast<uint64_t>(camera));
    // Nothing but the page's prompt stays where the picture would be.
    GtkWidget* view = m_pCameraScreen->view;
    // Set before StartMode so that a failure during the start is not missed. The page is told
    // through a posted message, after the screen's callback has returned.
    screen.SetOnPreviewFailed([view] {
        gtk_widget_hide(view);
        platform::PostToMainWindow(platform::WM_VIDEOPREVIEWFAILED);
    });
    screen.StartMode();
}

void AvSetupController::OnAVMicrophoneChange(const std::string& value, const std::string& name) {
    (void)name;  // the value names the device exactly; the shown name may repeat
    // Released before the new meter is built, for the same reason as the camera's screen.
    m_pMeterScreen.reset();
    m_pMeterScreen = MakeHost(static_cast<int32_t>(ScreenMode::LevelMeter));
    m_chosenMicrophone = DevicePreference(value);
    m_pMeterScreen->screen->SetMeterDeviceId(DevicePreference(value));
    m_pMeterScreen->screen->StartMode();
}

// Unlike the other two kinds, the screen is reused. The first pick builds and starts it; a second
// pick, say 9 after 4, only changes the speaker id and plays the sound again.
void AvSetupController::OnAVSpeakerChange(const std::string& value) {
    m_chosenSpeaker = DevicePreference(value);
    if (!m_pSoundScreen) {
        m_pSoundScreen = MakeHost(static_cast<int32_t>(ScreenMode::TestSound));
        m_pSoundScreen->screen->SetSpeakerId(DevicePreference(value));
        m_pSoundScreen->screen->StartMode();
        return;
    }
    m_pSoundScreen->screen->SetSpeakerId(DevicePreference(value));
    m_pSoundScreen->screen->PlayTestSound();
}

// The screens go but the picks stay, so an OK handled after this still saves them.
void AvSetupController::OnAVExit() {
    m_pCameraScreen.reset();
    m_pMeterScreen.reset();
    m_pSoundScreen.reset();
}

// Takes the picture from whichever camera preview is open, portrait or set-up.
std::string AvSetupController::SnapShot() {
    return m_pCameraScreen ? m_pCameraScreen->screen->SaveVideoSnapshot(false) : std::string();
}

void AvSetupController::OnVideoPreviewFailed() {
    // Counted before the page check, so a failure is recorded even when the page cannot show it.
    ++m_nPreviewFailures;
    if (!Dlg().m_bDocComplete) return;
    Dlg().Call("fnAVPreviewFailed", {kPreviewFailedText});
}

// These accessors lend pointers the hosts own: null without a host, and not to be kept, since the
// next device change or exit may destroy the screen.
VideoScreen* AvSetupController::CameraScreen() const { return m_pCameraScreen ? m_pCameraScreen->screen.get() : nullptr; }
VideoScreen* AvSetupController::MeterScreen() const { return m_pMeterScreen ? m_pMeterScreen->screen.get() : nullptr; }
VideoScreen* AvSetupController::SoundScreen() const { return m_pSoundScreen ? m_pSoundScreen->screen.get() : nullptr; }
GtkWidget* AvSetupController::CameraWidget() const { return m_pCameraScreen ? m_pCameraScreen->view : nullptr; }
GtkWidget* AvSetupController::MeterWidget() const { return m_pMeterScreen ? m_pMeterScreen->view : nullptr; }

}  // namespace mainwnd
