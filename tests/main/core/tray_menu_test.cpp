// The tray menu's state and the tray's pictures.
#include <gtest/gtest.h>

#include "main/core/tray_menu.h"

namespace mainwnd {
namespace {

// The result refers into m, so the vector must outlive it. A missing id marks the test as failed
// but lets it run on, and the static entry keeps the returned reference valid.
const platform::TrayMenuItem& Entry(const std::vector<platform::TrayMenuItem>& m, uint32_t id) {
    for (const auto& it : m)
        if (it.id == id) return it;
    static const platform::TrayMenuItem none;
    ADD_FAILURE() << "no entry " << id;
    return none;
}

TEST(TrayMenu, OrderAndTexts) {
    const auto m = BuildTrayMenu({});
    const std::vector<std::pair<uint32_t, std::string>> want = {
        {33317, "有空(&S)"}, {33318, "隐身(&H)"}, {33212, "忙碌(&B)"}, {33320, "离开(&L)"}, {0, ""},
        {33311, "锁定(&C)"}, {0, ""}, {32786, "恢复(&R)"}, {33413, "最小化(&M)"}, {0, ""},
        {33451, "用其它账户登录(&O)"}, {0, ""}, {32787, "退出(&X)"}};
    // Thirteen entries, four of them separators with id 0 and no text. The assertion must come
    // before the loop, which indexes want by m's size.
    ASSERT_EQ(m.size(), want.size());
    for (size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(m[i].id, want[i].first) << i;
        EXPECT_EQ(m[i].text, want[i].second) << i;
    }
}

// Every entry is compared, not just the expected one, so a second mark or a mark on a separator
// fails too. The unknown statuses 7 and -1 mark the entry of status 0.
TEST(TrayMenu, CheckMarkFollowsTheStatus) {
    const struct {
        int32_t status;
        uint32_t checked;
    } cases[] = {{0, 33317}, {1, 33318}, {2, 33212}, {3, 33320}, {7, 33317}, {-1, 33317}};
    for (const auto& c : cases) {
        TrayMenuState s;
        s.status = c.status;
        for (const auto& it : BuildTrayMenu(s))
            EXPECT_EQ(it.checked, it.id == c.checked) << "status " << c.status << " entry " << it.id;
    }
}

// The two flags work independently: locking turns off only the lock entry, while hiding swaps
// restore and minimise, of which exactly one is enabled in each row. Exit stays enabled in all
// four.
TEST(TrayMenu, LockAndRestoreMinimiseFollowTheWindow) {
    const struct {
        bool locked, hidden;
        bool lockOn, restoreOn, minimiseOn;
    } cases[] = {
        {false, false, true, false, true},
        {false, true, true, true, false},
        {true, false, false, false, true},
        {true, true, false, true, false},
    };
    for (const auto& c : cases) {
        TrayMenuState s;
        s.locked = c.locked;
        s.minimizedToTray = c.hidden;
        const auto m = BuildTrayMenu(s);
        EXPECT_EQ(Entry(m, ID_TRAY_LOCK).enabled, c.lockOn);
        EXPECT_EQ(Entry(m, ID_TRAY_RESTORE).enabled, c.restoreOn);
        EXPECT_EQ(Entry(m, ID_TRAY_MINIMIZE).enabled, c.minimiseOn);
        EXPECT_TRUE(Entry(m, ID_TRAY_EXIT).enabled);
    }
}

// While the main page is away (its web process coming back) the tray offers
// no menu; with the page back, every entry again.
TEST(TrayMenu, NoEntryWhileThePageIsNotLoaded) {
    TrayMenuState s;
    s.pageLoaded = false;
    s.minimizedToTray = true;
    EXPECT_TRUE(BuildTrayMenu(s).empty());
    // Only this flag changes; the window still counts as hidden, which disables entries but does
    // not remove them, so all 13 return.
    s.pageLoaded = true;
    EXPECT_EQ(BuildTrayMenu(s).size(), 13u);
}

// The numbers are not consecutive (status 2 has 1529), so the picture cannot be computed as 1230
// plus the status. An unknown status gets the picture of status 0.
TEST(TrayMenu, PictureForEachStatus) {
    EXPECT_EQ(TrayIconResource(0), 1230);
    EXPECT_EQ(TrayIconResource(1), 1231);
    EXPECT_EQ(TrayIconResource(2), 1529);
    EXPECT_EQ(TrayIconResource(3), 1233);
    EXPECT_EQ(TrayIconResource(9), 1230);
}

}  // namespace
}  // namespace mainwnd

namespace mainwnd {
namespace {

// The fallback is a box 100 wide and 30 high in the work area's bottom right corner: 1280 - 100 =
// 1180 and 770 - 30 = 740. Zero width is enough to trigger it, as {5, 5, 5, 20} shows with its
// height of 15.
TEST(TrayMenu, TrayRectIsTheIconsPlaceElseTheWorkAreasCorner) {
    const TrayRect work{0, 0, 1280, 770};
    EXPECT_EQ(GetTrayRect({1200, 0, 1224, 24}, work), (TrayRect{1200, 0, 1224, 24}));
    EXPECT_EQ(GetTrayRect({}, work), (TrayRect{1180, 740, 1280, 770}));
    EXPECT_EQ(GetTrayRect({5, 5, 5, 20}, work), (TrayRect{1180, 740, 1280, 770}));  // an empty place counts as none
}

}  // namespace
}  // namespace mainwnd
