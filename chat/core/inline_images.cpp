/*
 * Works out display widths only, in whole pixels rounded down, and leaves the height to the page.
 */
#include "chat/core/inline_images.h"

#include <algorithm>
#include <cstdint>

namespace chat {

int ThumbnailWidth(int w, int h, int maxW, int maxH) {
    if (w <= 0 || h <= 0) return 0;
    int width = w;
    int height = h;
    if (w > maxW) {
        width = maxW;
        height = static_cast<int>(static_cast<int64_t>(maxW) * h / w);
    }
    // 200 x 400 in 100 x 80 first becomes 100 x 200, still too high, so the width is 80 * 200 /
    // 400 = 40.
    if (height > maxH) width = static_cast<int>(static_cast<int64_t>(maxH) * w / h);
    return width;
}

int ArrivedImageWidth(int w, bool classicLayout) {
    return std::min(w, classicLayout ? kRemoteImgWidthClassic : kRemoteImgWidthMobile);
}

}  // namespace chat
