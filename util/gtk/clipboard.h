// Clipboard text and images, inline-image files and the folder browser.
// The clipboard functions and the browser run on the UI thread (GTK must be
// initialised); the file lookups and GetImageInfo keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace util {

struct FittedSize {
    int width = 0;
    int height = 0;
};

// An image of w x h scaled down to fit a screen of sw x sh, keeping its
// proportions (single-precision, truncated toward zero).
FittedSize FitImageToScreen(int w, int h, int sw, int sh);

// Puts the image of the file on the clipboard, scaled down to fit the screen.
void CopyImageFileToClipboard(const std::string& path);
// Puts a text on the clipboard.
void CopyTextToClipboard(const std::string& utf8);
// Leaves the clipboard empty, whichever program put something on it.
void EmptyClipboard();
// At the program's end: hands what it still holds on the clipboard to the
// desktop's clipboard manager, if there is one, so a copy outlives the
// program. Waits for the manager (GTK bounds the wait).
void StoreClipboardAtExit();

// Clipboard text of at most kClipboardTextMax - 1 UTF-16 units; otherwise
// false with out untouched.
constexpr size_t kClipboardTextMax = 4800;
bool GetClipboardText(std::string& out);

// The same read, saying why no text came.
enum class ClipboardTextError { Ok, NoText, TooLong };
const char* to_string(ClipboardTextError e);
struct ClipboardTextRead {
    ClipboardTextError error = ClipboardTextError::NoText;
    std::string text;   // the text when Ok
    size_t length = 0;  // its UTF-16 units, also when TooLong
};
ClipboardTextRead ReadClipboardText();
// The same text, asked for without waiting: `done` gets it once the owner
// answered. A wait runs the loop, and a window closed in it is gone under
// its caller; `done` finds its window again itself.
void RequestClipboardText(std::function<void(bool ok, const std::string& text)> done);
bool ClipboardHasText();
// True when the clipboard offers a picture.
bool ClipboardHasImage();

// The clipboard's image saved as a new JPEG file in the data folder's temp
// folder; "" (and no file left) when there is no image or the save fails.
std::string SaveClipboardImageAsJpeg();

// <folder>/<id>.jpg, .gif or .png, the first that exists, "" when none: the
// data folder's temp folder for sent images, the user's received folder for
// received ones.
std::string GetSentImagePath(int32_t imageId);
std::string GetReceivedImagePath(int32_t imageId);

// True when the file exists and is an image of a known type; width and
// height are then set (both 0 when it exists but is no image).
bool GetImageInfo(const std::string& path, int& width, int& height);

// Where the folder chooser's frame of w x h goes on the primary screen
// (left, top, width, height): centred across, and 60 pixels above the
// middle (the halvings of the sizes' differences truncated).
struct ScreenPlace {
    int x = 0, y = 0;
};
ScreenPlace FolderBrowserPlace(int screenX, int screenY, int screenW, int screenH, int w, int h);

// A modal folder chooser on the primary screen at FolderBrowserPlace, kept
// above the other windows; "" when cancelled.
std::string BrowseForFolder(const std::string& title);

}  // namespace util
