#pragma once
// The device setup panels of the main page: the camera preview, the
// microphone level meter and the speaker test of the A/V setup panel, and
// the camera preview and snapshot of the portrait panel. The page calls
// fnAVCameraChange, fnAVMicrophoneChange, fnAVSpeakerChange and fnAVExit;
// each posts its message, whose handler replaces the screen of that kind.
// The screens' pictures are laid over the page, inside the main window, at
// the places the page keeps free.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "chat/core/msg_notifier.h"
#include "main/main_controller.h"
#include "main/main_faces.h"

typedef struct _GtkWidget GtkWidget;

namespace media::devices {
class MediaGraph;
class VideoScreen;
}

namespace mainwnd {

class AvSetupController : public MainController, public CameraSnapshot, public MessageSound {
public:
    explicit AvSetupController(CPalvoDlg& dlg);
    ~AvSetupController() override;

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    // DlgAVSetup: the three device lists (escaped, the kept choice
    // selected) for the page's A/V setup panel.
    struct DeviceLists {
        std::string cameras, microphones, speakers;
    };
    static DeviceLists BuildDeviceLists(uint64_t camera, uint64_t microphone, uint64_t speaker);
    void DlgAVSetup();
    // The set-up dialog of the page closes with the program.
    void OnAppExit() override;
    // "av_action_ok": the devices last chosen in the panel become the
    // account's preferred ones; the panel closes.
    void OnClickAVActionOk();

    // flag 0: preview of the chosen camera (mode 2); 1: portrait preview of
    // the preferred camera (mode 5).
    void OnAVCameraChange(const std::string& value, int32_t flag);
    void OnAVMicrophoneChange(const std::string& value, const std::string& name);
    void OnAVSpeakerChange(const std::string& value);
    void OnAVExit();
    // fnSnapShot: the portrait of the camera preview, or "" without one.
    std::string SnapShot() override;
    // A preview that could not start: the page says so where the picture
    // would be.
    void OnVideoPreviewFailed();

    // The new-message sound: the same sound and road as the speaker test,
    // on the account's preferred speaker (PlayNewMessageSound decides when).
    void PlayMessageSound();
    void PlayNewMessageSound() override;
    // The new-message sound and the speaker test stop where they are.
    void StopSounds() override;
    const std::string& MessageSoundFile() const { return m_strMsgSoundFile; }

    media::devices::VideoScreen* CameraScreen() const;
    media::devices::VideoScreen* MeterScreen() const;
    media::devices::VideoScreen* SoundScreen() const;
    // The screens' pictures laid over the page (null when none).
    GtkWidget* CameraWidget() const;
    GtkWidget* MeterWidget() const;
    int PreviewFailures() const { return m_nPreviewFailures; }

    struct Host;

private:
    void BindCommands(ui::WindowMaps& maps);
    std::unique_ptr<Host> MakeHost(int32_t mode);

    chat::MsgSoundLimiter m_soundLimiter;
    std::unique_ptr<Host> m_pCameraScreen, m_pMeterScreen, m_pSoundScreen;
    // The devices last chosen in the setup panel (the portrait panel does
    // not choose a camera).
    std::optional<uint64_t> m_chosenCamera, m_chosenMicrophone, m_chosenSpeaker;
    int m_nPreviewFailures = 0;
    std::unique_ptr<media::devices::MediaGraph> m_pMsgSoundGraph;
    std::string m_strMsgSoundFile;
};

}  // namespace mainwnd
