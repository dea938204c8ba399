// The program's one sound (the new-message sound and the speaker test of
// the A/V setup page) and its playing road: the WAVE bytes go to a fresh
// temporary file, which a file-source graph plays on the chosen speaker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/devices/media_graph.h"

namespace media::devices {

// The sound as a WAVE file: 16-bit mono PCM at 22,050 Hz, a short rising
// two-note chime.
const std::vector<uint8_t>& MessageSoundWave();

// AudioPlayFile: tears the holder's graph down (a repeated test starts from
// scratch), deletes the previous file named by `tempPath`, writes `wave` to
// a new temporary file (its path stored back in `tempPath`) and plays it
// on the speaker. False when the file cannot be written or no speaker can
// play it.
bool AudioPlayFile(MediaGraph& graph, ISourceFactory& sources, uint64_t speakerPreference,
                   const std::vector<uint8_t>& wave, std::string& tempPath);

// Deletes the file of the last play (when its screen goes) and clears the path.
void DeleteSoundFile(std::string& tempPath);

}  // namespace media::devices
