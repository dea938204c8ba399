/*
 * Writes the bundled sound resource to a caller-chosen path, making sure the resources are
 * available before the write.
 */
#include "media/devices/view/message_sound.h"

#include "media/devices/sound_file.h"
#include "platform/gtk/web_host.h"
#include "util/gtk/image_util.h"

namespace media::devices {

bool WriteMessageSound(const std::string& path) {
    platform::gtk::EnsureResources();
    return util::WriteResourceToFile(kMessageSoundResource, path);
}

}  // namespace media::devices
