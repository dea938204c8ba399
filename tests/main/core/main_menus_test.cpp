// The main page's menus: their items, the group numbering, the contact
// menu's forms and the paste rule.
#include <gtest/gtest.h>

#include "main/core/main_menus.h"

namespace mainwnd {
namespace {

// The menu as one line per item: text and id, "-" for a separator,
// "[...]" around a submenu, "~" before a greyed item, "*" before a checked one.
std::string Shape(const std::vector<ui::MenuItem>& items) {
    std::string s;
    for (const auto& it : items) {
        if (!s.empty()) s += " | ";
        if (it.id == 0 && it.submenu.empty()) {
            s += "-";
            continue;
        }
        if (!it.enabled) s += "~";
        if (it.checked) s += "*";
        s += it.text;
        if (it.submenu.empty()) s += " " + std::to_string(it.id);
        else s += " [" + Shape(it.submenu) + "]";
    }
    return s;
}

// Ids with gaps, so that place and id can be told apart: the second group has access key &1 from
// its place, but its commands are built from id 3, as in 57013 and 4103.
const std::vector<MenuGroup> kThree = {{1, "家人"}, {3, "同事"}, {5, "同学"}};

// Group management is greyed under its own id while there are no groups, and becomes a submenu
// with one entry per group once there are. The crowd flag adds both the item under 新建 and the two
// crowd lists. Group commands are 57000 + 10 * action + id, so deleting group 5 is 57025; the
// entry for the group itself is 3000 + id.
TEST(MainMenus, ContactsMenuByServiceAndGroups) {
    struct Case {
        std::vector<MenuGroup> groups;
        bool conf, crowd;
        std::string want;
    } cases[] = {
        {{}, false, false,
         "新建(&N) [组(&G)... 33420] | - | ~组管理(&G) 33482 | - | 好友(&F) 3099 | - | 黑名单(&B) 3100 | - | "
         "最近联系(&R) 33148 | 快速定位(&L) 33341"},
        {{}, true, true,
         "新建(&N) [组(&G)... 33420 | - | 群(&C)... 33151 | - | 视频会议(&V)... 33462 | 语音会议(&A)... 33463] | - | "
         "~组管理(&G) 33482 | - | 我创建的群(&C) 33154 | 我加入的群(&A) 33155 | - | 好友(&F) 3099 | - | 黑名单(&B) 3100 | "
         "- | 最近联系(&R) 33148 | 快速定位(&L) 33341"},
        {{}, true, false,
         "新建(&N) [组(&G)... 33420 | - | 视频会议(&V)... 33462 | 语音会议(&A)... 33463] | - | ~组管理(&G) 33482 | - | "
         "好友(&F) 3099 | - | 黑名单(&B) 3100 | - | 最近联系(&R) 33148 | 快速定位(&L) 33341"},
        {kThree, false, false,
         "新建(&N) [组(&G)... 33420] | - | 组管理(&G) [家人(&0) [成员(&M)... 57001 | 重命名(&N)... 57011 | 删除(&D) 57021 | "
         "设置(&S)... 57031] | 同事(&1) [成员(&M)... 57003 | 重命名(&N)... 57013 | 删除(&D) 57023 | 设置(&S)... 57033] | "
         "同学(&2) [成员(&M)... 57005 | 重命名(&N)... 57015 | 删除(&D) 57025 | 设置(&S)... 57035]] | - | 好友(&F) 3099 | "
         "家人(&0) 3001 | 同事(&1) 3003 | 同学(&2) 3005 | - | 黑名单(&B) 3100 | - | 最近联系(&R) 33148 | 快速定位(&L) 33341"},
    };
    for (const Case& c : cases) EXPECT_EQ(Shape(BuildContactsMenu(c.groups, c.conf, c.crowd)), c.want);
}

TEST(MainMenus, SearchNavSystemStatusSelf) {
    EXPECT_EQ(Shape(BuildSearchMenu(true)),
              "联系人(&C) 33416 | 群(&W) 33417 | - | 星光灿烂(&S) 33434 | 我要当明星(&A)... 33436");
    EXPECT_EQ(Shape(BuildSearchMenu(false)), "联系人(&C) 33416 | - | 星光灿烂(&S) 33434 | 我要当明星(&A)... 33436");
    EXPECT_EQ(Shape(BuildNavMenu()), "常用(&G) 33372 | 资讯(&I) 33373 | 购物(&S) 33374 | 娱乐(&E) 33375 | 生活(&L) 33376 | "
                                     "影视(&M) 33377 | 其它(&O) 33378");
    const auto sys = BuildSystemMenu();
    for (uint32_t id : {33161u, 33186u, 33222u, 33422u, 33464u, 33218u, 33441u, 33447u, 33439u, 33445u})
        EXPECT_NE(FindMenuItem(sys, id), nullptr) << id;
    EXPECT_EQ(FindMenuItem(sys, 33439)->text, "T币充值(&C)");
    EXPECT_EQ(Shape(BuildSelfMenu()), "我的资料(&I)... 33196");
    // Status 0 to 3 mark 33210 to 33213, and an unknown one such as 7 or -1 marks 33210, as 0
    // does. Each item is compared, so a second check mark fails too.
    const std::pair<int32_t, uint32_t> marks[] = {{0, 33210}, {1, 33211}, {2, 33212}, {3, 33213}, {7, 33210}, {-1, 33210}};
    for (const auto& [status, id] : marks) {
        const auto m = BuildLoginStatusMenu(status);
        for (const auto& it : m) EXPECT_EQ(it.checked, it.id == id) << status << " " << it.id;
    }
}

// The inverse of the numbering in the contacts menu: 57029 is 29 past 57000, which gives action 2
// and group 9. Valid ids run from 57000 to 57039, four actions of ten groups; the ids just outside
// give no value.
TEST(MainMenus, GroupCommandsDecode) {
    EXPECT_FALSE(DecodeGroupCommand(56999));
    EXPECT_FALSE(DecodeGroupCommand(57040));
    const std::tuple<uint32_t, int, int> cases[] = {{57000, 0, 0}, {57007, 0, 7}, {57013, 1, 3}, {57029, 2, 9}, {57035, 3, 5}};
    for (const auto& [id, action, group] : cases) {
        const auto c = DecodeGroupCommand(id);
        ASSERT_TRUE(c) << id;
        EXPECT_EQ(c->action, action) << id;
        EXPECT_EQ(c->group, group) << id;
    }
}

TEST(MainMenus, ContactMenuForms) {
    // A contact on the blacklist can be moved to friends (4199) or to a group (4100 + id), but not
    // to the blacklist again. Talk, gifts and the visibility items are missing from this form.
    ContactMenuInput black;
    black.view = 0;
    black.group = 9;
    black.groups = kThree;
    EXPECT_EQ(Shape(BuildContactMenu(black)),
              "主页(&H) 33068 | - | 移至(&V) [好友(&F) 4199 | - | 家人(&0) 4101 | 同事(&1) 4103 | 同学(&2) 4105] | - | "
              "备注(&M)... 33409 | - | 删除(&D) 33239");

    // In own group 3 with the locate dialog open while the desktop shows group 5.
    ContactMenuInput own;
    own.view = 2;
    own.locate = true;
    // Neither 3, where the contact is, nor 5, which the desktop shows, is offered as a move
    // target, so group 1 is the one group left beside friends and the blacklist.
    own.group = 3;
    own.shownGroup = 5;
    own.groups = kThree;
    own.hideToPeer = own.showToPeer = true;  // hiding wins
    own.careOnline = own.screenToPeer = true;
    own.homepageClosed = true;
    EXPECT_EQ(Shape(BuildContactMenu(own)),
              "交谈(&T) 33228 | - | ~主页(&H) 33068 | - | 赠送礼物(&G)... 33443 | - | *对其隐身(&E) 33234 | 隐身对其可见(&S) 33406 | "
              "*屏蔽其消息(&F) 33408 | - | 移至(&V) [家人(&0) 4101 | 好友(&F) 4199 | - | 黑名单(&B) 4200] | - | "
              "*上线通知我(&O) 33244 | 备注(&M)... 33409 | - | 删除(&D) 33239");

    ContactMenuInput lone;  // a friend with no own group
    lone.view = 1;
    // The contact is already among the friends and there are no groups, which leaves the blacklist
    // as the one move target.
    lone.group = 8;
    lone.showToPeer = true;
    const auto m = BuildContactMenu(lone);
    // If 4200 is not found, the whole menu is shaped instead, so the failure message shows what
    // was built.
    EXPECT_EQ(Shape(FindMenuItem(m, 4200) ? std::vector<ui::MenuItem>{*FindMenuItem(m, 4200)} : m), "黑名单(&B) 4200");
    EXPECT_TRUE(FindMenuItem(m, 33406)->checked);
    EXPECT_FALSE(FindMenuItem(m, 33234)->checked);
    for (const auto& it : m)
        if (it.text == "移至(&V)") { EXPECT_EQ(it.submenu.size(), 1u); }

    // View 3 ends in settings and dissolving, view 4 in leaving. A search result in view 1 offers
    // the gift item alone, and view 5 has no menu at all.
    const std::pair<ContactMenuInput, std::string> others[] = {
        {{.view = 3}, "打开(&O) 33232 | - | 主页(&H) 33468 | - | 设置(&S)... 33172 | - | 解散(&D) 33173"},
        {{.view = 4}, "打开(&O) 33232 | - | 主页(&H) 33468 | - | 退出(&X) 33178"},
        {{.view = 1, .searchResult = true}, "赠送礼物(&G)... 33449"},
        {{.view = 5}, ""},
    };
    for (const auto& [in, want] : others) EXPECT_EQ(Shape(BuildContactMenu(in)), want) << in.view;
}

// With numbers asked for, the text must be digits only, at most 11 of them, with no leading zero
// or blank: 12345678901 passes, 123456789012 and 0123 do not. Without that, ordinary text passes.
TEST(MainMenus, PasteRule) {
    const std::tuple<const char*, bool, bool> cases[] = {
        {"12345678", true, true},      {"0123", true, false},  {"123456789012", true, false},
        {"12345678901", true, true},   {"-5", true, false},    {" 5", true, false},
        {"0", true, false},            {"", true, false},      {"12a", true, false},
        {"hello 世界", false, true},
    };
    for (const auto& [text, numbers, want] : cases) EXPECT_EQ(PasteAllowed(text, numbers), want) << text;
    // No text greys the item, and so does a text the paste rule refuses, such as 0123 where a
    // number is asked for.
    EXPECT_FALSE(BuildPasteMenu(std::nullopt, false)[0].enabled);
    EXPECT_TRUE(BuildPasteMenu(std::string("x"), false)[0].enabled);
    EXPECT_FALSE(BuildPasteMenu(std::string("0123"), true)[0].enabled);
    // A text too long to paste: chosen, the item says why; no number is that long.
    EXPECT_TRUE(BuildPasteMenu(std::nullopt, false, true)[0].enabled);
    EXPECT_FALSE(BuildPasteMenu(std::nullopt, true, true)[0].enabled);
}

}  // namespace
}  // namespace mainwnd
