/*
 * Turns the session's state into what the tray shows: the menu with its checked and greyed
 * entries, the icon for a status, and the rectangle to use for the icon's place. Nothing is kept
 * between calls, so the menu has to be built anew whenever the state changes.
 */
#include "main/core/tray_menu.h"

namespace mainwnd {

namespace {
// The status commands (palvo_dlg.h names them for the window).
constexpr uint32_t kOnline = 33317, kInvisible = 33318, kBusy = 33212, kAway = 33320;
}  // namespace

std::vector<platform::TrayMenuItem> BuildTrayMenu(const TrayMenuState& s) {
    if (!s.pageLoaded) return {};
    // A status outside 1 to 3 counts as online, so exactly one of the four status entries is
    // checked.
    const int32_t checked = s.status >= 1 && s.status <= 3 ? s.status : 0;
    return {
        {kOnline, "有空(&S)", checked == 0, true},
        {kInvisible, "隐身(&H)", checked == 1, true},
        {kBusy, "忙碌(&B)", checked == 2, true},
        {kAway, "离开(&L)", checked == 3, true},
        {},
        {ID_TRAY_LOCK, "锁定(&C)", false, !s.locked},
        {},
        {ID_TRAY_RESTORE, "恢复(&R)", false, s.minimizedToTray},
        {ID_TRAY_MINIMIZE, "最小化(&M)", false, !s.minimizedToTray},
        {},
        {ID_TRAY_RELOGIN, "用其它账户登录(&O)", false, true},
        {},
        {ID_TRAY_EXIT, "退出(&X)", false, true},
    };
}

TrayRect GetTrayRect(const TrayRect& icon, const TrayRect& work) {
    if (icon.right > icon.left && icon.bottom > icon.top) return icon;
    // A work area of 0, 0, 1920, 1040 gives 1820, 1010, 1920, 1040.
    return {work.right - 100, work.bottom - 30, work.right, work.bottom};
}

int32_t TrayIconResource(int32_t status) {
    switch (status) {
    case 1: return 1231;
    case 2: return 1529;
    case 3: return 1233;
    default: return 1230;
    }
}

}  // namespace mainwnd
