#pragma once
// The looks of the chat windows as numbers: the skin cycle of the skins
// menu and what a layered (translucent) window shows with and without a
// compositor. No display needed.

namespace chat {

// Skin numbers of the chat page: 0-3 built in, 9 a custom image.
inline constexpr int kChatSkinCount = 4;
inline constexpr int kCustChatSkin = 9;

// The skin after `skin` in the menu's cycle: 0, 1, 2, 3, then 9 (the custom
// skins one after another) which stays 9; the page goes back to 0 when it
// finds no further custom skin.
int NextChatSkin(int skin);

// Alpha of a layered chat window: min(opacity percent, 100) * 255 / 100.
int ChatLayeredAlpha(int opacityPercent);
// The main window's alpha while the chat windows are layered.
inline constexpr int kMainLayeredAlpha = 229;

// The opacity a window is given: its alpha only where a compositor draws
// translucent windows; without one a layered window stays opaque (an X
// server without a compositor would show it as it is anyway, and a half
// value there only makes some toolkits skip drawing).
double LayeredOpacity(bool layered, int alpha, bool compositing);

}  // namespace chat
