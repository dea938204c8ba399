// The program's one sound written out for the play graph: its WAVE resource.
#pragma once

#include <string>

namespace media::devices {

// Writes the sound resource (kMessageSoundResource) to `path`; false when it
// cannot be written whole.
bool WriteMessageSound(const std::string& path);

}  // namespace media::devices
