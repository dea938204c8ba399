/*
 * Plain tests on a picture's sides and an upload's outcome, with no state kept.
 */
#include "chat/core/album_upload.h"

#include "platform/wm_messages.h"

namespace chat {

AlbumShrink AlbumUploadShrink(int w, int h) {
    // A square picture counts as not landscape: 900 x 900 is limited by height, to 520.
    if (w > h && w > kAlbumMaxWidth) return {kAlbumMaxWidth, true};
    return {kAlbumMaxHeight, false};
}

bool AlbumUploadAllowed(int w, int h) { return w >= kAlbumMinSide && h >= kAlbumMinSide; }

uint32_t AlbumUploadResultMessage(bool accepted, bool refused) {
    // Acceptance wins if both flags are set.
    if (accepted) return platform::WM_ALBUMUPLOADED;
    return refused ? platform::WM_ALBUMFULL : platform::WM_ALBUMUPLOADFAILED;
}

}  // namespace chat
