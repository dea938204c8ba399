// The main window's skin value: what the switch command makes of the skin
// option and what the page is told to show.
#pragma once

#include <cstdint>

namespace mainwnd {

struct SkinStep {
    int32_t option = 0;  // g_nOptSkinSys afterwards
    int32_t shown = 0;   // the value handed to the page's fnShowSkin
};

// bReset shows picture 0 and leaves the option alone. Otherwise the option
// advances 0 -> 1 -> 9 (a custom picture) and stays at 9, where the page
// cycles through the user's own pictures.
SkinStep ShowSkinStep(bool bReset, int32_t option);

}  // namespace mainwnd
