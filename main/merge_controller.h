#pragma once
// The merged conversations panel as the main window routes it: a click on a
// panel item (the page reaches only the main window), splitting the panel
// into windows, a conversation coming back into the panel after a call, and
// a merged window reopened with the conversations a call left. Each request
// goes to the merged window (FindOtherChatWindow) and is dropped when there
// is none. UI thread only.

#include <cstdint>
#include <string>

#include "main/main_controller.h"
#include "main/main_faces.h"

namespace mainwnd {

class MergeController : public MainController {
public:
    MergeController(CPalvoDlg& dlg, ChatOpener& chats) : MainController(dlg), m_chats(chats) {}

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

private:
    ChatOpener& m_chats;
};

// The page's "fnMergeItemClick" (once per process): posted to the main
// window, or run after the page's call where there is none.
void RegisterMergeMethods();

// WM_MERGEITEMCLICK: the merged window shows that conversation.
void OnMergeItemClick(int64_t contactId);
// WM_OPENCHATFROMMERGE: the merged window becomes a normal window of
// `currentId`; every other id of the panel (JSON) opens a window of its own
// through `chats`, cascaded from it by its place in the panel.
void OnOpenChatFromMerge(ChatOpener& chats, int64_t currentId, const std::string& idsJson);
// WM_MERGEPANELADD: the conversation goes first into the merged window's
// panel (its own window closes when it agrees to); without a merged window
// its own window merges the open chats.
void OnMergePanelAdd(int64_t contactId);
// WM_OPENCHATFROMJSON: a merged window opens through `chats` with these
// conversations at (left, top).
void OnOpenChatFromJson(ChatOpener& chats, const std::string& json, int left, int top);

}  // namespace mainwnd
