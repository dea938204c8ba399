// A chat picture going up to the user's album on the web service: which
// pictures may go, how the copy that goes up is scaled, and which message
// reports the end.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window_handles.h"

namespace chat {

inline constexpr int kAlbumMinSide = 100;
inline constexpr int kAlbumMaxWidth = 800;
inline constexpr int kAlbumMaxHeight = 520;
inline constexpr const char* kAlbumUploadOp = "palvoinlineimgupload";

// MakeShrunkImage's arguments for the copy of a w x h picture: a landscape
// picture wider than 800 goes to a width of 800, any other taller than 520
// to a height of 520; a smaller one keeps its size either way.
struct AlbumShrink {
    int nMax = 0;
    bool bByWidth = false;
};
AlbumShrink AlbumUploadShrink(int w, int h);

// Pictures narrower or lower than 100 pixels are not uploaded.
bool AlbumUploadAllowed(int w, int h);

// WM_ALBUMUPLOADED for an accepted upload, WM_ALBUMFULL for the album-full
// refusal, WM_ALBUMUPLOADFAILED for anything else.
uint32_t AlbumUploadResultMessage(bool accepted, bool refused);

// What the upload thread needs; it owns its copy.
struct AlbumUploadJob {
    std::string userId;
    std::string key;
    std::string path;
    std::string host;
    platform::HWND hwnd = platform::kNoWindow;
};

}  // namespace chat
