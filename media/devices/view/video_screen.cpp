/*
 * Runs one device check chosen by mode: a camera or portrait preview, a level meter or the test
 * sound. StartMode builds the graph for that mode, and preview frames or meter levels go from it
 * to the view. A failed preview, at build time or while running, ends in PreviewFailed on the UI
 * thread.
 */
#include "media/devices/view/video_screen.h"

#include "media/devices/sound_file.h"
#include "media/devices/view/message_sound.h"
#include "platform/gtk/run_on_ui.h"
#include "platform/message_queue.h"

namespace media::devices {

VideoScreen::VideoScreen(ScreenMode mode, ISourceFactory& sources)
    : m_mode(mode), m_sources(sources), m_view(mode), m_alive(std::make_shared<VideoScreen*>(this)) {
    platform::AssertOnUiThread();
    // A preview that fails while running reaches the UI thread by a posted
    // call that holds only a weak handle on the screen.
    std::weak_ptr<VideoScreen*> weak = m_alive;
    m_pLocalVideoGraph.SetOnError([weak](const std::string&) {
        platform::RunOnUi([weak] {
            if (auto alive = weak.lock()) (*alive)->PreviewFailed();
        });
    });
}

VideoScreen::~VideoScreen() {
    if (m_nTimerKeepAwake) g_source_remove(m_nTimerKeepAwake);
    // Reset before the graphs stop, so an error call still queued finds no screen and does
    // nothing.
    m_alive.reset();
    // Graphs stop before the view and the file go.
    m_pLocalVideoGraph.TearDown();
    m_meterGraph.TearDown();
    m_testSoundGraph.TearDown();
    DeleteSoundFile(m_strTestSoundFile);
}

bool VideoScreen::StartMode() {
    switch (m_mode) {
    case ScreenMode::CameraPreview:
    case ScreenMode::PortraitPreview:
        if (!BuildPreviewGraph(m_pLocalVideoGraph, m_sources, m_n64CameraID, m_mode == ScreenMode::PortraitPreview,
                               m_view.FrameFeed())) {
            // The build can fail with the camera present, so the lookup decides whether the view
            // reports no camera.
            m_view.SetNoCamera(!m_sources.Find(DeviceCategory::Camera, m_n64CameraID));
            PreviewFailed();
            return false;
        }
        return true;
    case ScreenMode::LevelMeter: return BuildMeterGraph(m_meterGraph, m_sources, m_n64MeterDevice, m_view.MeterFeed());
    case ScreenMode::TestSound: return PlayTestSound();
    default: return false;
    }
}

void VideoScreen::KeepAwake(std::function<void()> fn, uint32_t everyMs) {
    // The old timer goes before the callback is replaced, so an empty fn simply stops the calls.
    if (m_nTimerKeepAwake) g_source_remove(m_nTimerKeepAwake);
    m_nTimerKeepAwake = 0;
    m_keepAwake = std::move(fn);
    if (!m_keepAwake) return;
    m_nTimerKeepAwake = g_timeout_add(
        everyMs,
        [](gpointer self) -> gboolean {
            static_cast<VideoScreen*>(self)->m_keepAwake();
            return G_SOURCE_CONTINUE;
        },
        this);
}

bool VideoScreen::PlayTestSound() {
    return AudioPlayFile(m_testSoundGraph, m_sources, m_n64SpeakerID, WriteMessageSound, m_strTestSoundFile);
}

void VideoScreen::PreviewFailed() {
    // A second error already posted when the first is handled must not notify the owner again.
    if (m_bFailed) return;
    m_bFailed = true;
    m_pLocalVideoGraph.TearDown();
    gtk_widget_hide(m_view.Widget());
    // Keeps a later show-all on a parent from bringing the hidden view back.
    gtk_widget_set_no_show_all(m_view.Widget(), TRUE);
    if (m_onPreviewFailed) m_onPreviewFailed();
}

}  // namespace media::devices
