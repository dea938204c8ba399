// Image files: the image test, the portrait crop and the shrunk copy of an
// inline image (both saved as new JPEG files in the system temporary folder),
// the portrait picker, and images and files from the program's resources.
// Stateless; callable from any thread except PickPortraitImage (UI thread).
// Failures come back as false, null or the empty text; nothing is shown.
#pragma once

#include <cstdint>
#include <string>

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWindow GtkWindow;

namespace util {

// True when the text after the path's last '.' is bmp, jpg, jpeg, gif or png
// (any case) and the file's content is a picture the decoder knows. Other
// extensions are refused without opening the file.
bool IsImageFile(const std::string& path);

// The source rectangle that MakeCroppedImage cuts from a w by h picture for a
// cx by cy result: the whole picture when w/cx equals h/cy, else a centred cut
// to fRatio (width/height when bWidthRatio, height/width otherwise).
struct CropRect {
    int x = 0, y = 0, width = 0, height = 0;
};
CropRect PortraitCropRect(int w, int h, int cx, int cy, float fRatio, bool bWidthRatio);

// The size MakeShrunkImage gives a w by h picture: at most nMax wide
// (bByWidth) or high, keeping the proportion; a picture within the limit
// keeps its size.
struct ImageSize {
    int width = 0, height = 0;
};
ImageSize ShrunkImageSize(int w, int h, int nMax, bool bByWidth);

// A cx by cy JPEG of the centre of the picture (see PortraitCropRect), in a
// new temporary file; its path, or the empty text when the picture cannot be
// read or the file cannot be written. bDeleteSource deletes the source file,
// but only after a success.
std::string MakeCroppedImage(const std::string& path, int cx, int cy, float fRatio,
                             bool bWidthRatio, bool bDeleteSource);

// A JPEG copy of the picture scaled by ShrunkImageSize, in a new temporary
// file; its path, or the empty text when the picture cannot be read. The
// source stays.
std::string MakeShrunkImage(const std::string& path, int nMax, bool bByWidth);

// Lets the user choose a picture and makes the 216 by 248 portrait of it
// (MakeCroppedImage at width/height 0.87). The empty text when nothing was
// chosen or the picture cannot be used.
std::string PickPortraitImage(GtkWindow* parent = nullptr);

// The PNG resource nResID of the program, decoded; null when it is missing or
// not a picture. The caller owns the result (g_object_unref).
GdkPixbuf* LoadImageResource(uint32_t nResID);

// Writes the program resource at resourcePath (as registered, for example
// "/palvo/wav/1500") to path, replacing the file. True only when every byte
// was written and flushed.
bool WriteResourceToFile(const std::string& resourcePath, const std::string& path);

}  // namespace util
