/*
 * Moves text and pictures between the input box, the conversation, the clipboard, the disk and the
 * album. Menu commands arrive through the handlers set in Bind, ask the page for the selection or
 * the picture under the menu, and pass the answer to clipboard or file helpers. A text paste goes
 * by way of the main window to SchedulePaste and then through a short timer. An album upload runs
 * on a worker thread with a job of copied values and answers only by posted messages. The paste
 * state and the upload flag live in ConversationPart.
 */
#include "chat/parts/edit.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <filesystem>

#include "chat/core/chat_menus.h"
#include "chat/palvo_chat.h"
#include "model/globals.h"
#include "platform/gtk/web_host.h"
#include "platform/thread.h"
#include "platform/window_handles.h"
#include "util/gtk/clipboard.h"
#include "util/gtk/image_util.h"
#include "util/http.h"
#include "util/log.h"
#include "util/session_globals.h"

namespace chat {

namespace fs = std::filesystem;

namespace {

// g_filename_to_uri gives null for a path that is not absolute, and then nothing opens. The URI is
// owned here and freed whether or not the launch worked; a failed launch is only logged.
void OpenFolderWithDesktop(const std::string& folder) {
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri) return;
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
        util::WriteLogF("cannot open %s: %s", uri, err ? err->message : "");
        g_clear_error(&err);
    }
    g_free(uri);
}

}  // namespace

// Callers check both pointers for null; a null folder chooser counts as a cancelled choice.
void (*g_pfnOpenFolder)(const std::string& folder) = OpenFolderWithDesktop;
std::string (*g_pfnChooseFolder)(const std::string& title) = util::BrowseForFolder;

void EditPart::Bind(ui::WindowMaps& maps) {
    // The upload results differ only in their text. Each handler holds its own string, so it does
    // not depend on this array, which is gone once Bind returns.
    const std::pair<uint32_t, const char*> lines[] = {{platform::WM_ALBUMFULL, "相册已满"},
                                                      {platform::WM_ALBUMUPLOADED, "图片已上传至相册"},
                                                      {platform::WM_ALBUMUPLOADFAILED, "图片未能上传"}};
    for (const auto& [msg, text] : lines)
        maps.OnMessage(msg, [this, text = std::string(text)](platform::Message&) -> int64_t {
            m_w.Conversation().AppendSysMsg(text, SMT_INFO, SMAT_NONE, "");
            return 0;
        });
    // The worker posts this after the result message; it is this one that lets the next upload
    // start.
    maps.OnMessage(platform::WM_ALBUMUPLOADEND, [this](platform::Message&) -> int64_t {
        OnAlbumUploadEnd();
        return 0;
    });
    // Every kind of window has the button.
    maps.OnClick("a_quickreply", [this] { OnQuickReplyClick(); });
    maps.OnCommand(ID_LOCALBOX_CUT, [this] { CutLocalboxText(); });
    maps.OnCommand(ID_LOCALBOX_COPY, [this] { CopyLocalboxText(); });
    // A menu paste takes the road of Ctrl+V, and what is typed right after
    // it goes in after the pasted text.
    maps.OnCommand(ID_LOCALBOX_PASTE, [] {
        // The hold begins before the post, so keys typed while the message is on its way already
        // wait.
        platform::gtk::HoldInput(kPasteInputHoldMs);
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_CHATPASTE);
    });
    maps.OnCommand(ID_LOCALBOX_SELECTALL, [this] { SelectAllLocalbox(); });
    maps.OnCommand(ID_TEXT_COPY, [this] { OnCopyRemoteTextCmd(); });
    maps.OnCommand(ID_IMG_VIEW, [this] { m_w.Conversation().OnViewImagesFullScreen(); });
    maps.OnCommand(ID_IMG_COPY, [this] { OnCopyInlineImage(); });
    maps.OnCommand(ID_IMG_SAVEAS, [this] { OnSaveInlineImageAs(); });
    maps.OnCommand(ID_IMG_OPENFOLDER, [this] { OpenInlineImageFolder(); });
    maps.OnCommand(ID_IMG_UPLOAD, [this] { OnUploadInlineImage(); });
}

void EditPart::OnQuickReplyClick() {
    const std::string text = model::Session().g_Options.palvo_opt_quickreplymsg;
    if (text.empty()) {
        platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_SHOWOPTIONS);
        return;
    }
    // With the page not yet loaded the reply is dropped, not kept for later.
    if (m_w.m_bDocComplete) m_w.Call("fnInsertQuickReplyToLocalBox", {text});
}

// The items are stored before the menu opens, so LastMenu is already right while it is up.
void EditPart::Track(std::vector<ui::MenuItem> items) {
    m_lastMenu = items;
    int x = 0, y = 0;
    ui::GetCursorPos(&x, &y);
    ui::TrackPopupMenu(items, x, y, m_w.GetSafeHwnd());
}

// Leaves the text in ConversationPart until the timer fires. A second call within the 10 ms
// replaces the text and starts the wait again.
void EditPart::SchedulePaste(const std::string& text) {
    if (!m_w.m_bDocComplete) {
        // No timer will run on this path, so the held input is released here; otherwise keys would
        // wait until the hold runs out.
        platform::gtk::ReleaseInput();
        return;
    }
    m_w.Conversation().m_strPasteText = text;
    m_w.StopTimer(TIMER_DELAYEDPASTE);
    m_w.StartTimer(TIMER_DELAYEDPASTE, 10);
}

void EditPart::TellPasteTooLong(size_t length) {
    if (!m_w.m_bDocComplete) return;
    m_w.Conversation().AppendSysMsg(PasteTooLongText(length, util::kClipboardTextMax - 1), SMT_ALERT, SMAT_NONE, "");
}

void EditPart::PasteClipboardImage() {
    ConversationPart& c = m_w.Conversation();
    if (c.m_bPasteGuard || m_w.m_nChatMode == CHAT_CROWD) return;
    // Raised before the clipboard is read, so an attempt that yields no picture blocks the next
    // one for the same 1000 ms.
    c.m_bPasteGuard = 1;
    m_w.StartTimer(TIMER_PASTEGUARD, 1000);
    const std::string path = util::SaveClipboardImageAsJpeg();
    if (path.empty()) return;
    int w = 0, h = 0;
    // Both sizes must be above 0. On success the file stays on disk, since InsertLocalboxImage is
    // given its path.
    if (gdk_pixbuf_get_file_info(path.c_str(), &w, &h) && w > 0 && h > 0) {
        c.InsertLocalboxImage(path, w, h);
        return;
    }
    // A picture that cannot be measured is not inserted: nothing is left of it.
    ::unlink(path.c_str());
}

void EditPart::CopyLocalboxText() {
    if (!m_w.m_bDocComplete) return;
    util::CopyTextToClipboard(ClipboardCopyText(m_w.Call("fnLocalboxGetSelectedText").AsText()));
}

// The copy has to come first: after the deletion the page has no selection left to read.
void EditPart::CutLocalboxText() {
    if (!m_w.m_bDocComplete) return;
    CopyLocalboxText();
    // The page deletes the whole selection itself, once.
    m_w.Call("fnLocalboxDeleteSelection");
}

void EditPart::SelectAllLocalbox() {
    if (m_w.m_bDocComplete) m_w.Call("fnLocalboxSelectAll");
}

void EditPart::ShowLocalboxMenu(bool bSelection) {
    const bool content = util::ClipboardHasText() || util::ClipboardHasImage();
    Track(BuildLocalboxMenu(bSelection, content));
}

void EditPart::ShowChatMenu() { Track(BuildTextCopyMenu()); }

void EditPart::ShowInlineImgMenu() { Track(BuildInlineImgMenu(m_w.Conversation().m_bAlbumUploadIdle != 0)); }

void EditPart::OnCopyRemoteTextCmd() {
    if (!m_w.m_bDocComplete) return;
    util::CopyTextToClipboard(ClipboardCopyText(m_w.Call("fnGetRemoteCopyedText").AsText()));
}

// Gives an empty string before the page has loaded. The commands that work on the disk check the
// path further themselves.
std::string EditPart::CurInlineImagePath() {
    if (!m_w.m_bDocComplete) return {};
    return m_w.Call("fnGetCurInlineImgSrc").AsText();
}

void EditPart::OnCopyInlineImage() {
    const std::string path = CurInlineImagePath();
    if (!path.empty()) util::CopyImageFileToClipboard(path);
}

void EditPart::OnSaveInlineImageAs() {
    if (!m_w.m_bDocComplete) return;
    m_w.DisablePage(0);
    // Read before the dialog opens, so the picture saved is the one that was under the menu when
    // the command came.
    const std::string src = CurInlineImagePath();
    const ui::WindowWatch watch(m_w);
    const std::string folder = g_pfnChooseFolder ? g_pfnChooseFolder(" 请选择目标文件夹.") : std::string();
    // The window may be closed while the dialog is up. Then m_w must not be touched, so even
    // EnablePage is skipped.
    if (watch.Gone()) return;
    std::error_code ec;
    // A cancelled dialog gives an empty folder and falls through to EnablePage, so the page does
    // not stay disabled.
    if (!folder.empty() && !src.empty() && fs::is_regular_file(src, ec) && fs::is_directory(folder, ec)) {
        // Keeps the file's own name: /tmp/a.jpg saved to /home/pics becomes /home/pics/a.jpg, and
        // a file already there under that name is replaced.
        const fs::path target = fs::path(folder) / fs::path(src).filename();
        if (!fs::copy_file(src, target, fs::copy_options::overwrite_existing, ec))
            util::WriteLogF("picture not saved to %s: %s", target.c_str(), ec.message().c_str());
    }
    m_w.EnablePage();
}

void EditPart::OpenInlineImageFolder() {
    const std::string path = CurInlineImagePath();
    // Goes on only with an absolute path; /pics/b/c.jpg opens /pics/b.
    if (path.empty() || path[0] != '/') return;
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    if (g_pfnOpenFolder) g_pfnOpenFolder(folder.string());
}

void EditPart::OnUploadInlineImage() {
    ConversationPart& c = m_w.Conversation();
    // The menu greys the item while an upload runs; a command that comes
    // another way keeps the same rule.
    if (!m_w.m_bDocComplete || !c.m_bAlbumUploadIdle) return;
    const std::string path = CurInlineImagePath();
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return;
    (void)fs::file_size(path, ec);
    // A size that cannot be read ends the command quietly, while the picture checks below tell the
    // user.
    if (ec) return;
    int w = 0, h = 0;
    if (!util::GetImageInfo(path, w, h)) {
        c.AppendSysMsg("图片未能上传", SMT_INFO, SMAT_NONE, "");
        return;
    }
    if (!AlbumUploadAllowed(w, h)) {
        c.AppendSysMsg("图片宽度或高度不能小于100像素", SMT_INFO, SMAT_NONE, "");
        return;
    }
    // The main window refreshes the web-service key just before.
    platform::SendMessage(platform::Windows().g_hMainWnd, platform::WM_GETSESSIONKEY);
    AlbumUploadJob job;
    job.userId = util::Process().g_strUserID;
    job.path = path;
    job.hwnd = m_w.GetSafeHwnd();
    {
        // Key and host are copied together under one lock, after the main window's refresh, so the
        // worker need not read the session. The lock is let go before the thread starts.
        std::lock_guard lock(model::g_csGlobal);
        job.key = model::Session().g_strWebSessionKey;
        job.host = model::Session().g_strFsDomain;
    }
    // Stays 0 until OnAlbumUploadEnd, so a second command in between is turned away at the top of
    // this method.
    c.m_bAlbumUploadIdle = 0;
    m_w.Call("fnPromptInlineImgUploading");
    // The job moves into the thread with its own strings, so the worker holds no pointer to this
    // part.
    platform::StartThread("album upload", [job = std::move(job)]() mutable { ThreadInlineImgUpload(std::move(job)); });
}

// The flag is reset even when the page is not loaded; otherwise this window could start no further
// upload.
void EditPart::OnAlbumUploadEnd() {
    if (m_w.m_bDocComplete) m_w.Call("fnRemovePromptInlineImgUploading");
    m_w.Conversation().m_bAlbumUploadIdle = 1;
}

// Begins with failure and changes the result only after an upload was tried, so an unreadable
// picture, an empty copy or a missing host ends as WM_ALBUMUPLOADFAILED.
void ThreadInlineImgUpload(AlbumUploadJob job) {
    uint32_t result = platform::WM_ALBUMUPLOADFAILED;
    int w = 0, h = 0;
    std::string copy;
    if (util::GetImageInfo(job.path, w, h)) {
        const AlbumShrink s = AlbumUploadShrink(w, h);
        copy = util::MakeShrunkImage(job.path, s.nMax, s.bByWidth);
    }
    if (!copy.empty()) {
        std::error_code ec;
        const uint64_t size = fs::file_size(copy, ec);
        if (!ec && size > 0 && !job.host.empty()) {
            int refused = 0;
            const int accepted = util::UploadFileByPost(util::HttpConnection{"http", job.host}, &refused,
                                                        kAlbumUploadOp, job.userId, job.key, size, copy, "");
            result = AlbumUploadResultMessage(accepted == 1, refused == 1);
        }
        // Outside the upload test, so the scaled copy is removed whether or not it was sent.
        fs::remove(copy, ec);
    }
    if (result == platform::WM_ALBUMUPLOADFAILED) util::WriteLogF("album upload of %s failed", job.path.c_str());
    // The result goes first, so its line is added before the uploading prompt is removed. The end
    // message follows on failure too, or the window's upload flag would stay at 0.
    platform::PostMessage(job.hwnd, result);
    platform::PostMessage(job.hwnd, platform::WM_ALBUMUPLOADEND);
}

}  // namespace chat
