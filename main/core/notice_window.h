#pragma once
// The notice window's place on the screen and the addresses the pages ask
// the program to open in the browser. No display needed.

#include <optional>
#include <string>

namespace mainwnd {

constexpr int kNoticeWidth = 292;
constexpr int kNoticeHeight = 336;

// The notice's top-left corner on a W by H screen: centred, raised 60
// pixels; never off the screen's top-left edge on a screen smaller than it.
struct NoticePlace {
    int left = 0;
    int top = 0;
};
// Centred on the primary screen of W x H pixels whose top left corner lies
// at X, Y on the desktop (a primary screen right of or below another).
NoticePlace PlaceNoticeWindow(int W, int H, int X = 0, int Y = 0);

// The address to open for a link text of a page: blanks trimmed; http:// and
// https:// addresses as they are (scheme in any case); a text without a
// scheme gets "http://" in front. Nothing for an empty text or any other
// scheme (file:, javascript:, a program's own handler...).
std::optional<std::string> NavUrlFromText(const std::string& text);

}  // namespace mainwnd
