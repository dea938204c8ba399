/*
 * Prepares what the viewer's page shows: an album request is parsed into pictures and a start
 * index, each picture is fitted to the screen, and the result is written as JSON.
 * ParseAlbumRequest does not check the index against the list; ClampViewerStart does that.
 */
#include "main/core/image_viewer.h"

#include <json/json.h>

#include "util/json.h"

namespace mainwnd {

ViewerPlacement PlaceViewerImage(int w, int h, int W, int H) {
    if (w <= 0 || h <= 0) return {0, 0, H / 2};
    const float r = static_cast<float>(h) / static_cast<float>(w);
    if (w > W) {
        w = W;
        h = static_cast<int>(static_cast<float>(W) * r);
    }
    // This tests the height left by the width step. On a 1920 by 1080 screen, 4000 by 3000 first
    // becomes 1920 by 1440, then 1440 by 1080 with margin 0. A smaller picture is not enlarged:
    // 800 by 600 keeps its size with margin 240.
    if (h > H) {
        w = static_cast<int>(static_cast<float>(H) * (static_cast<float>(w) / static_cast<float>(h)));
        h = H;
    }
    return {w, h, (H - h) / 2};
}

std::optional<AlbumRequest> ParseAlbumRequest(const std::string& text) {
    Json::Value root;
    if (!util::ParseJson(text, root) || !root.isObject()) return std::nullopt;
    const Json::Value& imgsText = root["imgs"];
    Json::Value imgs;
    // The value of "imgs" is itself JSON text inside a string, so it is parsed a second time.
    if (!imgsText.isString() || !util::ParseJson(imgsText.asString(), imgs) || !imgs.isArray() || imgs.empty())
        return std::nullopt;
    AlbumRequest req;
    for (const Json::Value& v : imgs) {
        if (!v.isObject()) continue;
        const Json::Value& url = v["url"];
        const Json::Value& desc = v["description"];
        req.images.push_back({url.isString() ? url.asString() : std::string(),
                              desc.isString() ? desc.asString() : std::string()});
    }
    if (req.images.empty()) return std::nullopt;
    const Json::Value& idx = root["cur_idx"];
    // The index may come as a number or as text such as "2"; otherwise it stays 0.
    if (idx.isIntegral()) req.startIndex = idx.asInt();
    else if (idx.isString()) req.startIndex = std::atoi(idx.asCString());
    return req;
}

std::string ViewerImagesJson(const std::vector<ImageViewerItem>& images, int W, int H, const ImageSizeFn& sizeOf) {
    if (images.empty()) return {};
    Json::Value list(Json::arrayValue);
    for (const ImageViewerItem& item : images) {
        int w = 0, h = 0;
        // A failed read resets both sizes, whatever the callback wrote. The entry is still added,
        // so positions in the page's list match those in images.
        if (!sizeOf || !sizeOf(item, &w, &h)) w = h = 0;
        const ViewerPlacement p = PlaceViewerImage(w, h, W, H);
        Json::Value e(Json::objectValue);
        const bool known = p.width > 0 && p.height > 0;
        e["file"] = known ? item.m_strFile : std::string();
        e["description"] = known ? item.m_strDescription : std::string();
        e["width"] = p.width;
        e["height"] = p.height;
        e["margin_top"] = p.margin_top;
        list.append(e);
    }
    return util::JsonToStyledText(list);
}

int ClampViewerStart(int index, size_t count) {
    // An empty list is handled first, since count - 1 would give -1. With 5 pictures, index 7
    // becomes 4.
    if (count == 0 || index < 0) return 0;
    return index >= static_cast<int>(count) ? static_cast<int>(count) - 1 : index;
}

}  // namespace mainwnd
