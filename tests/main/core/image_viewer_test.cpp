/*
 * Checks the image viewer's preparation steps without opening a window: an album request is parsed
 * into images and a start index, the index is clamped to the list, each image is fitted to the
 * screen, and the result is written as JSON for the page. Image sizes come from a callback, so the
 * tests supply made-up sizes and need no image files.
 */
#include "main/core/image_viewer.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include "util/json.h"

namespace mainwnd {
namespace {

TEST(PlaceViewerImage, FitsToWidthThenHeight) {
    struct Case {
        int w, h, W, H;
        ViewerPlacement want;
    };
    // Worked for the first row: 4000 is cut to 1600, the height follows as 1000 * 1600 / 4000 =
    // 400, and the top margin is half the room left, (900 - 400) / 2 = 250. In the odd row 299 / 2
    // gives 149.
    const Case cases[] = {
        {4000, 1000, 1600, 900, {1600, 400, 250}},  // wide: to the width
        {1000, 4000, 1600, 900, {225, 900, 0}},     // tall: to the height
        {800, 600, 1600, 900, {800, 600, 150}},     // smaller: kept, centred
        {801, 601, 1600, 900, {801, 601, 149}},     // odd room: truncated
        {1600, 900, 1600, 900, {1600, 900, 0}},     // exactly the screen
        {3200, 2400, 1600, 900, {1200, 900, 0}},    // both: width first, then height
        {0, 500, 1600, 900, {0, 0, 450}},           // unknown size
        {500, -1, 1600, 900, {0, 0, 450}},
    };
    for (const Case& c : cases) {
        const ViewerPlacement p = PlaceViewerImage(c.w, c.h, c.W, c.H);
        EXPECT_EQ(p.width, c.want.width) << c.w << "x" << c.h;
        EXPECT_EQ(p.height, c.want.height) << c.w << "x" << c.h;
        EXPECT_EQ(p.margin_top, c.want.margin_top) << c.w << "x" << c.h;
    }
}

TEST(ViewerImagesJson, EntriesInOrderAndMissingOnesWithoutFile) {
    const std::vector<ImageViewerItem> items = {
        {"/tmp/a wide.jpg", "第一张"}, {"/gone/b.png", "lost"}, {"/tmp/c.png", ""}};
    // Returning false marks a file whose size can't be read; w and h are then left untouched.
    const auto sizeOf = [](const ImageViewerItem& it, int* w, int* h) {
        if (it.m_strFile == "/gone/b.png") return false;
        *w = it.m_strFile == "/tmp/c.png" ? 100 : 4000;
        *h = it.m_strFile == "/tmp/c.png" ? 50 : 1000;
        return true;
    };
    Json::Value v;
    ASSERT_TRUE(util::ParseJson(ViewerImagesJson(items, 1600, 900, sizeOf), v));
    ASSERT_TRUE(v.isArray());
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0]["file"].asString(), "/tmp/a wide.jpg");
    EXPECT_EQ(v[0]["description"].asString(), "第一张");
    EXPECT_EQ(v[0]["width"].asInt(), 1600);
    EXPECT_EQ(v[0]["height"].asInt(), 400);
    EXPECT_EQ(v[0]["margin_top"].asInt(), 250);
    // The lost image keeps its slot, so indexes into the list still fit, but its path and its
    // description are both blanked. Its margin is that of a zero-height image, 900 / 2 = 450.
    EXPECT_EQ(v[1]["file"].asString(), "");
    EXPECT_EQ(v[1]["description"].asString(), "");
    EXPECT_EQ(v[1]["width"].asInt(), 0);
    EXPECT_EQ(v[1]["margin_top"].asInt(), 450);
    EXPECT_EQ(v[2]["width"].asInt(), 100);
    EXPECT_EQ(v[2]["margin_top"].asInt(), 425);
    // No images give an empty text, not an empty JSON array.
    EXPECT_EQ(ViewerImagesJson({}, 1600, 900, sizeOf), "");
}

TEST(ViewerImagesJson, LongPathsAreKeptWhole) {
    // Path and description are longer than 255 bytes, so a fixed buffer of that size would show up
    // as a cut text.
    const std::string longPath = "/tmp/" + std::string(400, 'x') + "图.jpg";
    Json::Value v;
    ASSERT_TRUE(util::ParseJson(
        ViewerImagesJson({{longPath, std::string(300, 'd')}}, 1600, 900,
                         [](const ImageViewerItem&, int* w, int* h) { return *w = 10, *h = 10, true; }),
        v));
    EXPECT_EQ(v[0]["file"].asString(), longPath);
    EXPECT_EQ(v[0]["description"].asString().size(), 300u);
}

TEST(ParseAlbumRequest, Table) {
    struct Case {
        const char* text;
        size_t count;
        int start;
    };
    // imgs is a text that itself holds JSON, so it is parsed a second time; cur_idx may be a
    // number or a numeric text. A count of 0 stands for no request at all.
    const Case cases[] = {
        {R"({"imgs":"[{\"url\":\"/a.jpg\",\"description\":\"A\"},{\"url\":\"/b.jpg\"}]","cur_idx":1})", 2, 1},
        {R"({"imgs":"[{\"url\":\"/a.jpg\"}]","cur_idx":"0"})", 1, 0},
        {R"({"imgs":"[]","cur_idx":0})", 0, 0},       // empty list: no viewer
        {R"({"imgs":"not json","cur_idx":0})", 0, 0},
        {R"({"imgs":[{"url":"/a.jpg"}],"cur_idx":0})", 0, 0},  // must be a text
        {"", 0, 0},
        {"null", 0, 0},
    };
    for (const Case& c : cases) {
        const auto r = ParseAlbumRequest(c.text);
        if (c.count == 0) {
            EXPECT_FALSE(r.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(r->images.size(), c.count) << c.text;
        EXPECT_EQ(r->startIndex, c.start) << c.text;
    }
    // The loop's ASSERT has already ended the test if this first row gave no value. A missing
    // description reads as empty.
    const auto r = ParseAlbumRequest(cases[0].text);
    EXPECT_EQ(r->images[0].m_strFile, "/a.jpg");
    EXPECT_EQ(r->images[0].m_strDescription, "A");
    EXPECT_EQ(r->images[1].m_strDescription, "");
}

TEST(ClampViewerStart, StaysInTheList) {
    // Below the list goes to 0, past it to the last index (9 of 4 gives 3), and an empty list
    // gives 0 rather than -1.
    EXPECT_EQ(ClampViewerStart(-3, 4), 0);
    EXPECT_EQ(ClampViewerStart(2, 4), 2);
    EXPECT_EQ(ClampViewerStart(9, 4), 3);
    EXPECT_EQ(ClampViewerStart(1, 0), 0);
}

}  // namespace
}  // namespace mainwnd
