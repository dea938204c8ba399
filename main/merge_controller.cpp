/*
 * Carries out the merged panel's requests on the chat windows. Bind takes the payload out of each
 * message and passes it to a free function, which looks up the windows it needs afresh, so no
 * window pointer is kept between messages. A click in the page enters through RegisterMergeMethods
 * and ends in OnMergeItemClick, with or without a main window. New windows come from the
 * ChatOpener.
 */
#include "main/merge_controller.h"

#include <functional>
#include <memory>
#include <mutex>

#include <glib.h>

#include "chat/core/merge_panel.h"
#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/open_chat.h"
#include "ui/external_object.h"
#include "ui/param_blocks.h"
#include "platform/gtk/run_on_ui.h"

namespace mainwnd {

void OnMergeItemClick(int64_t contactId) {
    if (chat::CPalvoChat* merged = FindOtherChatWindow(0)) merged->Merge()->SwitchMergedPeer(contactId);
}

void OnOpenChatFromMerge(ChatOpener& chats, int64_t currentId, const std::string& idsJson) {
    platform::HWND anchor = platform::kNoWindow;
    // Without a merged window the anchor stays kNoWindow and the other conversations are opened
    // all the same.
    if (chat::CPalvoChat* merged = FindOtherChatWindow(0)) {
        merged->Merge()->RemoveMergePanel();
        anchor = merged->GetSafeHwnd();
    }
    const std::vector<int64_t> ids = chat::ParseMergedIds(idsJson);
    // The index counts the skipped conversation too: for 5, 7, 9 with 7 current, 5 gets place 0
    // and 9 gets place 2.
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != currentId) chats.OpenContactChat(ids[i], {1, anchor, static_cast<int>(i)});
}

void OnMergePanelAdd(int64_t contactId) {
    chat::CPalvoChat* own = FindChatWindow(contactId, chat::CHAT_SINGLE);
    if (chat::CPalvoChat* merged = FindOtherChatWindow(contactId)) {
        // The contact's own window may be the merged one, which must neither hand over to itself
        // nor be closed.
        if (own && own != merged && own->Merge()) {
            // What was typed in the call's window and its transfer go along
            // into the merged window, set aside before it shows them.
            own->Merge()->HandOverToPanel();
            // Posted, so the window is not closed in the middle of this function.
            if (own->CanClose()) platform::PostMessage(own->GetSafeHwnd(), platform::WM_CLOSEHTML);
        }
        merged->Merge()->MergePanelPrependContact(contactId);
    } else if (own && own->Merge()) {
        own->Merge()->ShowMergePanel(true);
    }
}

void OnOpenChatFromJson(ChatOpener& chats, const std::string& json, int left, int top) {
    const std::vector<int64_t> ids = chat::ParseMergedIds(json);
    if (ids.empty()) return;
    // Lives on the stack and is passed by address, so it is valid only during the call below. The
    // first id opens the window, and the whole list goes along in the item.
    const ChatOpenItem item{json, left, top};
    chats.OpenContactChat(ids.front(), {0, 0, 0, 1, &item});
}

void MergeController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_MERGEITEMCLICK, [](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>()) OnMergeItemClick(*id);
        return 0;
    });
    maps.OnMessage(platform::WM_OPENCHATFROMMERGE, [this](platform::Message& m) -> int64_t {
        if (auto b = m.Take<ui::IdText>()) OnOpenChatFromMerge(m_chats, b->m_n64ID, b->m_strText);
        return 0;
    });
    maps.OnMessage(platform::WM_MERGEPANELADD, [](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>()) OnMergePanelAdd(*id);
        return 0;
    });
    maps.OnMessage(platform::WM_OPENCHATFROMJSON, [this](platform::Message& m) -> int64_t {
        if (auto b = m.Take<chat::OpenChatJsonBlock>()) OnOpenChatFromJson(m_chats, b->m_strJson, b->m_nLeft, b->m_nTop);
        return 0;
    });
}

void MergeController::RegisterExternalMethods() { RegisterMergeMethods(); }

void RegisterMergeMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterExternalHandler("fnMergeItemClick", [](const ui::ExternalArgs& a) {
            const int64_t id = a.Id(1);
            // After the page's call: the switch asks the page back.
            if (platform::IsWindow(platform::Windows().g_hMainWnd)) {
                platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_MERGEITEMCLICK,
                                      platform::MakePayload<int64_t>(id));
            } else {
                platform::RunOnUi([id] { OnMergeItemClick(id); });
            }
            return ui::ScriptValue();
        });
    });
}

}  // namespace mainwnd
