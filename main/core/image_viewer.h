#pragma once
// The image viewer's rules without a display: where a picture sits on the
// screen, the album request the pages and the chat window send, and the list
// the viewer's page gets.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mainwnd {

// One picture of the viewer: its file path (or address) and its caption.
struct ImageViewerItem {
    std::string m_strFile;
    std::string m_strDescription;
};

// A picture's shown size and its distance from the top of the screen.
struct ViewerPlacement {
    int width = 0;
    int height = 0;
    int margin_top = 0;
};

// A w by h picture fitted to a W by H screen, keeping its proportion: first
// to the screen's width, then to its height (single precision, truncated).
// A picture of unknown size (w or h not positive) gives 0 by 0 at H / 2.
ViewerPlacement PlaceViewerImage(int w, int h, int W, int H);

// An album request: {"imgs": "<JSON text of [{url, description}]>",
// "cur_idx": n}. Nothing when the text does not parse or names no picture.
struct AlbumRequest {
    std::vector<ImageViewerItem> images;
    int startIndex = 0;
};
std::optional<AlbumRequest> ParseAlbumRequest(const std::string& text);

// Reads a picture's pixel size; false when it is unknown.
using ImageSizeFn = std::function<bool(const ImageViewerItem& item, int* w, int* h)>;

// The page's list: a JSON array with one object per picture ("file",
// "description", "width", "height", "margin_top"); the empty text for an
// empty list. A picture whose size is unknown (missing or unreadable file)
// is an entry without a file, which the page shows as not found.
std::string ViewerImagesJson(const std::vector<ImageViewerItem>& images, int W, int H, const ImageSizeFn& sizeOf);

// The start index kept inside the list (0 for an empty one).
int ClampViewerStart(int index, size_t count);

}  // namespace mainwnd
