/*
 * Makes new JPEG files from pictures and unpacks the program's resources. Both picture makers take
 * the same path: load, work out a rectangle or size, draw onto black, encode in memory, write to a
 * temporary file. The portrait picker runs a chooser and feeds its file into the cropping path.
 * Pixbufs are held by an owning pointer throughout, except the one LoadImageResource hands to its
 * caller.
 */
#include "util/gtk/image_util.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "util/paths.h"
#include "util/gtk/chooser.h"

namespace util {
namespace {

struct PixbufUnref {
    void operator()(GdkPixbuf* p) const {
        if (p) g_object_unref(p);
    }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

PixbufPtr LoadPicture(const std::string& path) {
    return PixbufPtr(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
}

// Writes all of data to an existing file (a fresh temporary name), without
// following a link put in its place.
bool WriteAll(const std::string& path, const char* data, size_t size, int extraFlags, bool flush) {
    // Without O_CREAT in extraFlags the file must already exist, as SaveJpegToTemp expects of its
    // temporary name. The mode 0600 counts only when the file is created.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | extraFlags, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        // An interrupted write is repeated and a short one continued from done; another error
        // leaves done below size, which makes the result false.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    bool ok = done == size && (!flush || fsync(fd) == 0);
    // close comes first in the test so that the descriptor is closed even after a failed write; an
    // error reported by close also counts as failure.
    return close(fd) == 0 && ok;
}

// The rectangle `r` of `src` drawn over a black cx by cy picture without
// alpha, as a picture drawn on a fresh screen bitmap looks.
PixbufPtr Render(GdkPixbuf* src, const CropRect& r, int cx, int cy) {
    PixbufPtr dest(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, cx, cy));
    if (!dest) return nullptr;
    // A new pixbuf's pixels are not initialised, and transparent parts of src let this ground show
    // through.
    gdk_pixbuf_fill(dest.get(), 0x000000ff);
    const double sx = double(cx) / r.width;
    const double sy = double(cy) / r.height;
    // The offsets are in result pixels, hence the scaling. For a cut 435 wide at x 282 drawn 216
    // wide, sx is about 0.497 and the picture is shifted left by about 140.
    gdk_pixbuf_composite(src, dest.get(), 0, 0, cx, cy, -r.x * sx, -r.y * sy, sx, sy,
                         GDK_INTERP_BILINEAR, 255);
    return dest;
}

// Saves as JPEG (encoder defaults) under a new temporary name; that name, or
// the empty text.
std::string SaveJpegToTemp(GdkPixbuf* picture) {
    gchar* buffer = nullptr;
    gsize size = 0;
    // Encoding in memory first means that a picture that cannot be encoded never takes a temporary
    // name.
    if (!gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "jpeg", nullptr, nullptr)) return {};
    std::string path = GetTempFilePath(false, true);
    bool ok = !path.empty() && WriteAll(path, buffer, size, 0, false);
    g_free(buffer);
    if (!ok) {
        if (!path.empty()) unlink(path.c_str());
        return {};
    }
    return path;
}

}  // namespace

bool IsImageFile(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = char(g_ascii_tolower(c));
    if (ext != "bmp" && ext != "jpg" && ext != "jpeg" && ext != "gif" && ext != "png") return false;
    int w = 0, h = 0;
    return gdk_pixbuf_get_file_info(path.c_str(), &w, &h) != nullptr && w > 0 && h > 0;
}

CropRect PortraitCropRect(int w, int h, int cx, int cy, float fRatio, bool bWidthRatio) {
    CropRect r{0, 0, w, h};
    // Written as !(fRatio > 0) so that a NaN is turned away too.
    if (w <= 0 || h <= 0 || cx <= 0 || cy <= 0 || !(fRatio > 0)) return r;
    if (float(w) / float(cx) == float(h) / float(cy)) return r;
    // Cut the width or the height, whichever is too large for the ratio.
    bool cutWidth;
    int size;
    // For ratio 0.87, a 1000 x 500 picture (2.0) is too wide and is cut to 435 x 500; a 500 x 1000
    // one (0.5) is too high and is cut to 500 x 574.
    if (bWidthRatio) {
        cutWidth = float(w) / float(h) > fRatio;
        size = cutWidth ? int(fRatio * float(h)) : int(float(w) / fRatio);
    } else {
        cutWidth = !(float(h) / float(w) > fRatio);
        size = cutWidth ? int(float(h) / fRatio) : int(fRatio * float(w));
    }
    // Render divides by the cut's width and height, so neither may become 0.
    if (size < 1) size = 1;
    if (cutWidth) {
        r.width = size > w ? w : size;
        // An odd remainder leaves the extra pixel on the right: 565 spare gives x 282.
        r.x = int(unsigned(w - r.width) >> 1);
    } else {
        r.height = size > h ? h : size;
        r.y = int(unsigned(h - r.height) >> 1);
    }
    return r;
}

// Only the side chosen by bByWidth is limited. 1000 x 750 with nMax 300 by width gives 300 x 225;
// 2000 x 1 would truncate to height 0 and is raised to 1.
ImageSize ShrunkImageSize(int w, int h, int nMax, bool bByWidth) {
    ImageSize s{w, h};
    if (nMax < 1) nMax = 1;
    if (bByWidth && w > nMax) {
        s.width = nMax;
        s.height = int(float(nMax) / float(w) * float(h));
    } else if (!bByWidth && h > nMax) {
        s.height = nMax;
        s.width = int(float(nMax) / float(h) * float(w));
    }
    if (s.width < 1) s.width = 1;
    if (s.height < 1) s.height = 1;
    return s;
}

std::string MakeCroppedImage(const std::string& path, int cx, int cy, float fRatio,
                             bool bWidthRatio, bool bDeleteSource) {
    if (cx <= 0 || cy <= 0) return {};
    // An unreadable picture gives nothing rather than a blank portrait.
    PixbufPtr src = LoadPicture(path);
    if (!src) return {};
    const int w = gdk_pixbuf_get_width(src.get());
    const int h = gdk_pixbuf_get_height(src.get());
    PixbufPtr picture = Render(src.get(), PortraitCropRect(w, h, cx, cy, fRatio, bWidthRatio), cx, cy);
    if (!picture) return {};
    std::string out = SaveJpegToTemp(picture.get());
    if (!out.empty() && bDeleteSource) unlink(path.c_str());
    return out;
}

std::string MakeShrunkImage(const std::string& path, int nMax, bool bByWidth) {
    PixbufPtr src = LoadPicture(path);
    if (!src) return {};
    const int w = gdk_pixbuf_get_width(src.get());
    const int h = gdk_pixbuf_get_height(src.get());
    ImageSize s = ShrunkImageSize(w, h, nMax, bByWidth);
    // A picture within the limit is drawn and encoded again as well, so the result is a new JPEG
    // whatever the source format.
    PixbufPtr picture = Render(src.get(), CropRect{0, 0, w, h}, s.width, s.height);
    if (!picture) return {};
    return SaveJpegToTemp(picture.get());
}

std::string PickPortraitImage(GtkWindow* parent) {
    // Named and labelled in the words of the program's other choosers.
    GtkWidget* dialog = gtk_file_chooser_dialog_new("打开", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
                                                    GTK_RESPONSE_CANCEL, "打开", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "图片文件(*.bmp;*.jpg;*.jpeg;*.gif;*.png)");
    // The patterns match case-sensitively, so each letter is given in both cases.
    for (const char* pattern : {"*.[bB][mM][pP]", "*.[jJ][pP][gG]", "*.[jJ][pP][eE][gG]",
                                "*.[gG][iI][fF]", "*.[pP][nN][gG]"})
        gtk_file_filter_add_pattern(filter, pattern);
    gtk_file_chooser_add_filter(chooser, filter);

    std::string chosen;
    if (RunFileChooser(dialog) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            chosen = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    // The filter only limits what is listed; whether the file is a picture shows when
    // MakeCroppedImage loads it. The user's own file is kept.
    if (chosen.empty() || !g_file_test(chosen.c_str(), G_FILE_TEST_IS_REGULAR)) return {};
    return MakeCroppedImage(chosen, 216, 248, 0.87f, true, false);
}

GdkPixbuf* LoadImageResource(uint32_t nResID) {
    // The program's PNG resources are registered under /palvo/png/<id>.
    gchar* resource = g_strdup_printf("/palvo/png/%u", nResID);
    GdkPixbuf* picture = gdk_pixbuf_new_from_resource(resource, nullptr);
    g_free(resource);
    return picture;
}

bool WriteResourceToFile(const std::string& resourcePath, const std::string& path) {
    GBytes* bytes = g_resources_lookup_data(resourcePath.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return false;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty resource fails before the target is opened. The data belongs to bytes, so the write
    // must finish before the unref.
    bool ok = size > 0 && WriteAll(path, data, size, O_CREAT, true);
    g_bytes_unref(bytes);
    return ok;
}

}  // namespace util
