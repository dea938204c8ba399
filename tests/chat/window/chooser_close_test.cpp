// A chat window ended by the program while one of its choosers is open (the
// forced exit after a login elsewhere, a crowd quit's posted close): the
// chooser leaves the screen with the window, the handler that opened it
// returns without touching the window, and the program goes on.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "chat/core/chat_menus.h"
#include "chat/palvo_chat.h"
#include "chat/parts/file_transfer.h"
#include "main/chat_list.h"
#include "main/core/session.h"
#include "main/main_faces.h"
#include "main/menus_controller.h"
#include "main/open_chat.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/message_queue.h"
#include "platform/wm_messages.h"
#include "util/gtk/chooser.h"
#include "util/session_globals.h"

#include "tests/support/main_loop.h"

namespace {

constexpr int64_t kMe = 123456;
constexpr int64_t kPeer = 8888888;

using testloop::RunUntil;

std::string Eval(chat::CPalvoChat* w, const std::string& js) { return w->CallScriptFunction("eval", {js}).AsText(); }

// How the program ends the window while the chooser is up.
enum class Road { ForcedExit, PostedClose };

// Watches for the first file chooser on the screen; once it is there, ends
// the window by `road` from the chooser's own loop, as the program's messages
// do, and looks at the chooser once that close has been handled.
class CloseUnderChooser {
public:
    CloseUnderChooser(chat::CPalvoChat* w, Road road) : m_hWnd(w->GetSafeHwnd()), m_road(road) {
        m_nHook = g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, OnMapped, this, nullptr);
        m_hMark = platform::RegisterWindow([this](platform::Message&) -> int64_t {
            AfterClose();
            return 0;
        });
    }
    ~CloseUnderChooser() {
        g_signal_remove_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), m_nHook);
        platform::UnregisterWindow(m_hMark);
        if (m_pDialog) g_object_unref(m_pDialog);
    }

    bool seen = false;            // a chooser came on the screen
    bool closeHandled = false;    // the window's close went through
    bool shownAfterClose = false; // the chooser was still there then
    bool destroyed = false;       // the chooser is gone for good

private:
    static gboolean OnMapped(GSignalInvocationHint*, guint, const GValue* params, gpointer self) {
        auto* t = static_cast<CloseUnderChooser*>(self);
        GObject* widget = static_cast<GObject*>(g_value_get_object(&params[0]));
        if (t->seen || !GTK_IS_FILE_CHOOSER_DIALOG(widget)) return TRUE;
        t->seen = true;
        t->m_pDialog = GTK_WIDGET(g_object_ref(widget));
        g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                             static_cast<CloseUnderChooser*>(p)->destroyed = true;
                         }), t);
        g_idle_add(CloseNow, t);
        return TRUE;
    }

    static gboolean CloseNow(gpointer self) {
        auto* t = static_cast<CloseUnderChooser*>(self);
        if (t->m_road == Road::ForcedExit) {
            mainwnd::g_bForceClose = 1;
            EXPECT_TRUE(mainwnd::CloseAllChatWindows());
            mainwnd::g_bForceClose = 0;
        } else {
            platform::PostMessage(t->m_hWnd, platform::WM_CLOSEHTML);
        }
        // Behind the close in the one queue: handled once the close was.
        platform::PostMessage(t->m_hMark, platform::WM_USER);
        return G_SOURCE_REMOVE;
    }

    void AfterClose() {
        closeHandled = true;
        shownAfterClose = m_pDialog && gtk_widget_get_visible(m_pDialog);
        // A chooser left behind is answered as a person would, so that the
        // test goes on to its checks.
        if (shownAfterClose) gtk_dialog_response(GTK_DIALOG(m_pDialog), GTK_RESPONSE_CANCEL);
    }

    platform::HWND m_hWnd;
    Road m_road;
    gulong m_nHook = 0;
    platform::HWND m_hMark = platform::kNoWindow;
    GtkWidget* m_pDialog = nullptr;
};

class ChooserCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::Session().g_n64UserID = kMe;
        util::Process().g_strUserID = std::to_string(kMe);
        model::Session().g_Options.palvo_opt_classic_chat_ui = 1;
        model::RemoveContact(kPeer);
        model::ContactRecord c;
        c.m_n64ContactID = kPeer;
        c.m_strNickname = "小红";
        c.m_bOnline = 1;
        model::ContactVectorPushBack(model::Lists().g_vecContacts, c);
        mainwnd::RegisterChatMethods();
        // The main window's own skin picture dialog, as the program gives it.
        m_pickers->skinFile = mainwnd::PickSkinFileDialog;
        chat::SetPathChooser(nullptr);
    }

    void TearDown() override {
        for (ui::CPalvoBaseHtml* w : std::vector<ui::CPalvoBaseHtml*>(ui::ChatWindowList))
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        RunUntil([] { return ui::ChatWindowList.empty(); }, 5000);
    }

    chat::CPalvoChat* Open() {
        mainwnd::ChatOpenRequest request;
        request.pickers = m_pickers;
        mainwnd::OpenContactChatWindow(kPeer, request);
        chat::CPalvoChat* w = nullptr;
        EXPECT_TRUE(RunUntil([&] {
            w = mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE);
            return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
        }));
        return w;
    }

    std::shared_ptr<mainwnd::FilePickers> m_pickers = std::make_shared<mainwnd::FilePickers>();
};

// Every chooser of the chat window, each ended by one of the program's roads.
TEST_F(ChooserCloseTest, TheWindowsEndTakesItsOpenChooserWithIt) {
    struct Case {
        const char* what;
        uint32_t msg;
        int64_t command;
        Road road;
    } cases[] = {
        {"发送文件(&T)...", platform::WM_COMMAND, chat::ID_SENDFILES, Road::ForcedExit},
        {"发送文件夹(&F)...", platform::WM_COMMAND, chat::ID_SENDFOLDER, Road::PostedClose},
        {"另存为 (the offer's folder)", platform::WM_FILERECVSAVEAS, 0, Road::ForcedExit},
        {"发送图片", platform::WM_CHOOSEINLINEIMG, 0, Road::PostedClose},
        {"另存(&S)... (a picture)", platform::WM_COMMAND, chat::ID_IMG_SAVEAS, Road::ForcedExit},
        {"添加皮肤(&A)...", platform::WM_COMMAND, chat::ID_CHATSKIN_ADD, Road::PostedClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chat::CPalvoChat* w = Open();
        ASSERT_NE(w, nullptr);
        CloseUnderChooser watch(w, c.road);
        platform::PostMessage(w->GetSafeHwnd(), c.msg, nullptr, c.command);
        // Comes true only once the handler that ran the chooser returned:
        // its chooser's loop holds this one until then.
        ASSERT_TRUE(RunUntil([&] { return watch.closeHandled && watch.destroyed && ui::ChatWindowList.empty(); }));
        EXPECT_TRUE(watch.seen);
        EXPECT_FALSE(watch.shownAfterClose) << "the chooser stayed on the screen after its window ended";
        EXPECT_EQ(util::RunningChooserCount(), 0u);
        EXPECT_EQ(mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE), nullptr);
    }
    // The program goes on: the conversation opens again and its page answers.
    chat::CPalvoChat* again = Open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Eval(again, "1+1"), "2");
}

}  // namespace
