#include "chat/core/chat_menus.h"

#include <gtest/gtest.h>

namespace chat {
namespace {

// The items of a menu as "id:text:checked:enabled" lines, separators as "-".
std::vector<std::string> Lines(const std::vector<ui::MenuItem>& items) {
    std::vector<std::string> out;
    for (const ui::MenuItem& i : items)
        out.push_back(i.id == 0 ? "-"
                                : std::to_string(i.id) + ":" + i.text + ":" + (i.checked ? "1" : "0") + ":" +
                                      (i.enabled ? "1" : "0"));
    return out;
}

TEST(ChatMenus, ItemsAndStates) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Lines(BuildLocalboxMenu(false, false)),
              (V{"33358:剪切(&T)        CTRL+X:0:0", "33359:复制(&C)        CTRL+C:0:0",
                 "33360:粘贴(&P)        CTRL+V:0:0", "-", "33361:全选(&A)        CTRL+A:0:1"}));
    EXPECT_EQ(Lines(BuildLocalboxMenu(true, true)),
              (V{"33358:剪切(&T)        CTRL+X:0:1", "33359:复制(&C)        CTRL+C:0:1",
                 "33360:粘贴(&P)        CTRL+V:0:1", "-", "33361:全选(&A)        CTRL+A:0:1"}));
    EXPECT_EQ(Lines(BuildTextCopyMenu()), (V{"33471:复制(&C):0:1"}));
    EXPECT_EQ(Lines(BuildChatSetupMenu(true)), (V{"33306:合并会话窗口(&M):1:1"}));
    EXPECT_EQ(Lines(BuildChatSetupMenu(false)), (V{"33306:合并会话窗口(&M):0:1"}));
    EXPECT_EQ(Lines(BuildChatSetupMenu(false, false)), (V{"33306:合并会话窗口(&M):0:0"}));
    EXPECT_EQ(Lines(BuildContactSetupMenu(2)),
              (V{"33466:主页(&H):0:0", "-", "33248:删除(&D):0:1", "33249:加入黑名单(&B):0:1", "-",
                 "33250:举报(&A)...:0:1"}));
    EXPECT_EQ(Lines(BuildContactSetupMenu(0))[0], "33466:主页(&H):0:1");
    EXPECT_EQ(Lines(BuildInlineImgMenu(true)),
              (V{"33393:查看(&V):0:1", "-", "33389:复制(&C):0:1", "33390:另存(&S)...:0:1", "-",
                 "33411:打开文件夹(&F):0:1", "-", "33391:上传到相册(&U):0:1"}));
    EXPECT_EQ(Lines(BuildInlineImgMenu(false)).back(), "33391:上传到相册(&U):0:0");
    EXPECT_EQ(Lines(BuildChatSkinMenu()),
              (V{"33384:切换皮肤(&S):0:1", "33385:添加皮肤(&A)...:0:1", "33405:清除所有自定义皮肤(&C)...:0:1"}));
}

TEST(ClipboardCopyText, FirstFourThousandEightHundredCharacters) {
    struct Case {
        std::string in;
        size_t wantChars;
    };
    std::string cjk;
    for (int i = 0; i < 5000; ++i) cjk += "字";
    const Case cases[] = {
        {std::string(5000, 'a'), 4800}, {std::string(4800, 'a'), 4800}, {std::string(4799, 'a'), 4799},
        {cjk, 4800},                    {"", 0},
    };
    for (const Case& c : cases) {
        const std::string out = ClipboardCopyText(c.in);
        size_t chars = 0;
        for (unsigned char ch : out) chars += (ch & 0xC0) != 0x80;
        EXPECT_EQ(chars, c.wantChars);
        EXPECT_EQ(c.in.compare(0, out.size(), out), 0);
    }
}

TEST(EditKeyFilter, FirstPressWithCtrlOnly) {
    EditKeyFilter f;
    EXPECT_EQ(f.OnKeyPress('c', true), EditKey::Copy);
    EXPECT_EQ(f.OnKeyPress('c', true), EditKey::None);  // held: repeats
    EXPECT_EQ(f.OnKeyPress('c', true), EditKey::None);
    f.OnKeyRelease('c');
    EXPECT_EQ(f.OnKeyPress('C', true), EditKey::Copy);  // with Shift too
    f.OnKeyRelease('C');
    EXPECT_EQ(f.OnKeyPress('x', true), EditKey::Cut);
    EXPECT_EQ(f.OnKeyPress('v', true), EditKey::Paste);  // another key: a new press
    EXPECT_EQ(f.OnKeyPress('a', true), EditKey::SelectAll);
    EXPECT_EQ(f.OnKeyPress('z', true), EditKey::None);
    f.OnKeyRelease('z');
    EXPECT_EQ(f.OnKeyPress('c', false), EditKey::None);  // no Ctrl
}

}  // namespace
}  // namespace chat
