// The player threads (one for video, one for audio): read the fragments the
// engine forwards to a loopback socket, put each participant's frames
// together, hand complete frames over in order and acknowledge every new
// fragment on the engine's socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "media/av_peers.h"
#include "media/media_io.h"

namespace media {

class MediaPlayer {
public:
    // Frames further ahead of the next expected one than this are dropped.
    static constexpr uint32_t kSeqWindow = 9999;
    // A sender whose fragments have all fallen outside the window for this
    // long has moved on (a long total loss on the path): the player starts
    // again where the sender is, as for a new record.
    static constexpr int64_t kRestartAfterMs = 3000;

    using PlayFn = std::function<void(int64_t senderId, const MediaFrameSlot& slot)>;

    MediaPlayer(Medium medium, MediaEnv env, PlayFn play);

    enum class Step { Continue, Exit };
    // One datagram as the socket gave it (`len` its real length).
    Step ProcessDatagram(const uint8_t* data, size_t len);

    // The thread body: reads `sock` until the program closes or a one-byte
    // close datagram (32) arrives, then closes the socket. Returns 0.
    int Run(int sock);

    uint64_t Acks() const { return m_nAcks; }

private:
    bool Acknowledge(PeerLinkRecord& peer, const MediaFragmentHeader& h, int32_t next);

    const Medium m_medium;
    MediaEnv m_env;
    PlayFn m_play;
    uint64_t m_nAcks = 0;
};

// The two thread entries over the engine's player sockets and the program's
// environment; `play` routes complete frames to the running call.
int ThreadVideoPlayer(net::EngineRuntime& rt, MediaPlayer::PlayFn play);
int ThreadAudioPlayer(net::EngineRuntime& rt, MediaPlayer::PlayFn play);

// Starts both player threads on the sockets BindLoopbackSockets made (the
// main window's start-up). They end at exit on the close byte (32) sent to
// each player port. False when a thread could not be started.
bool StartPlayerThreads(net::EngineRuntime& rt, MediaPlayer::PlayFn playVideo, MediaPlayer::PlayFn playAudio);

}  // namespace media
