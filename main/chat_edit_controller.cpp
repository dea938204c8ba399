#include "main/chat_edit_controller.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <mutex>

#include "chat/core/chat_menus.h"
#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/palvo_dlg.h"
#include "platform/gtk/web_host.h"
#include "ui/base_html.h"
#include "ui/external_object.h"
#include "util/gtk/clipboard.h"
#include "util/log.h"

namespace mainwnd {

namespace {

void PostToMain(uint32_t msg, std::unique_ptr<platform::Payload> payload = {}) {
    platform::PostMessage(platform::Windows().g_hMainWnd, msg, std::move(payload));
}

// The last-active window, when it is a chat window of kind 2.
chat::CPalvoChat* ActiveChat() {
    chat::CPalvoChat* w = GetActiveChatWindow();
    return w && w->WindowKind == 2 ? w : nullptr;
}

// Every page window's keys pass here once: the first press of Ctrl+X, C, V
// or A in a chat window posts its edit command to the main window. Other
// windows' fields edit with those keys themselves, never a chat's input.
void OnPageWindowKey(ui::CPalvoBaseHtml& w, unsigned keyval, bool ctrl, bool press) {
    static chat::EditKeyFilter filter;
    if (!press) {
        filter.OnKeyRelease(keyval);
        return;
    }
    if (w.WindowKind != 2) return;
    switch (filter.OnKeyPress(keyval, ctrl)) {
    case chat::EditKey::Cut: PostToMain(platform::WM_CHATCUT); break;
    case chat::EditKey::Copy: PostToMain(platform::WM_CHATCOPY); break;
    case chat::EditKey::Paste:
        // Keys typed right after it go in after the pasted text.
        platform::gtk::HoldInput(chat::EditPart::kPasteInputHoldMs);
        PostToMain(platform::WM_CHATPASTE);
        break;
    case chat::EditKey::SelectAll: PostToMain(platform::WM_CHATSELECTALL); break;
    case chat::EditKey::None: break;
    }
}

}  // namespace

void ChatEditController::OnChatPaste() {
    // The input held since the paste key goes on once the paste is done, or
    // here when there is no text to put in.
    struct Release {
        bool keep = false;
        ~Release() {
            if (!keep) platform::gtk::ReleaseInput();
        }
    } release;
    chat::CPalvoChat* w = ActiveChat();
    if (!w) return;
    if (util::ClipboardHasText()) {
        const util::ClipboardTextRead t = util::ReadClipboardText();
        if (t.error == util::ClipboardTextError::Ok) {
            release.keep = true;
            w->Edit().SchedulePaste(t.text);
        }
        // Nothing comes of a text over the limit: the person is told why.
        else if (t.error == util::ClipboardTextError::TooLong) w->Edit().TellPasteTooLong(t.length);
        return;
    }
    if (util::ClipboardHasImage()) w->Edit().PasteClipboardImage();
}

void ChatEditController::Bind(ui::WindowMaps& maps) {
    ui::g_pfnPageWindowKey = OnPageWindowKey;
    maps.OnMessage(platform::WM_CHATCUT, [](platform::Message&) -> int64_t {
        if (chat::CPalvoChat* w = ActiveChat()) w->Edit().CutLocalboxText();
        return 0;
    });
    maps.OnMessage(platform::WM_CHATCOPY, [](platform::Message&) -> int64_t {
        if (chat::CPalvoChat* w = ActiveChat()) w->Edit().CopyLocalboxText();
        return 0;
    });
    maps.OnMessage(platform::WM_CHATPASTE, [](platform::Message&) -> int64_t {
        OnChatPaste();
        return 0;
    });
    maps.OnMessage(platform::WM_CHATSELECTALL, [](platform::Message&) -> int64_t {
        if (chat::CPalvoChat* w = ActiveChat()) w->Edit().SelectAllLocalbox();
        return 0;
    });
    maps.OnMessage(platform::WM_LOCALBOXMENU, [](platform::Message& m) -> int64_t {
        std::unique_ptr<LocalboxMenuBlock> b = m.Take<LocalboxMenuBlock>();
        if (!b) return 0;
        // The contact's one-to-one window; a crowd's page names its crowd.
        chat::CPalvoChat* w = FindChatWindow(b->m_n64ContactID, chat::CHAT_SINGLE);
        if (!w) w = FindChatWindow(b->m_n64ContactID, chat::CHAT_CROWD);
        if (w) w->Edit().ShowLocalboxMenu(b->m_bSelection != 0);
        return 0;
    });
    maps.OnMessage(platform::WM_EXTERNALIMGPOPUP, [](platform::Message&) -> int64_t {
        if (chat::CPalvoChat* w = ActiveChat()) w->Edit().ShowInlineImgMenu();
        return 0;
    });
    maps.OnMessage(platform::WM_REMOTETEXTCOPYPOPUP, [](platform::Message&) -> int64_t {
        if (chat::CPalvoChat* w = ActiveChat()) w->Edit().ShowChatMenu();
        return 0;
    });
}

void ChatEditController::RegisterExternalMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterExternalMethod("fnLocalboxPopupMenu", [](const ui::ExternalArgs& a) {
            LocalboxMenuBlock b;
            b.m_bSelection = a.Number(1) != 0 ? 1 : 0;
            b.m_n64ContactID = a.Id(2);
            PostToMain(platform::WM_LOCALBOXMENU, platform::MakePayload<LocalboxMenuBlock>(b));
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnExternalImgPopup", [](const ui::ExternalArgs&) {
            PostToMain(platform::WM_EXTERNALIMGPOPUP);
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnRemoteTextCopyPopup", [](const ui::ExternalArgs&) {
            PostToMain(platform::WM_REMOTETEXTCOPYPOPUP);
            return ui::ScriptValue();
        });
    });
}

}  // namespace mainwnd
