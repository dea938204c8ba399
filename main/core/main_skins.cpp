/*
 * Steps the skin option forward or resets the shown picture, as a pure function with no state.
 */
#include "main/core/main_skins.h"

#include "model/skins.h"

namespace mainwnd {

SkinStep ShowSkinStep(bool bReset, int32_t option) {
    if (bReset) return {option, 0};
    if (option != model::kCustomSkinOption) {
        ++option;
        if (option >= 2) option = model::kCustomSkinOption;
    }
    return {option, option};
}

}  // namespace mainwnd
