// The views' own shrinking against what cairo's good filter painted before
// it, on a picture with smooth areas, hard edges, fine lines and noise, at
// the sizes the call and set-up screens show.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "media/devices/view/picture_scale.h"

using namespace media::devices;

namespace {

std::vector<uint8_t> TestPicture(int w, int h) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    std::mt19937 noise(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* o = p.data() + (static_cast<size_t>(y) * w + x) * 4;
            const bool bars = y < h / 3, lines = y >= 2 * h / 3;
            const int n = static_cast<int>(noise() % 32) - 16;
            o[0] = static_cast<uint8_t>(bars ? ((x / 40) % 2) * 255 : lines ? ((x + y) % 3 ? 20 : 235) : x * 255 / w);
            o[1] = static_cast<uint8_t>(bars ? ((x / 80) % 2) * 255 : std::clamp(y * 255 / h + n, 0, 255));
            o[2] = static_cast<uint8_t>(bars ? ((x / 160) % 2) * 255 : lines ? (y % 2) * 255 : 128 + n);
            o[3] = 255;
        }
    return p;
}

// What the view painted: the crop scaled onto width x height with cairo's
// good filter.
std::vector<uint8_t> CairoGood(std::vector<uint8_t>& picture, int pw, int ph, const Rect& crop, int w, int h) {
    cairo_surface_t* src = cairo_image_surface_create_for_data(picture.data(), CAIRO_FORMAT_RGB24, pw, ph, pw * 4);
    cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(dst);
    cairo_scale(cr, static_cast<double>(w) / crop.width, static_cast<double>(h) / crop.height);
    cairo_set_source_surface(cr, src, -crop.x, -crop.y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(dst);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    const int stride = cairo_image_surface_get_stride(dst);
    for (int y = 0; y < h; ++y)
        std::copy_n(cairo_image_surface_get_data(dst) + y * stride, w * 4, out.data() + static_cast<size_t>(y) * w * 4);
    cairo_surface_destroy(dst);
    cairo_surface_destroy(src);
    return out;
}

}  // namespace

TEST(PictureShrinker, LooksAsCairosGoodFilterDid) {
    struct Case {
        int pw, ph;
        Rect crop;
        int w, h;
    } cases[] = {
        {640, 480, {0, 0, 640, 480}, 421, 316},   // the call's large view
        {640, 480, {0, 0, 640, 480}, 45, 34},     // its corner view
        {640, 480, {0, 0, 640, 480}, 240, 180},   // the camera preview
        {640, 480, {111, 0, 417, 480}, 216, 248}, // the portrait preview's crop
        {320, 240, {0, 0, 320, 240}, 300, 240},   // one direction only
    };
    PictureShrinker shrinker;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " -> " << c.w << "x" << c.h);
        std::vector<uint8_t> picture = TestPicture(c.pw, c.ph);
        std::vector<uint8_t> ours;
        ASSERT_TRUE(shrinker.Shrink(picture.data(), c.pw, c.ph, static_cast<size_t>(c.pw) * 4, c.crop, c.w, c.h, ours));
        ASSERT_EQ(ours.size(), static_cast<size_t>(c.w) * c.h * 4);
        const std::vector<uint8_t> theirs = CairoGood(picture, c.pw, c.ph, c.crop, c.w, c.h);
        double sum = 0;
        int largest = 0, n = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (i % 4 == 3) {
                EXPECT_EQ(ours[i], 255);
                continue;
            }
            const int d = std::abs(ours[i] - theirs[i]);
            sum += d;
            largest = std::max(largest, d);
            ++n;
        }
        // Measured: a mean under 0.5 and at most 2 apart where cairo shrank by
        // more than a third, 7 where it interpolated.
        EXPECT_LE(sum / n, 0.75);
        EXPECT_LE(largest, 8);
    }
}

TEST(PictureShrinker, RefusesToEnlargeOrReadOutside) {
    PictureShrinker shrinker;
    std::vector<uint8_t> picture = TestPicture(64, 48), out {1, 2, 3};
    const size_t stride = 64 * 4;
    EXPECT_FALSE(shrinker.Shrink(picture.data(), 64, 48, stride, {0, 0, 64, 48}, 65, 48, out));
    EXPECT_FALSE(shrinker.Shrink(picture.data(), 64, 48, stride, {0, 0, 64, 48}, 32, 49, out));
    EXPECT_FALSE(shrinker.Shrink(picture.data(), 64, 48, stride, {8, 0, 64, 48}, 32, 24, out));
    EXPECT_FALSE(shrinker.Shrink(picture.data(), 64, 48, stride, {0, 0, 64, 48}, 0, 24, out));
    EXPECT_FALSE(shrinker.Shrink(nullptr, 64, 48, stride, {0, 0, 64, 48}, 32, 24, out));
    EXPECT_EQ(out, (std::vector<uint8_t> {1, 2, 3}));
    // A whole picture at its own size comes back unchanged.
    ASSERT_TRUE(shrinker.Shrink(picture.data(), 64, 48, stride, {0, 0, 64, 48}, 64, 48, out));
    EXPECT_EQ(out, picture);
}
