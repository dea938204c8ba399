// The capture graphs' callbacks that hand pictures and seconds of sound to
// the media core's senders (on the graphs' streaming threads; the sender
// serialises them under its own lock).
#pragma once

#include "media/devices/media_graph.h"
#include "media/media_sender.h"

namespace media::devices {

// I420 pictures into a video sender set up for their size.
inline FrameFn VideoSenderFeed(MediaSender& sender) {
    return [&sender](const uint8_t* data, size_t len, int32_t, int32_t) { sender.OnVideoFrame(data, len); };
}

// One-second buffers into an audio sender.
inline AudioSecondFn AudioSenderFeed(MediaSender& sender) {
    return [&sender](const uint8_t* pcm, size_t len) { sender.OnAudioSample(pcm, len); };
}

}  // namespace media::devices
