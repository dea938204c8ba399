// The main page's menus as item lists.
#include "main/core/main_menus.h"

#include <cstdlib>

namespace mainwnd {

namespace {

using ui::MenuItem;

// Ids the contacts controller answers.
constexpr uint32_t kNewGroup = 33420;
constexpr uint32_t kRecentContacts = 33148;
constexpr uint32_t kLocateContact = 33341;
constexpr uint32_t kSearchContact = 33416;
constexpr uint32_t kSearchCrowd = 33417;
constexpr uint32_t kFriends = 3099;
constexpr uint32_t kBlacklist = 3100;
// The group id is added to this base and to kMoveToGroupFirst: group 3 is shown by 3003 and moved
// to by 4103. The ids 0 to 7 stay clear of the fixed commands at 3099 and 4199.
constexpr uint32_t kGroupFirst = 3000;
constexpr uint32_t kMoveToGroupFirst = 4100;
constexpr uint32_t kMoveToFriends = 4199;
constexpr uint32_t kMoveToBlacklist = 4200;
constexpr uint32_t kHideToPeer = 33234;
constexpr uint32_t kShowToPeer = 33406;
constexpr uint32_t kScreenToPeer = 33408;
constexpr uint32_t kCareOnline = 33244;
constexpr uint32_t kMemo = 33409;
constexpr uint32_t kDelete = 33239;
constexpr uint32_t kStatusOnline = 33210, kStatusInvisible = 33211, kStatusBusy = 33212, kStatusAway = 33213;
// The group-management popup while there is no group to manage (greyed).
constexpr uint32_t kGroupManageEmpty = 33482;
// The items' pictures (picture resources).
constexpr uint32_t kPicBlacklist = 1596, kPicFriends = 1597, kPicHomepage = 1598, kPicGifts = 1599, kPicVip = 1600,
                   kPicMemo = 1601, kPicStars = 1605;

// A separator is an item with neither id nor text, the pair by which FindMenuItem tells it from a
// popup.
MenuItem Sep() { return {}; }

MenuItem Popup(std::string text, std::vector<MenuItem> sub, uint32_t id = 0) {
    MenuItem m{id, std::move(text)};
    m.submenu = std::move(sub);
    return m;
}

std::vector<MenuItem> GroupManageItems(int32_t g) {
    // The tens digit of the id carries the action and the last digit the group, so a group id must
    // stay below 10. Renaming group 2 is 57000 + 10 + 2 = 57012, which DecodeGroupCommand takes
    // apart again.
    const auto id = static_cast<uint32_t>(g);
    return {{ID_GROUPCMD_FIRST + id, "成员(&M)..."},
            {ID_GROUPCMD_FIRST + 10 + id, "重命名(&N)..."},
            {ID_GROUPCMD_FIRST + 20 + id, "删除(&D)"},
            {ID_GROUPCMD_FIRST + 30 + id, "设置(&S)..."}};
}

// The move-to submenu; nullopt when the contact's place gives none.
std::optional<std::vector<MenuItem>> MoveToItems(const ContactMenuInput& in) {
    // The place is judged by the contact's list and, while the locate dialog is closed, also by
    // the view shown. With the dialog open the view is left out, as the located contact need not
    // belong to it. The tests run in order: with the dialog closed, view 0 gives the blacklist
    // form for any group value.
    std::vector<MenuItem> sub;
    int n = 0;
    // Only kept groups use up a number. If group 1 of 0, 1 and 2 is left out, the digits run 0, 1
    // while the commands are 4100 and 4102.
    const auto addGroups = [&](auto keep) {
        for (const MenuGroup& g : in.groups)
            if (keep(g)) sub.push_back({kMoveToGroupFirst + static_cast<uint32_t>(g.id), NumberedGroupText(g.name, n++)});
    };
    if (in.group == 9 || (!in.locate && in.view == 0)) {
        sub.push_back({kMoveToFriends, "好友(&F)"});
        if (!in.groups.empty()) sub.push_back(Sep());
        addGroups([](const MenuGroup&) { return true; });
    } else if (in.group == 8 || (!in.locate && in.view == 1)) {
        addGroups([](const MenuGroup&) { return true; });
        if (!sub.empty()) sub.push_back(Sep());
        sub.push_back({kMoveToBlacklist, "黑名单(&B)"});
    } else if ((in.group >= 0 && in.group <= 7) || (!in.locate && in.view == 2)) {
        // Leaves out the group the contact is in and the one on display, where a move would change
        // nothing to see. A shownGroup of -1 matches no group.
        addGroups([&](const MenuGroup& g) { return g.id != in.shownGroup && g.id != in.group; });
        sub.push_back({kMoveToFriends, "好友(&F)"});
        sub.push_back(Sep());
        sub.push_back({kMoveToBlacklist, "黑名单(&B)"});
    } else {
        return std::nullopt;
    }
    return sub;
}

}  // namespace

std::string NumberedGroupText(const std::string& name, int index) { return name + "(&" + std::to_string(index) + ")"; }

std::vector<MenuItem> BuildContactsMenu(const std::vector<MenuGroup>& groups, bool enableConf, bool enableCrowd) {
    std::vector<MenuItem> create{{kNewGroup, "组(&G)..."}};
    if (enableCrowd) {
        create.push_back(Sep());
        // Always open: an owner at the limit is told so when choosing it.
        create.push_back({ID_NEW_CROWD, "群(&C)..."});
    }
    if (enableConf) {
        create.push_back(Sep());
        create.push_back({ID_NEW_VIDEOCONF, "视频会议(&V)..."});
        create.push_back({ID_NEW_AUDIOCONF, "语音会议(&A)..."});
    }
    std::vector<MenuItem> manage;
    int i = 0;
    for (const MenuGroup& g : groups) manage.push_back(Popup(NumberedGroupText(g.name, i++), GroupManageItems(g.id)));
    MenuItem manageItem = Popup("组管理(&G)", manage);
    // With nothing to manage the popup has no submenu, so it is greyed and given an id of its own.
    if (groups.empty()) {
        manageItem.id = kGroupManageEmpty;
        manageItem.enabled = false;
    }
    std::vector<MenuItem> menu{Popup("新建(&N)", create), Sep(), manageItem, Sep()};
    if (enableCrowd) {
        menu.push_back({ID_SHOW_CREATEDCROWDS, "我创建的群(&C)"});
        menu.push_back({ID_SHOW_ATTENDEDCROWDS, "我加入的群(&A)"});
        menu.push_back(Sep());
    }
    menu.push_back({kFriends, "好友(&F)"});
    // Counting restarts so that a group has the same digit here as in the management popup.
    i = 0;
    for (const MenuGroup& g : groups)
        menu.push_back({kGroupFirst + static_cast<uint32_t>(g.id), NumberedGroupText(g.name, i++)});
    menu.push_back(Sep());
    menu.push_back({kBlacklist, "黑名单(&B)"});
    menu.push_back(Sep());
    menu.push_back({kRecentContacts, "最近联系(&R)"});
    menu.push_back({kLocateContact, "快速定位(&L)"});
    ui::SetMenuItemIcons(menu, {{kFriends, kPicFriends}, {kBlacklist, kPicBlacklist}});
    return menu;
}

std::vector<MenuItem> BuildSearchMenu(bool enableCrowd) {
    std::vector<MenuItem> menu{{kSearchContact, "联系人(&C)"}};
    if (enableCrowd) menu.push_back({kSearchCrowd, "群(&W)"});
    menu.push_back(Sep());
    menu.push_back({ID_SEARCH_STARS, "星光灿烂(&S)"});
    menu.push_back({ID_STAR_APPLY, "我要当明星(&A)..."});
    ui::SetMenuItemIcons(menu, {{kSearchContact, kPicFriends}, {ID_SEARCH_STARS, kPicStars}});
    return menu;
}

std::vector<MenuItem> BuildNavMenu() {
    // The order is that of LoginReplyKept::m_navTexts, so a command minus ID_NAV_FIRST is the
    // index of its text: 33374 is entry 2, shopping. Adding an entry means changing both tables
    // and ID_NAV_LAST.
    static const char* const kTexts[] = {"常用(&G)", "资讯(&I)", "购物(&S)", "娱乐(&E)", "生活(&L)", "影视(&M)", "其它(&O)"};
    std::vector<MenuItem> menu;
    for (uint32_t i = 0; i < 7; ++i) menu.push_back({ID_NAV_FIRST + i, kTexts[i]});
    return menu;
}

std::vector<MenuItem> BuildSystemMenu() {
    std::vector<MenuItem> menu{{ID_SYS_MYINFO, "我的资料(&I)..."},
            {ID_SYS_HOMEPAGE, "我的主页(&H)"},
            {ID_SYS_GIFTSBOX, "礼物盒(&G)"},
            Popup("我的Tarevo(&M)", {{ID_SYS_VIP, "VIP身份(&V)"}, {ID_SYS_COINTOPUP, "T币充值(&C)"}, {ID_SYS_ACCOUNT, "账户查询(&A)"}}),
            Sep(),
            {ID_SYS_OPTIONS, "选项(&O)..."},
            {ID_SYS_AVSETUP, "音视频设置(&S)..."},
            {ID_SYS_RECEIVEDFOLDER, "接收文件夹(&F)"},
            Sep(),
            {ID_SYS_ABOUT, "关于(&A)"}};
    ui::SetMenuItemIcons(menu, {{ID_SYS_HOMEPAGE, kPicHomepage}, {ID_SYS_GIFTSBOX, kPicGifts}, {ID_SYS_VIP, kPicVip}});
    return menu;
}

std::vector<MenuItem> BuildLoginStatusMenu(int32_t status) {
    std::vector<MenuItem> menu{{kStatusOnline, "有空(&S)"},
                               {kStatusInvisible, "隐身(&H)"},
                               {kStatusBusy, "忙碌(&B)"},
                               {kStatusAway, "离开(&L)"}};
    // The status number doubles as the index of its entry, so the four items must keep their
    // order. The range test also keeps a negative or larger status from indexing outside the list.
    const size_t marked = status >= 1 && status <= 3 ? static_cast<size_t>(status) : 0;
    menu[marked].checked = true;
    return menu;
}

std::vector<MenuItem> BuildSelfMenu() { return {{ID_SELF_MYINFO, "我的资料(&I)..."}}; }

bool PasteAllowed(const std::string& text, bool numbersOnly) {
    if (!numbersOnly) return true;
    // At most 11 digits always fit a long long, so strtoll cannot overflow below.
    if (text.empty() || text.size() > 11) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // The decimal written back must be the text itself: no leading zero.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // "007" reads as 7, is written back as "7" and is refused. "0" would survive that comparison,
    // hence the test for a value above 0.
    return v > 0 && std::to_string(v) == text;
}

std::vector<MenuItem> BuildPasteMenu(const std::optional<std::string>& clipboard, bool numbersOnly, bool tooLong) {
    // With neither a clipboard text nor tooLong there is nothing to paste, and the item is greyed.
    MenuItem paste{ID_PASTE_TEXT, "粘贴(&P)"};
    // No number is that long: a numbers-only field refuses it as any other text.
    paste.enabled = clipboard.has_value() ? PasteAllowed(*clipboard, numbersOnly) : tooLong && !numbersOnly;
    return {paste};
}

std::optional<GroupCommand> DecodeGroupCommand(uint32_t id) {
    // The range test comes first because the subtraction below is unsigned and would wrap for a
    // smaller id. For 57012, 5701 - 5700 gives action 1 and the remainder gives group 2.
    if (id < ID_GROUPCMD_FIRST || id > ID_GROUPCMD_LAST) return std::nullopt;
    return GroupCommand{static_cast<int32_t>(id / 10 - 5700), static_cast<int32_t>(id % 10)};
}

namespace {

std::vector<MenuItem> ContactMenuItems(const ContactMenuInput& in) {
    // Tested before the view, so a search result gets its own short menu whatever view lies behind
    // it.
    if (in.searchResult) return {{ID_SEARCHRESULT_GIFTS, "赠送礼物(&G)..."}};
    if (in.view == 3)
        return {{ID_CROWD_OPEN, "打开(&O)"}, Sep(), {ID_CROWD_HOMEPAGE, "主页(&H)"}, Sep(), {ID_CROWD_SETUP, "设置(&S)..."},
                Sep(), {ID_CROWD_DISMISS, "解散(&D)"}};
    if (in.view == 4)
        return {{ID_CROWD_OPEN, "打开(&O)"}, Sep(), {ID_CROWD_HOMEPAGE, "主页(&H)"}, Sep(), {ID_CROWD_QUIT, "退出(&X)"}};
    if (in.view < 0 || in.view > 2) return {};

    MenuItem homepage{ID_CONTACT_HOMEPAGE, "主页(&H)"};
    homepage.enabled = !in.homepageClosed;
    // Starts as a plain command. When a submenu can be built the item becomes a popup and gives up
    // its id; otherwise it keeps the id and stays a single entry.
    MenuItem moveTo{ID_CONTACT_MOVETO, "移至(&V)"};
    if (auto sub = MoveToItems(in)) {
        moveTo.submenu = std::move(*sub);
        moveTo.id = 0;
    }
    // The same condition as the first case of MoveToItems, and the two must change together, or a
    // contact would get the blacklist menu with the targets of another list.
    const bool blacklistForm = in.group == 9 || (!in.locate && in.view == 0);
    if (blacklistForm)
        return {homepage, Sep(), moveTo, Sep(), {kMemo, "备注(&M)..."}, Sep(), {kDelete, "删除(&D)"}};

    MenuItem hide{kHideToPeer, "对其隐身(&E)"};
    MenuItem show{kShowToPeer, "隐身对其可见(&S)"};
    // Hiding wins when both flags are set, so the two opposite entries are not marked together.
    if (in.hideToPeer) hide.checked = true;
    else if (in.showToPeer) show.checked = true;
    MenuItem screen{kScreenToPeer, "屏蔽其消息(&F)", in.screenToPeer};
    MenuItem care{kCareOnline, "上线通知我(&O)", in.careOnline};
    return {{ID_CONTACT_CHAT, "交谈(&T)"}, Sep(), homepage, Sep(), {ID_CONTACT_GIFTS, "赠送礼物(&G)..."}, Sep(), hide, show,
            screen, Sep(), moveTo, Sep(), care, {kMemo, "备注(&M)..."}, Sep(), {kDelete, "删除(&D)"}};
}

}  // namespace

std::vector<MenuItem> BuildContactMenu(const ContactMenuInput& in) {
    std::vector<MenuItem> menu = ContactMenuItems(in);
    // One table serves all the menu forms, although no single form holds all five ids.
    ui::SetMenuItemIcons(menu, {{ID_CONTACT_HOMEPAGE, kPicHomepage},
                                {ID_CONTACT_GIFTS, kPicGifts},
                                {kMemo, kPicMemo},
                                {ID_CROWD_HOMEPAGE, kPicHomepage},
                                {ID_SEARCHRESULT_GIFTS, kPicGifts}});
    return menu;
}

const MenuItem* FindMenuItem(const std::vector<MenuItem>& items, uint32_t id) {
    for (const MenuItem& it : items) {
        // An item is tested before its own submenu, and the first match in menu order is returned.
        // Id 0 finds a popup, which has a text, but passes over separators. The pointer leads into
        // the caller's list and is valid only while that list lives unchanged.
        if (it.id == id && (id != 0 || !it.text.empty())) return &it;
        if (const MenuItem* sub = FindMenuItem(it.submenu, id)) return sub;
    }
    return nullptr;
}

}  // namespace mainwnd
