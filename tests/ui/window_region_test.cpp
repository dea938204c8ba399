/*
 * Pins down the pixel outline of rounded windows, the opacity and loading of the border image, and
 * the quoting of text for scripts. The region tests follow the outline from its corner points to a
 * mask with one cell per pixel; the others compare single results with fixed values.
 */
#include "ui/window_region.h"

#include <gtest/gtest.h>

#include "platform/gtk/json_quote.h"
#include "ui/base_html.h"
#include "ui/img_border.h"

namespace {

using P = ui::RegionPoint;

TEST(WindowRegion, PolygonPointsForA100By80Window) {
    // Points run clockwise from the left edge, within x = 1 to 99 and y = 1 to 79. The flag
    // changes just the top corners: three points each with true, one slanted edge each with false.
    // The last six points are the same.
    EXPECT_EQ(ui::RoundedRegionPoints(100, 80, true),
              (std::vector<P>{{1, 3}, {2, 2}, {3, 1}, {97, 1}, {98, 2}, {99, 3}, {99, 77}, {98, 78}, {97, 79}, {3, 79},
                              {2, 77}, {1, 76}}));
    EXPECT_EQ(ui::RoundedRegionPoints(100, 80, false),
              (std::vector<P>{{1, 5}, {5, 1}, {96, 1}, {99, 5}, {99, 77}, {98, 78}, {97, 79}, {3, 79}, {2, 77}, {1, 76}}));
}

TEST(WindowRegion, SecondFormCutsTheBottomLeftCornerOnePixelHigher) {
    int w = 100, h = 80;
    auto pts = ui::RoundedRegionPoints(w, h, false);
    // The left edge ends at h-4, the right one at h-3.
    EXPECT_EQ(pts[9], (P{1, h - 4}));
    EXPECT_EQ(pts[4], (P{w - 1, h - 3}));
    auto m = ui::RasteriseRegion(pts, w, h);
    EXPECT_EQ(m[0], 0);                        // corners cut
    // Cells lie row by row at y * w + x, so this is 79 * 100 + 99 = 7999.
    EXPECT_EQ(m[size_t(h - 1) * w + w - 1], 0);
    EXPECT_EQ(m[40 * w + 50], 1);              // the middle is in
    EXPECT_EQ(m[40 * w + 0], 0);               // column 0 lies outside x = 1
}

TEST(ImgBorder, AlphaFromPercent) {
    struct {
        int percent;
        int alpha;
    } cases[] = {{-1, 254}, {0, 0}, {98, 249}, {100, 254}, {101, 254}};
    for (auto c : cases) {
        ui::CImgBorderDlg d(nullptr);
        d.SetBorderAlpha(c.percent);
        EXPECT_EQ(d.AlphaByte(), c.alpha) << c.percent;
    }
    // The results are cut, not rounded: 90 * 255 / 100 is 229.5 and gives 229. Here full opacity
    // is 255, while the dialog above stops at 254 and takes -1 as full too.
    EXPECT_EQ(ui::AlphaFromPercent(98), 249);
    EXPECT_EQ(ui::AlphaFromPercent(90), 229);
    EXPECT_EQ(ui::AlphaFromPercent(100), 255);
    EXPECT_EQ(ui::AlphaFromPercent(150), 255);
}

TEST(ImgBorder, MissingImagePaintsNothing) {
    ui::CImgBorderDlg d(nullptr);
    d.LoadBorderImage(999999);
    EXPECT_EQ(d.m_nImageWidth, 0);
    // Loading into the same object shows that a failed load does not block a later one.
    d.LoadBorderImage(ui::IDB_BORDER_DEFAULT);
    EXPECT_GT(d.m_nImageWidth, 0);
}

TEST(JsonQuote, EscapesWhatCouldBreakAScriptOrItsString) {
    struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"l\nr\rt\t", R"("l\nr\rt\t")"},
        {"\u2028\u2029", R"("\u2028\u2029")"},
        {"</script>", R"("<\/script>")"},
        {"a/b", R"("a/b")"},
        {std::string("\0\x1f", 2), R"("\u0000\u001f")"},
        {"中", "\"中\""},
        {"\xff", R"("\ufffd")"},
        {"\xe2\x80", R"("\ufffd\ufffd")"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::gtk::JsonQuote(c.in), c.out);
    EXPECT_EQ(platform::gtk::JsonQuoteArray({"a", ""}), R"(["a",""])");
}

}  // namespace
