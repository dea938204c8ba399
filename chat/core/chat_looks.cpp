/*
 * Stateless arithmetic for the chat windows' looks; percent and alpha values out of range are
 * clamped.
 */
#include "chat/core/chat_looks.h"

#include <algorithm>

namespace chat {

int NextChatSkin(int skin) {
    if (skin == kCustChatSkin) return kCustChatSkin;
    const int next = skin + 1;
    return next >= kChatSkinCount || next < 0 ? kCustChatSkin : next;
}

// 50 percent gives 50 * 255 / 100 = 127, the fraction dropped.
int ChatLayeredAlpha(int opacityPercent) { return std::clamp(opacityPercent, 0, 100) * 255 / 100; }

double LayeredOpacity(bool layered, int alpha, bool compositing) {
    if (!layered || !compositing) return 1.0;
    return std::clamp(alpha, 0, 255) / 255.0;
}

}  // namespace chat
