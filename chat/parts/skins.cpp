/*
 * The skin number lives in the session and is shared by the chat windows, while the custom picture
 * comes from the hooks. A command changes one of these first and then calls RefreshChatSkins,
 * which has each loaded page of kind 2 show the result. The second half sets the opacity of the
 * chat windows and the main window as one group.
 */
#include "chat/parts/skins.h"

#include <gtk/gtk.h>

#include "chat/core/chat_looks.h"
#include "chat/core/chat_menus.h"
#include "chat/palvo_chat.h"
#include "model/globals.h"
#include "platform/gtk/web_host.h"
#include "platform/window_handles.h"

namespace chat {

std::string SkinPart::CustSkinFile() const { return m_hooks.applyCustSkin ? m_hooks.applyCustSkin() : std::string(); }

void SkinPart::Bind(ui::WindowMaps& maps) {
    maps.OnClick("a_sysmenu_skin", [this] { OnSkinMenuClick(); });
    maps.OnCommand(ID_CHATSKIN_NEXT, [this] { OnSwitchSkinCmd(); });
    maps.OnCommand(ID_CHATSKIN_ADD, [this] { OnAddSkinCmd(); });
    maps.OnCommand(ID_CHATSKIN_CLEARCUSTOM, [this] { OnClearCustSkinsCmd(); });
}

void SkinPart::OnSkinMenuClick() {
    m_lastMenu = BuildChatSkinMenu();
    int x = 0, y = 0;
    ui::GetCursorPos(&x, &y);
    ui::TrackPopupMenu(m_lastMenu, x, y, m_w.GetSafeHwnd());
}

// A page still loading is skipped; a one-to-one page gets the session's skin with its start values
// anyway.
void SkinPart::ShowSkin() {
    if (!m_w.m_bDocComplete) return;
    m_w.Call("fnShowSkin", {std::to_string(model::Session().g_nOptSkin), CustSkinFile()});
}

void SkinPart::ShowNextSkin(bool bReset) {
    if (!m_w.m_bDocComplete) return;
    if (bReset) {
        // The session's number is left alone, so a later ShowSkin puts that skin back.
        m_w.Call("fnShowSkin", {"0"});
        return;
    }
    // A reference, so the step is written into the session and the other windows see it too.
    int& skin = model::Session().g_nOptSkin;
    skin = NextChatSkin(skin);
    // With 9 and no file the page takes the next custom skin itself, and
    // goes back to skin 0 when there is none.
    m_w.Call("fnShowSkin", {std::to_string(skin)});
}

void SkinPart::OnSwitchSkinCmd() {
    // Steps the session once; the refresh then shows the new number everywhere without stepping
    // again.
    ShowNextSkin(false);
    RefreshChatSkins();
}

void SkinPart::OnAddSkinCmd() {
    m_w.DisablePage(0);
    const ui::WindowWatch watch(m_w);
    const std::string chosen = m_hooks.pickSkinFile ? m_hooks.pickSkinFile() : std::string();
    // The window can go away while the picker is open. From then on neither m_w nor the hooks may
    // be touched, so even EnablePage is skipped.
    if (watch.Gone()) return;
    std::string copied;
    if (!chosen.empty() && m_hooks.addCustSkin && m_hooks.addCustSkin(chosen, &copied)) {
        if (m_w.m_bDocComplete) m_w.Call("fnSetCustSkin", {copied});
        RefreshChatSkins();
    }
    m_w.EnablePage();
}

void SkinPart::OnClearCustSkinsCmd() {
    const int deleted = m_hooks.clearCustSkins ? m_hooks.clearCustSkins() : 0;
    if (deleted > 0) ShowNextSkin(true);
    RefreshChatSkins();
}

void RefreshChatSkins() {
    // Walks a copy, so a change to ChatWindowList during the page calls cannot invalidate the
    // loop.
    for (ui::CPalvoBaseHtml* b : std::vector<ui::CPalvoBaseHtml*>(ui::ChatWindowList)) {
        auto* w = dynamic_cast<CPalvoChat*>(b);
        if (w && w->WindowKind == 2 && w->Skins()) w->Skins()->ShowSkin();
    }
}

namespace {

// A null window, or one without a GtkWindow, is passed over, so callers may hand in a failed
// lookup.
void SetLayered(ui::CPalvoBaseHtml* w, bool layered, int alpha) {
    if (GtkWindow* g = w ? w->GetGtkWindow() : nullptr)
        gtk_widget_set_opacity(GTK_WIDGET(g), LayeredOpacity(layered, alpha, platform::gtk::IsCompositing()));
}

void ForChatWindowsAndMain(platform::HWND except, bool layered) {
    for (ui::CPalvoBaseHtml* w : std::vector<ui::CPalvoBaseHtml*>(ui::ChatWindowList))
        if (w->GetSafeHwnd() != except) SetLayered(w, layered, ChatLayeredAlpha(ui::g_nDefaultOpacity));
    // The main window has its own alpha and is changed whatever `except` names.
    SetLayered(ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd), layered, kMainLayeredAlpha);
}

}  // namespace

void SetChatWindowsLayered(platform::HWND except) { ForChatWindowsAndMain(except, true); }

void ClearChatWindowsLayered(platform::HWND except) { ForChatWindowsAndMain(except, false); }

}  // namespace chat
