/*
 * Tests cropping, shrinking, recognising and loading of pictures, and writing bundled resources to
 * files. The geometry tests check plain numbers; the others write small colour-banded pictures
 * under one private temporary folder, run the utility on them and read the result back to check
 * format, size and colours. That folder's path is shared state: main must create it and point
 * TMPDIR at it before the tests run, and the fixtures empty it between tests. The resource tests
 * also need a bundle that is compiled and registered once for their suite.
 */
#include "util/gtk/image_util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Every temporary name goes into this folder (TMPDIR is set before GLib reads it).
std::string g_tmp;

// Lists the top level only, so everything under src counts as one entry, while a picture the
// utility leaves directly in the folder changes the count.
std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(g_tmp)) names.push_back(e.path().string());
    return names;
}

// The names are collected before the first removal, so the folder is not changed while it is being
// iterated.
void ClearTemp() {
    for (const auto& name : TempFiles()) fs::remove_all(name);
}

// A w by h picture in three vertical bands: red left of x0, blue from x1 on,
// green between; with rows instead of columns when horizontal.
std::string MakePicture(const std::string& name, int w, int h, const char* type, int b0 = 0,
                        int b1 = 0, bool horizontal = false) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    guchar* px = gdk_pixbuf_get_pixels(p);
    int stride = gdk_pixbuf_get_rowstride(p);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int at = horizontal ? y : x;
            // Rows may be padded, so the row offset comes from the stride and not from w * 3.
            guchar* q = px + y * stride + x * 3;
            q[0] = at < b0 ? 255 : 0;
            // b1 == 0 means no blue band: with b0 = 0 as well, the whole picture is green. With b0
            // = 69 and b1 = 330, columns 0 to 68 are red, 69 to 329 green and the rest blue.
            q[1] = at >= b0 && (b1 == 0 || at < b1) ? 255 : 0;
            q[2] = b1 && at >= b1 ? 255 : 0;
        }
    std::string path = g_tmp + "/src/" + name;
    fs::create_directories(g_tmp + "/src");
    EXPECT_TRUE(gdk_pixbuf_save(p, path.c_str(), type, nullptr, nullptr));
    g_object_unref(p);
    return path;
}

// Owns the pixbuf reference that Open stores and drops it on destruction. Pass it by reference,
// since a copy would release the same pixbuf twice.
struct Picture {
    std::string format;
    int width = 0, height = 0;
    GdkPixbuf* pixels = nullptr;
    ~Picture() {
        if (pixels) g_object_unref(pixels);
    }
    // Dominant channel at (x, y): 'r', 'g', 'b' or '?'.
    char At(int x, int y) const {
        // The step per pixel is the channel count, so pictures with and without alpha both work.
        const guchar* q = gdk_pixbuf_get_pixels(pixels) + y * gdk_pixbuf_get_rowstride(pixels) +
                          x * gdk_pixbuf_get_n_channels(pixels);
        // The wide margins (above 200, below 60) absorb the small colour shifts of JPEG
        // compression; a blend of two bands gives '?'.
        if (q[0] > 200 && q[1] < 60 && q[2] < 60) return 'r';
        if (q[1] > 200 && q[0] < 60 && q[2] < 60) return 'g';
        if (q[2] > 200 && q[0] < 60 && q[1] < 60) return 'b';
        return '?';
    }
};

// Use a fresh Picture for each call, because a pixbuf already held is overwritten without being
// released. For an unrecognised file the format stays empty.
void Open(const std::string& path, Picture& out) {
    GdkPixbufFormat* f = gdk_pixbuf_get_file_info(path.c_str(), &out.width, &out.height);
    if (f) {
        // The name is a newly allocated string to be freed here; the format itself belongs to
        // GdkPixbuf.
        gchar* name = gdk_pixbuf_format_get_name(f);
        out.format = name;
        g_free(name);
    }
    out.pixels = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
}

class ImageUtilTest : public ::testing::Test {
protected:
    void SetUp() override { ClearTemp(); }
    void TearDown() override { ClearTemp(); }
};

TEST(ImageGeometry, CropRectangles) {
    struct Case {
        int w, h, cx, cy;
        float ratio;
        // True means the ratio is width to height, false height to width. For 400x300 at 0.87 the
        // cut is 300 * 0.87 = 261 wide, starting at (400 - 261) / 2 = 69; for 800x480 at 0.75 it
        // is 480 / 0.75 = 640 wide, starting at 80.
        bool widthRatio;
        util::CropRect want;
    } cases[] = {
        {400, 300, 216, 248, 0.87f, true, {69, 0, 261, 300}},
        {100, 300, 216, 248, 0.87f, true, {0, 93, 100, 114}},
        {216, 248, 216, 248, 0.87f, true, {0, 0, 216, 248}},  // equal ratios: used whole
        {800, 480, 640, 480, 0.75f, false, {80, 0, 640, 480}},
        {640, 640, 640, 480, 0.75f, false, {0, 80, 640, 480}},
        {5000, 1, 216, 248, 0.87f, true, {2499, 0, 1, 1}},   // never an empty cut
        {0, 0, 216, 248, 0.87f, true, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        util::CropRect r = util::PortraitCropRect(c.w, c.h, c.cx, c.cy, c.ratio, c.widthRatio);
        EXPECT_EQ(std::vector<int>({r.x, r.y, r.width, r.height}),
                  std::vector<int>({c.want.x, c.want.y, c.want.width, c.want.height}))
            << c.w << "x" << c.h;
    }
}

TEST(ImageGeometry, ShrunkSizes) {
    struct Case {
        int w, h, max;
        // Chooses the side that max limits; the other side follows in proportion and may exceed
        // max, as 500x900 does. 1200x900 limited to 520 high gives 1200 * 520 / 900 = 693.3, so
        // 693.
        bool byWidth;
        int wantW, wantH;
    } cases[] = {
        {1200, 900, 600, true, 600, 450},
        {500, 900, 600, true, 500, 900},
        {1200, 900, 520, false, 693, 520},
        {800, 520, 520, false, 800, 520},
        {3000, 2, 800, true, 800, 1},  // never zero high
    };
    for (const Case& c : cases) {
        util::ImageSize s = util::ShrunkImageSize(c.w, c.h, c.max, c.byWidth);
        EXPECT_EQ(s.width, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.wantH) << c.w << "x" << c.h;
    }
}

TEST_F(ImageUtilTest, IsImageFileLooksAtExtensionThenContent) {
    std::string png = MakePicture("a.png", 8, 8, "png");
    // PNG bytes under an upper-case JPG name: the extension's case must not matter, nor must it
    // match the actual format.
    std::string pngAsJpg = g_tmp + "/src/b.JPG";
    std::string pngAsTxt = g_tmp + "/src/c.txt";
    std::string noDot = g_tmp + "/src/nodot";
    std::string textAsPng = g_tmp + "/src/d.png";
    fs::copy_file(png, pngAsJpg);
    fs::copy_file(png, pngAsTxt);
    fs::copy_file(png, noDot);
    std::ofstream(textAsPng) << "not a picture\n";
    struct Case {
        std::string path;
        bool want;
    } cases[] = {
        {png, true},        {pngAsJpg, true},  {pngAsTxt, false},
        {noDot, false},     {textAsPng, false}, {g_tmp + "/src/missing.png", false},
    };
    for (const Case& c : cases) EXPECT_EQ(util::IsImageFile(c.path), c.want) << c.path;
}

TEST_F(ImageUtilTest, PortraitIsTheCentreOfThePicture) {
    // Red and blue exactly where the 261-wide cut at x = 69 leaves them out.
    std::string src = MakePicture("wide.png", 400, 300, "png", 69, 330);
    std::string out = util::MakeCroppedImage(src, 216, 248, 0.87f, true, false);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(fs::path(out).parent_path(), fs::path(g_tmp));
    // rfind with start 0 can only match at the beginning, so this is a prefix test.
    EXPECT_EQ(fs::path(out).filename().string().rfind("~p_", 0), 0u);
    EXPECT_EQ(fs::path(out).extension(), ".jpg");
    EXPECT_TRUE(fs::exists(src));

    Picture p;
    Open(out, p);
    EXPECT_EQ(p.format, "jpeg");
    ASSERT_EQ(p.width, 216);
    ASSERT_EQ(p.height, 248);
    // Samples lie a few pixels inside the edges, where a cut that is off-centre would let red or
    // blue in.
    for (int x : {3, 108, 212}) EXPECT_EQ(p.At(x, 124), 'g') << "column " << x;

    // The same cut on the other axis: a tall picture loses its top and bottom.
    std::string tall = MakePicture("tall.png", 100, 300, "png", 93, 207, true);
    // The last argument is now true, which asks for the source to be deleted. The cut is 100 /
    // 0.87 = 114 rows from row 93, so rows 93 to 206 are the green ones.
    out = util::MakeCroppedImage(tall, 216, 248, 0.87f, true, true);
    ASSERT_FALSE(out.empty());
    EXPECT_FALSE(fs::exists(tall)) << "the source goes when asked";
    Picture q;
    Open(out, q);
    for (int y : {3, 124, 244}) EXPECT_EQ(q.At(108, y), 'g') << "row " << y;
}

TEST_F(ImageUtilTest, ShrunkCopyKeepsTheProportion) {
    struct Case {
        int w, h, max;
        bool byWidth;
        int wantW, wantH;
        const char* type;
    } cases[] = {
        {1200, 900, 600, true, 600, 450, "jpeg"},
        {500, 900, 600, true, 500, 900, "png"},
        {300, 1000, 520, false, 156, 520, "bmp"},
    };
    for (const Case& c : cases) {
        std::string src = MakePicture("s." + std::string(c.type), c.w, c.h, c.type, 0, 0);
        std::string out = util::MakeShrunkImage(src, c.max, c.byWidth);
        ASSERT_FALSE(out.empty()) << c.type;
        EXPECT_TRUE(fs::exists(src));
        Picture p;
        Open(out, p);
        EXPECT_EQ(p.format, "jpeg");
        EXPECT_EQ(p.width, c.wantW) << c.type;
        EXPECT_EQ(p.height, c.wantH) << c.type;
        EXPECT_EQ(p.At(p.width / 2, p.height / 2), 'g');
    }
}

TEST_F(ImageUtilTest, UnreadablePictureGivesNothing) {
    fs::create_directories(g_tmp + "/src");
    struct Case {
        std::string path;
        std::string content;
    } cases[] = {
        {g_tmp + "/src/text.png", "just some text\n"},
        {g_tmp + "/src/cut.png", ""},  // filled below with half a PNG
        {g_tmp + "/src/missing.jpg", ""},
    };
    std::string whole = MakePicture("whole.png", 64, 64, "png");
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Half the bytes keep the PNG header intact, so the failure only shows once the pixels are
    // decoded.
    cases[1].content = bytes.substr(0, bytes.size() / 2);
    std::ofstream(cases[0].path) << cases[0].content;
    std::ofstream(cases[1].path, std::ios::binary) << cases[1].content;

    for (const Case& c : cases) {
        auto before = TempFiles().size();
        // Deletion of the source is requested here, yet a failed conversion must leave it in
        // place.
        EXPECT_EQ(util::MakeCroppedImage(c.path, 216, 248, 0.87f, true, true), "") << c.path;
        EXPECT_EQ(util::MakeShrunkImage(c.path, 600, true), "") << c.path;
        EXPECT_EQ(TempFiles().size(), before) << "no file left behind for " << c.path;
        // Empty content marks the path that was never created, so there is no source to look for.
        if (!c.content.empty()) {
            EXPECT_TRUE(fs::exists(c.path)) << "the source stays";
        }
    }
}

// A resource bundle made for the test, registered like the program's own.
class ImageResourceTest : public ImageUtilTest {
protected:
    // Runs once, before the first test of the suite. Each stream is a temporary that closes at the
    // end of its statement, so the files are complete when the compiler reads them.
    static void SetUpTestSuite() {
        std::string dir = g_tmp + "/res";
        fs::create_directories(dir + "/png");
        // Unequal sides, 5 by 7, reveal swapped dimensions, and the half-transparent fill reveals
        // a lost alpha channel.
        GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 5, 7);
        gdk_pixbuf_fill(p, 0xff000080);
        ASSERT_TRUE(gdk_pixbuf_save(p, (dir + "/png/7").c_str(), "png", nullptr, nullptr));
        g_object_unref(p);
        std::ofstream(dir + "/png/8") << "not a picture";
        std::ofstream(dir + "/tone") << std::string(100000, 'x');
        std::ofstream(dir + "/empty");
        std::ofstream(dir + "/r.xml") << "<?xml version=\"1.0\"?><gresources><gresource prefix=\"/palvo\">"
                                         "<file>png/7</file><file>png/8</file><file>tone</file>"
                                         "<file>empty</file></gresource></gresources>";
        std::string cmd = "glib-compile-resources --sourcedir=" + dir + " --target=" + dir +
                          "/r.gresource " + dir + "/r.xml";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        GResource* res = g_resource_load((dir + "/r.gresource").c_str(), nullptr);
        ASSERT_NE(res, nullptr);
        g_resources_register(res);
        // The loaded bundle stays registered and usable without its files.
        fs::remove_all(dir);
    }
    // Skips the clearing before each test; the inherited TearDown still clears afterwards.
    void SetUp() override {}
};

TEST_F(ImageResourceTest, LoadsPngResources) {
    GdkPixbuf* p = util::LoadImageResource(7);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(p), 5);
    EXPECT_EQ(gdk_pixbuf_get_height(p), 7);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(p));
    g_object_unref(p);
    EXPECT_EQ(util::LoadImageResource(8), nullptr);     // not a picture
    EXPECT_EQ(util::LoadImageResource(9999), nullptr);  // missing
}

TEST_F(ImageResourceTest, WritesResourceToFile) {
    std::string target = g_tmp + "/ring.wav";
    // The old file is twice as long as the resource, so a write without truncation would leave
    // 200000 bytes instead of 100000.
    std::ofstream(target) << std::string(200000, 'o');  // replaced, not overwritten in part
    EXPECT_TRUE(util::WriteResourceToFile("/palvo/tone", target));
    EXPECT_EQ(fs::file_size(target), 100000u);
    // An empty resource counts as failure, just like a missing one or a target folder that does
    // not exist.
    EXPECT_FALSE(util::WriteResourceToFile("/palvo/empty", g_tmp + "/e"));
    EXPECT_FALSE(util::WriteResourceToFile("/palvo/missing", g_tmp + "/m"));
    EXPECT_FALSE(util::WriteResourceToFile("/palvo/tone", g_tmp + "/no/such/folder/f"));
    fs::remove(target);
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (fs::temp_directory_path() / "image_util_XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable string.
    g_tmp = mkdtemp(pattern.data());
    setenv("TMPDIR", g_tmp.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is kept so that the folder can be removed before returning it.
    int rc = RUN_ALL_TESTS();
    fs::remove_all(g_tmp);
    return rc;
}
