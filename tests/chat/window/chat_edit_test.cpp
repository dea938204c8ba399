// Editing in the chat window's input box through the main window's road,
// with three chat windows open: one Ctrl+X cuts once in the last-active
// window (4,800 characters reach the clipboard, the whole selection goes,
// nothing more), pastes of text and of a picture, copying conversation
// text, and the input-box and picture menus with their items and states.
#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "chat/core/chat_menus.h"
#include "chat/palvo_chat.h"
#include "main/chat_edit_controller.h"
#include "main/chat_list.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/window_handles.h"
#include "platform/gtk/window_shot.h"
#include "ui/popup_menu.h"
#include "util/session_globals.h"

#include "tests/support/main_loop.h"
#include "tests/support/main_stand_in.h"
#include "tests/support/popup_menu_wait.h"
#include "tests/support/queue_mark.h"

namespace {

constexpr int64_t kMe = 123456;
const int64_t kPeers[3] = {8888801, 8888802, 8888803};

using testloop::RunUntil;

void RunFor(int ms) { RunUntil([] { return false; }, ms); }

std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js) { return w->CallScriptFunction("eval", {js}).AsText(); }

// A key event as the display would deliver it to the window.
void SendKey(ui::CPalvoBaseHtml* w, guint keyval, bool press, bool ctrl) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->GetGtkWindow()));
    GdkEvent* ev = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    ev->key.window = GDK_WINDOW(g_object_ref(gw));
    ev->key.send_event = TRUE;
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.keyval = keyval;
    ev->key.state = ctrl ? GDK_CONTROL_MASK : 0;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) &&
        n > 0)
        ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
}

// Ctrl held, the letter pressed (and, with repeats, pressed again while
// held), then both released.
void CtrlKey(ui::CPalvoBaseHtml* w, guint letter, int repeats = 0) {
    SendKey(w, GDK_KEY_Control_L, true, false);
    for (int i = 0; i <= repeats; ++i) SendKey(w, letter, true, true);
    SendKey(w, letter, false, true);
    SendKey(w, GDK_KEY_Control_L, false, true);
}

std::string ClipboardText() {
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string s = t ? t : "";
    g_free(t);
    return s;
}

size_t Chars(const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The main window's stand-in: a window of the test whose messages run the
// real main window's rows.
struct MainRoad : testwin::MainWindowStandIn {
    mainwnd::CPalvoDlg dlg;
    std::vector<uint32_t> msgs;

    MainRoad()
        : MainWindowStandIn([this](platform::Message& m) -> int64_t {
            msgs.push_back(m.msg);
            return dlg.WindowProc(m);
        }) {}
    int Count(uint32_t msg) const { return static_cast<int>(std::count(msgs.begin(), msgs.end(), msg)); }
};

class ChatEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::Session().g_n64UserID = kMe;
        util::Process().g_strUserID = std::to_string(kMe);
        model::Session().g_strHistoryKey = "[11,22,33,44]";
        model::Session().g_Options.palvo_opt_classic_chat_ui = 1;
        const char* names[3] = {"甲", "乙", "丙"};
        for (int i = 0; i < 3; ++i) {
            model::RemoveContact(kPeers[i]);
            model::ContactRecord c;
            c.m_n64ContactID = kPeers[i];
            c.m_strNickname = names[i];
            c.m_bOnline = 1;
            model::ContactVectorPushBack(model::Lists().g_vecContacts, c);
        }
        mainwnd::RegisterChatMethods();
    }

    void TearDown() override {
        for (ui::CPalvoBaseHtml* w : std::vector<ui::CPalvoBaseHtml*>(ui::ChatWindowList))
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        RunUntil([] { return ui::ChatWindowList.empty(); }, 5000);
        RunFor(200);
    }

    std::vector<chat::CPalvoChat*> OpenThree() {
        std::vector<chat::CPalvoChat*> ws;
        for (int64_t id : kPeers) {
            mainwnd::OpenContactChatWindow(id, {});
            chat::CPalvoChat* w = nullptr;
            EXPECT_TRUE(RunUntil([&] {
                w = mainwnd::FindChatWindow(id, chat::CHAT_SINGLE);
                return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
            }));
            ws.push_back(w);
        }
        // The last one opened holds the display's focus: every window's
        // activation is handled (each took the focus from the one before).
        EXPECT_TRUE(RunUntil([&] { return ws.back() && gtk_window_is_active(ws.back()->GetGtkWindow()); }));
        return ws;
    }

    // The user brings a window forward: it has the focus and is the
    // last-active one.
    static void Activate(chat::CPalvoChat* w) {
        gtk_window_present(w->GetGtkWindow());
        ASSERT_TRUE(RunUntil([&] { return gtk_window_is_active(w->GetGtkWindow()); }));
        ASSERT_EQ(mainwnd::GetActiveChatWindow(), w);
    }

    static std::string BoxText(chat::CPalvoChat* w) { return Eval(w, "$('#local_textbox').text()"); }
};

TEST_F(ChatEditTest, OneCtrlXCutsOnceInTheLastActiveWindowOfThree) {
    MainRoad road;
    std::vector<chat::CPalvoChat*> ws = OpenThree();
    ASSERT_EQ(ws.size(), 3u);
    for (chat::CPalvoChat* w : ws) Eval(w, "$('#local_textbox').text('keep'); 1");
    chat::CPalvoChat* b = ws[1];
    // The user works in the middle window.
    Activate(b);

    // "AB" + 5,000 characters + "CD", the 5,000 selected in the focused box
    // (kept as its caret, as the user's own selection is); Ctrl+X held down
    // with repeats. The selection is made just after the script's call: a
    // change of selection made inside it would wait on the program.
    Eval(b, "setTimeout(function () { var t = 'AB' + Array(5001).join('字') + 'CD', box = fnLocalBox();"
            "$(box).text(t); box.focus(); var r = document.createRange(); r.setStart(box.firstChild, 2);"
            "r.setEnd(box.firstChild, 5002); var s = window.getSelection(); s.removeAllRanges(); s.addRange(r);"
            "fnSaveLocalRange(); }, 0); 1");
    ASSERT_TRUE(RunUntil([&] {
        return Eval(b, "document.activeElement === fnLocalBox() && window.getSelection().toString().length") == "5000";
    }));
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "before", -1);
    CtrlKey(b, GDK_KEY_x, 3);
    ASSERT_TRUE(RunUntil([&] { return ClipboardText() != "before"; }));
    // Every command the keys posted is handled.
    ASSERT_TRUE(testsupport::QueuePassed());
    const std::string clip = ClipboardText();
    EXPECT_EQ(road.Count(platform::WM_CHATCUT), 1);  // one per press, repeats or not
    EXPECT_EQ(Chars(clip), 4800u);
    EXPECT_EQ(clip.substr(0, 3), "字");
    EXPECT_EQ(BoxText(b), "ABCD");  // the selection went, once, and nothing else
    EXPECT_EQ(BoxText(ws[0]), "keep");
    EXPECT_EQ(BoxText(ws[2]), "keep");

    // Ctrl+A: one select-all.
    CtrlKey(b, GDK_KEY_a);
    ASSERT_TRUE(testsupport::QueuePassed());
    EXPECT_EQ(road.Count(platform::WM_CHATSELECTALL), 1);

    // Text on the clipboard goes over the selection: the whole box after Ctrl+A.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "粘贴的文字", -1);
    CtrlKey(b, GDK_KEY_v);
    // The page puts it in within the program's call, 10 ms after the key.
    ASSERT_TRUE(RunUntil([&] { return road.Count(platform::WM_CHATPASTE) == 1; }));
    ASSERT_TRUE(RunUntil([&] { return BoxText(b) == "粘贴的文字"; }));

    // A picture on the clipboard goes into the box as a picture.
    GdkPixbuf* pic = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 160, 90);
    gdk_pixbuf_fill(pic, 0x2a7ab8ff);
    gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pic);
    g_object_unref(pic);
    CtrlKey(b, GDK_KEY_v);
    ASSERT_TRUE(RunUntil([&] { return Eval(b, "$('#local_textbox img').length") == "1"; }));
    // A second picture paste within the second is ignored.
    CtrlKey(b, GDK_KEY_v);
    ASSERT_TRUE(testsupport::QueuePassed());
    EXPECT_EQ(Eval(b, "$('#local_textbox img').length"), "1");
    EXPECT_EQ(road.Count(platform::WM_CHATPASTE), 3);

    // Text the user selected in the conversation: its first 4,800 characters.
    Eval(b, "g_strRemoteCopyedText = Array(6001).join('b'); 1");
    b->OnCommand(chat::ID_TEXT_COPY);
    ASSERT_TRUE(RunUntil([&] { return ClipboardText().size() == 4800; }));

    GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(b->GetGtkWindow()));
    ASSERT_NE(pb, nullptr);
    EXPECT_TRUE(shot::SavePng(pb, std::string(PALVO_SOURCE_DIR) + "/tests/artifacts/chat_edit_pasted.png"));
    g_object_unref(pb);
}

TEST_F(ChatEditTest, MenusShowTheirItemsAndStatesAndTheirCommandsAct) {
    MainRoad road;
    std::vector<chat::CPalvoChat*> ws = OpenThree();
    chat::CPalvoChat* w = ws[0];
    Activate(w);
    // Typed, as far as the caret goes: at the end of the text. The window's
    // activation focused the box before, its caret at the start of the then
    // empty box, where a text put in by script alone would leave it.
    Eval(w, "$('#local_textbox').text('menu text'); fnFocusLocalBox(true); 1");

    // Each menu is looked at while it is open, then an item is chosen (or
    // it is closed).
    struct Seen {
        std::vector<ui::MenuItem> items;
        bool open = false;
    };
    const auto whileOpen = [&](uint32_t choose, Seen& seen) {
        testsupport::WhenMenuShows([choose, &seen](GtkWidget* menu) {
            seen.open = menu != nullptr;
            if (menu && !ui::ChooseTrackedMenuItem(choose)) gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
        });
    };

    // The input box without a selection and an empty clipboard: cut, copy
    // and paste grayed; "全选" selects the whole box.
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    Seen box;
    whileOpen(0, box);
    {
        mainwnd::LocalboxMenuBlock blk;
        blk.m_n64ContactID = kPeers[0];
        platform::PostMessage(road.hwnd, platform::WM_LOCALBOXMENU, platform::MakePayload<mainwnd::LocalboxMenuBlock>(blk));
    }
    RunUntil([&] { return box.open && !ui::TrackedPopupMenu(); });
    EXPECT_TRUE(box.open);
    const auto& items = w->Edit().LastMenu();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_FALSE(items[0].enabled);
    EXPECT_FALSE(items[1].enabled);
    EXPECT_FALSE(items[2].enabled);
    EXPECT_TRUE(items[4].enabled);
    EXPECT_EQ(items[4].text, "全选(&A)        CTRL+A");

    // With a selection and text on the clipboard all four are there;
    // "粘贴" takes the road of Ctrl+V: in at the caret (the box's end, as
    // the typing left it), what the box held stays.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "从菜单粘贴", -1);
    Seen box2;
    whileOpen(chat::ID_LOCALBOX_PASTE, box2);
    {
        mainwnd::LocalboxMenuBlock blk;
        blk.m_n64ContactID = kPeers[0];
        blk.m_bSelection = 1;
        platform::PostMessage(road.hwnd, platform::WM_LOCALBOXMENU, platform::MakePayload<mainwnd::LocalboxMenuBlock>(blk));
    }
    ASSERT_TRUE(RunUntil([&] { return road.Count(platform::WM_CHATPASTE) == 1 && !ui::TrackedPopupMenu(); }));
    ASSERT_TRUE(RunUntil([&] { return Eval(w, "$('#local_textbox').text()") == "menu text从菜单粘贴"; }));
    EXPECT_EQ(road.Count(platform::WM_CHATPASTE), 1);
    for (int i : {0, 1, 2, 4}) EXPECT_TRUE(w->Edit().LastMenu()[i].enabled) << i;

    // The picture menu of the last-active window, from the page's right click.
    Seen img;
    whileOpen(0, img);
    platform::PostMessage(road.hwnd, platform::WM_EXTERNALIMGPOPUP);
    RunUntil([&] { return img.open && !ui::TrackedPopupMenu(); });
    EXPECT_TRUE(img.open);
    const auto& im = w->Edit().LastMenu();
    ASSERT_EQ(im.size(), 8u);
    EXPECT_EQ(im[0].id, chat::ID_IMG_VIEW);
    EXPECT_EQ(im[7].id, chat::ID_IMG_UPLOAD);
    EXPECT_TRUE(im[7].enabled);
}

}  // namespace
