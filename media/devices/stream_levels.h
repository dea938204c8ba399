// Microphone and speaker levels of calls. The levels go to this program's
// own streams on the sound server (its recording and playback streams),
// never to the devices: the user's device volumes and mute switches stay
// as the user set them, during a call and after it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace media::devices {

// The sound server's volume for a level: percent of the normal volume
// times the boost in dB (software volume arithmetic of the server).
uint32_t LevelVolume(float percent, float boostDb);

enum class StreamDirection { Capture, Playback };

struct StreamVolume {
    uint32_t index = 0;
    uint32_t volume = 0;  // the loudest channel
    bool muted = false;
};

// A connection to the sound server (PULSE_SERVER, else the session's).
class SoundServer {
public:
    // Null, with the reason in `why`, when the server cannot be reached.
    static std::unique_ptr<SoundServer> Connect(std::string* why = nullptr);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // The streams of this process in one direction.
    std::vector<StreamVolume> OwnStreams(StreamDirection direction);
    // Unmutes every stream of this process in the direction and sets its
    // volume on all channels; the number of streams set.
    int SetOwnStreams(StreamDirection direction, uint32_t volume);

    struct Impl;

private:
    explicit SoundServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The call levels: kept for streams that start later, and set at once on
// this program's running streams.
void SetCaptureLevel(float percent, float boostDb);
void SetSpeakerVolume(float percent);
// The kept levels as server volumes (graphs set them on their new streams).
uint32_t CaptureStreamVolume();
uint32_t SpeakerStreamVolume();

}  // namespace media::devices
