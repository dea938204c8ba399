// The program's one sound (the new-message sound and the speaker test of
// the A/V setup page) and its playing road: the WAVE resource goes to a
// fresh temporary file, which a file-source graph plays on the chosen speaker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "media/devices/media_graph.h"

namespace media::devices {

// The sound: the program's WAVE resource 1436 (16-bit mono PCM at 22,050 Hz,
// a short rising two-note chime).
inline constexpr const char* kMessageSoundResource = "/palvo/wav/1436";

// Writes the sound to a file; false when it cannot.
using SoundWriter = std::function<bool(const std::string& path)>;

// AudioPlayFile: tears the holder's graph down (a repeated test starts from
// scratch), deletes the previous file named by `tempPath`, writes the sound
// with `write` to a new temporary file (its path stored back in `tempPath`)
// and plays it on the speaker. False when the file cannot be written or no
// speaker can play it.
bool AudioPlayFile(MediaGraph& graph, ISourceFactory& sources, uint64_t speakerPreference, const SoundWriter& write,
                   std::string& tempPath);

// Deletes the file of the last play (when its screen goes) and clears the path.
void DeleteSoundFile(std::string& tempPath);

}  // namespace media::devices
