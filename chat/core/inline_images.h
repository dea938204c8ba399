// Sizes of inline images in the chat page: the input box's thumbnail and
// the width an arrived picture is shown at.
#pragma once

namespace chat {

inline constexpr int kLocalboxThumbWidth = 100;
inline constexpr int kLocalboxThumbHeight = 80;
inline constexpr int kSpeechBoxThumbWidth = 106;
inline constexpr int kSpeechBoxThumbHeight = 92;
inline constexpr int kRemoteImgWidthClassic = 370;
inline constexpr int kRemoteImgWidthMobile = 310;

// The display width that keeps a w x h picture within maxW x maxH (the page
// keeps the aspect): a wider one is narrowed to maxW; when the height is then
// still above maxH the width becomes maxH * w / h.
int ThumbnailWidth(int w, int h, int maxW = kLocalboxThumbWidth, int maxH = kLocalboxThumbHeight);

// The width an arrived picture is shown at in the conversation.
int ArrivedImageWidth(int w, bool classicLayout);

}  // namespace chat
