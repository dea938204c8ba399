// The input box's editing (cut, copy, paste of text and pictures, select
// all, the quick reply) and the window's context menus (input box, received text, inline
// pictures). The clipboard keys reach it through the main window, which
// picks the last-active chat window; the menus' commands arrive here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chat/core/album_upload.h"
#include "chat/parts/chat_part.h"
#include "ui/popup_menu.h"

namespace chat {

class EditPart : public ChatPart {
public:
    using ChatPart::ChatPart;

    void Bind(ui::WindowMaps& maps) override;

    // Keys and clicks wait while a paste is under way (see
    // platform::gtk::HoldInput), at most this long.
    static constexpr int kPasteInputHoldMs = 1000;

    // The text goes in at the input box's caret, 10 ms later; the input held
    // since the paste key goes on after it.
    void SchedulePaste(const std::string& text);
    // A clipboard text of `length` characters was too long to paste: the
    // window says so, the input box stays as it is.
    void TellPasteTooLong(size_t length);
    // The clipboard's picture into the input box (not in crowd windows, and
    // not twice within a second).
    void PasteClipboardImage();
    // The selection (its first 4,800 characters) to the clipboard; Cut also
    // deletes the whole selection from the box.
    void CutLocalboxText();
    void CopyLocalboxText();
    void SelectAllLocalbox();

    // The quick reply into the input box; with none set, the options open.
    void OnQuickReplyClick();

    void ShowLocalboxMenu(bool bSelection);
    void ShowChatMenu();
    void ShowInlineImgMenu();
    // The conversation text the user selected (its first 4,800 characters)
    // to the clipboard.
    void OnCopyRemoteTextCmd();

    // Inline-picture commands on the picture under the menu.
    void OnCopyInlineImage();
    void OnSaveInlineImageAs();
    void OpenInlineImageFolder();
    // Sends a scaled copy of the picture under the menu to the user's album
    // on a worker thread; one upload per window at a time.
    void OnUploadInlineImage();
    void OnAlbumUploadEnd();

    // The items of the menu shown last (for tests).
    const std::vector<ui::MenuItem>& LastMenu() const { return m_lastMenu; }

private:
    void Track(std::vector<ui::MenuItem> items);
    std::string CurInlineImagePath();

    std::vector<ui::MenuItem> m_lastMenu;
};

// Opens a local folder with the desktop's file manager (tests replace it).
extern void (*g_pfnOpenFolder)(const std::string& folder);
// The album upload's worker: reports only by posting to job.hwnd (a result
// message, then WM_ALBUMUPLOADEND).
void ThreadInlineImgUpload(AlbumUploadJob job);

// Asks for a target folder ("" when none was chosen; tests replace it).
extern std::string (*g_pfnChooseFolder)(const std::string& title);

}  // namespace chat
