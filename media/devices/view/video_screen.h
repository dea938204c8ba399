// One device setup screen of the main window (camera preview, level meter,
// speaker test, portrait preview): its view, its graphs and its temporary
// sound file. The owner creates it, lays its widget over the page at the
// mode's place, calls StartMode once (the start timer's work) and deletes it
// when the page's panel closes.
//
// UI thread only. Graph errors arrive on streaming threads and are posted
// back to the UI thread; a screen destroyed meanwhile drops them.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/devices/media_graph.h"
#include "media/devices/view/video_view.h"

namespace media::devices {

class VideoScreen {
public:
    VideoScreen(ScreenMode mode, ISourceFactory& sources);
    ~VideoScreen();
    VideoScreen(const VideoScreen&) = delete;
    VideoScreen& operator=(const VideoScreen&) = delete;

    ScreenMode Mode() const { return m_mode; }
    GtkWidget* Widget() const { return m_view.Widget(); }
    VideoView& View() { return m_view; }

    void SetCameraId(uint64_t id) { m_n64CameraID = id; }
    void SetMeterDeviceId(uint64_t id) { m_n64MeterDevice = id; }
    void SetSpeakerId(uint64_t id) { m_n64SpeakerID = id; }
    // A preview that could not start, at once or later: the screen hides
    // itself (no black box over the page) and calls this on the UI thread.
    void SetOnPreviewFailed(std::function<void()> fn) { m_onPreviewFailed = std::move(fn); }

    // Starts the mode: the preview (modes 2 and 5), the meter (3) or the
    // test sound (4). False when it could not start.
    bool StartMode();
    // AudioPlayFile on this screen's speaker, from a fresh file.
    bool PlayTestSound();
    const std::string& TestSoundFile() const { return m_strTestSoundFile; }
    // fnSnapShot / the call's snapshot button: a path, or "" without a picture.
    std::string SaveVideoSnapshot(bool large) { return m_view.SaveSnapshot(large); }
    // `fn` every `everyMs` while the screen exists: nobody touches the
    // keyboard while watching a preview either.
    void KeepAwake(std::function<void()> fn, uint32_t everyMs = 50000);
    bool KeepsAwake() const { return m_nTimerKeepAwake != 0; }

private:
    void PreviewFailed();

    const ScreenMode m_mode;
    ISourceFactory& m_sources;
    VideoView m_view;
    MediaGraph m_pLocalVideoGraph, m_meterGraph, m_testSoundGraph;
    uint64_t m_n64CameraID = 0, m_n64MeterDevice = 0, m_n64SpeakerID = 0;
    std::string m_strTestSoundFile;
    std::function<void()> m_onPreviewFailed;
    std::function<void()> m_keepAwake;
    guint m_nTimerKeepAwake = 0;
    bool m_bFailed = false;
    // Alive while the screen is; posted errors check it.
    std::shared_ptr<VideoScreen*> m_alive;
};

}  // namespace media::devices
