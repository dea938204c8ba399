/*
 * Takes one conversation's file and folder offers from the choice of paths to the end of the
 * transfer. Clicks, the peer's answers and timer ticks are put to the contact's OfferMachine,
 * reached through Offers(), and the OfferStep it returns goes to Apply, which turns its actions
 * into page calls, timers, conversation lines and calls on the window's Transfers(). The machine
 * holds the state of an offer and its transfer; this part itself holds only the folders made for a
 * reception. Names, the slot and the state of the wait bar are read before the step or page call
 * that ends them.
 */
#include "chat/parts/file_transfer.h"
#include "chat/parts/file_notes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtk/gtk.h>

#include "chat/core/file_transfers.h"
#include "chat/core/transfer_notes.h"
#include "chat/core/wait_bars.h"
#include "chat/palvo_chat.h"
#include "model/globals.h"
#include "model/link_state.h"
#include "model/recent_contacts.h"
#include "model/record_lists.h"
#include "net/wire.h"
#include "platform/keep_awake.h"
#include "ui/popup_menu.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "util/text.h"
#include "util/gtk/chooser.h"

namespace chat {

namespace {

// One chooser for the whole process. While it is empty, ChoosePaths opens the GTK dialog.
PathChooser g_chooser;

// The names of the regular files in folder written at or after `since`: the
// files of a set that arrived there (the offer itself names none).
std::vector<std::string> FilesWrittenSince(const std::string& folder, int64_t since) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives the end iterator, so the list stays empty and the
    // caller keeps the name it had.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        struct stat st {};
        // File times are compared in whole seconds with one second of slack: for since = 1000 a
        // file written at 999 counts and one at 998 does not. stat follows links, so a link to a
        // regular file counts as well.
        if (::stat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime < since - 1) continue;
        names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified; sorting gives the same files the same transfer name each
    // time.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

const char* ChooserTitle(ChooseWhat what) {
    switch (what) {
    case ChooseWhat::Files: return "请选择要发送的文件";
    case ChooseWhat::Folder: return " 请选择要发送的文件夹.";
    case ChooseWhat::SaveFolder: return "请选择保存文件的文件夹";
    case ChooseWhat::Image: return "请选择要发送的图片";
    }
    // Reached only by a value outside the enumeration; the caller still gets a valid string, not
    // null.
    return "";
}

namespace {

std::vector<std::string> RunGtkChooser(ChooseWhat what, CPalvoChat& w) {
    const bool folder = what == ChooseWhat::Folder || what == ChooseWhat::SaveFolder;
    GtkWidget* d = gtk_file_chooser_dialog_new(
        ChooserTitle(what), w.GetGtkWindow(), folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
        GTK_RESPONSE_CANCEL, "确定", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    // The result is read as file names and later passed to stat, so only places with a local path
    // may be chosen.
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (what == ChooseWhat::Files) {
        gtk_file_chooser_set_select_multiple(fc, TRUE);
        GtkFileFilter* all = gtk_file_filter_new();
        gtk_file_filter_set_name(all, "所有文件(*.*)");
        gtk_file_filter_add_pattern(all, "*");
        gtk_file_chooser_add_filter(fc, all);
    } else if (what == ChooseWhat::Image) {
        GtkFileFilter* img = gtk_file_filter_new();
        gtk_file_filter_set_name(img, "图片文件(*.bmp;*.jpg;*.jpeg;*.gif;*.png)");
        // Filter patterns tell upper from lower case, hence both spellings of each ending.
        for (const char* p : {"*.bmp", "*.jpg", "*.jpeg", "*.gif", "*.png", "*.BMP", "*.JPG", "*.JPEG", "*.GIF", "*.PNG"})
            gtk_file_filter_add_pattern(img, p);
        gtk_file_chooser_add_filter(fc, img);
    }
    std::vector<std::string> out;
    // Any other response, closing the dialog included, leaves the list empty, which the callers
    // take as cancelled.
    if (util::RunFileChooser(d) == GTK_RESPONSE_ACCEPT) {
        // The list and its strings belong to the caller: each string is copied and freed, then the
        // list itself. This has to come before the dialog is destroyed, since the chooser is part
        // of it.
        GSList* list = gtk_file_chooser_get_filenames(fc);
        for (GSList* l = list; l; l = l->next) {
            out.emplace_back(static_cast<char*>(l->data));
            g_free(l->data);
        }
        g_slist_free(list);
    }
    gtk_widget_destroy(d);
    return out;
}

bool IsRegularFileOfSize(const std::string& path, int64_t* size) {
    // Folders, devices and paths that cannot be read give false and leave *size untouched; a link
    // is judged by what it points to.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    return true;
}

std::string BaseName(const std::string& path) {
    // Trailing slashes go first, so "/a/b/" gives "b" and not an empty name. A lone "/" is kept by
    // the loop's length check and gives "".
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// Setting an empty function brings the GTK dialog back.
void SetPathChooser(PathChooser chooser) { g_chooser = std::move(chooser); }

std::vector<std::string> ChoosePaths(ChooseWhat what, CPalvoChat& w) {
    return g_chooser ? g_chooser(what, w) : RunGtkChooser(what, w);
}

void FileTransferPart::Bind(ui::WindowMaps& maps) {
    maps.OnCommand(ID_SENDFILES, [this] { OnSendFiles(); });
    maps.OnCommand(ID_SENDFOLDER, [this] { OnSendFolder(); });
    maps.OnClick("send_files", [this] { OnSendFilesClick(); });
    maps.OnClick("fr_accept", [this] { AcceptFileOffer(""); });
    // Posted to the window, whose WM_FILERECVSAVEAS handler below runs OnSaveAsFolder, so the
    // chooser is not opened from inside the page's click handler.
    maps.OnClick("fr_saveas", [this] { platform::PostMessage(m_w.GetSafeHwnd(), platform::WM_FILERECVSAVEAS); });
    // A click reaches the window after the page sent it: when the peer's
    // answer came in between and took the bar, the click ends nothing (a
    // stray cancel would end the peer's next request).
    maps.OnClick("fr_cancel", [this] {
        if (!IsFTWaitBarRecv()) return;
        // An offer whose time ran out while nobody looked says so, as the
        // offering side's does; one refused by hand needs no line.
        if (m_w.HowWaitBarEnded() == RequestEnd::TimedOut) AppendTransferNote(m_w, kLineRequestTimedOut, SMT_INFO);
        RefuseRequest();
    });
    // A call still in the Requesting state has first claim on the button; only without one does
    // the click withdraw a file offer, and then only while its send bar is up.
    maps.OnClick("cancel_btn", [this] {
        // The send bar serves call requests too.
        if (CallPart* c = m_w.CallState(); c && c->Machine().State() == CallState::Requesting) c->WithdrawRequest();
        else if (IsFTWaitBarSend()) WithdrawRequest(m_w.HowWaitBarEnded());
    });
    maps.OnClick("ft_cancel", [this] { CancelFileTransfer(CancelBy::Me); });
    maps.OnMessage(platform::WM_FILERECVSAVEAS, [this](platform::Message&) -> int64_t {
        OnSaveAsFolder();
        return 0;
    });
    maps.OnTimer(TIMER_RECVWATCHDOG, [this] { OnRecvWatchdog(); });
    maps.OnTimer(TIMER_MERGEDWRITE, [this] { OnMergedWriteTick(); });
}

void FileTransferPart::OnClose() {
    // A window closing into the merged one only hands its conversation on, so the transfer and the
    // offer must survive. The merged window also calls this when it closes a single conversation
    // and stays open itself.
    if (!m_w.Merge() || !m_w.Merge()->m_bClosingIntoMerge) {
        CancelFileTransfer(CancelBy::Me);
        if (IsFTWaitBarSend() || IsFTWaitBarRecv()) WithdrawRequest();
    }
}

// Looked up by the current peer on each call and not kept in a member: a merged window changes its
// peer when it switches conversations, and a stored reference would go on steering the previous
// contact's transfer.
OfferMachine& FileTransferPart::Offers() const { return m_w.CallWiringShared()->offers->For(Peer()); }

std::optional<uint16_t> FileTransferPart::Slot() const { return Offers().Slot(); }

std::string FileTransferPart::TransferName() const { return Offers().Name(); }

void FileTransferPart::SetTransferName(const std::string& name) { Offers().SetName(name); }

int64_t FileTransferPart::Peer() const { return m_w.PeerID(); }

// The page's script functions can be called only once the document is complete, so methods that
// may run earlier ask this first.
bool FileTransferPart::PageLoaded() const { return m_w.m_bDocComplete != 0; }

// Only the low 16 bits of the page's answer count as its truth value: 1 and -1 are both true,
// 0x10000 is false.
bool FileTransferPart::IsFTWaitBarSend() { return PageLoaded() && (m_w.Call("fnIsFTWaitBarSend").AsInt() & 0xFFFF); }
bool FileTransferPart::IsFTWaitBarRecv() { return PageLoaded() && (m_w.Call("fnIsFTWaitBarRecv").AsInt() & 0xFFFF); }

void FileTransferPart::ShowWaitBarSend(const std::string& text, int kind, int seconds) {
    // The page takes the seconds first and the kind last, the reverse of this method's parameters.
    if (PageLoaded()) m_w.Call("fnShowWaitBarSend", {std::to_string(seconds), text, std::to_string(kind)});
}

// ---- Offering ----

void FileTransferPart::OnSendFilesClick() {
    // A running transfer or call excludes a new offer, so the page shows its notice and no menu
    // opens.
    if (m_w.IsFileTranMode() || m_w.IsCallBusy()) {
        m_w.Call("fnPromptKeyTaskInProgressing");
        return;
    }
    int x = 0, y = 0, cx = 0, cy = 0;
    m_w.GetWindowRect(&x, &y, &cx, &cy);
    // The menu opens at a fixed distance from the window's corner: a window at (100, 50) gets it
    // at (253, 137).
    ui::TrackPopupMenu({{ID_SENDFILES, "发送文件(&T)..."}, {ID_SENDFOLDER, "发送文件夹(&F)..."}}, x + 153, y + 87,
                       m_w.GetSafeHwnd());
}

void FileTransferPart::OnSendFiles() {
    // The page stays disabled while the dialog is open, so that nothing else can be started from
    // it meanwhile. Each way out that still has a window must enable it again.
    m_w.DisablePage(0);
    const ui::WindowWatch watch(m_w);
    const std::vector<std::string> paths = ChoosePaths(ChooseWhat::Files, m_w);
    // The dialog runs its own event loop, in which the window can be destroyed. After that neither
    // m_w nor this object may be touched, so the check comes before anything else.
    if (watch.Gone()) return;
    if (paths.empty()) {
        m_w.EnablePage();
        return;
    }
    OfferFiles(paths);
    // Offering may leave the window on its way to closing; the page is then left disabled.
    if (!m_w.m_bClosing) m_w.EnablePage();
}

void FileTransferPart::OfferFiles(const std::vector<std::string>& paths) {
    // The limit applies to the chosen paths before unusable ones are dropped, and refuses the
    // whole set instead of cutting it. Exactly kMaxOfferedFiles still passes.
    if (paths.size() > kMaxOfferedFiles) {
        m_w.Conversation().AppendSysMsg(TooManyFilesLine(), SMT_ALERT, SMAT_NONE, "");
        return;
    }
    std::vector<OfferedFile> files;
    int64_t total = 0;
    for (const std::string& p : paths) {
        OfferedFile f;
        // Sizes are 64-bit: files of 4 GiB and more are offered as they are.
        if (!IsRegularFileOfSize(p, &f.size)) continue;
        f.path = p;
        f.relName = BaseName(p);
        total += f.size;
        files.push_back(std::move(f));
    }
    // Paths that are not regular files were skipped above; when none is left the method ends
    // without a line or a bar.
    if (files.empty()) return;
    std::vector<std::string> names;
    for (const OfferedFile& f : files) names.push_back(f.relName);
    // Set before the offer is sent, because the note for a failed send reads the name from the
    // machine.
    Offers().SetName(TransferNameOfFiles(names));
    FileOfferRecord r;
    r.kind = FileOfferRecord::kFiles;
    // Count and size cover only the files kept: two files of 3 and 5 bytes plus a folder among the
    // paths give 2 files and 8 bytes.
    r.fileCount = static_cast<uint32_t>(files.size());
    r.totalBytes = static_cast<uint64_t>(total);
    // The bar waits for an answer only to an offer that really went out.
    if (m_w.Transfers().OfferFiles(Peer(), r.Write(), files, total) < 0) return OfferNotSent();
    Apply(Offers().OwnOffer(Offers().Name(), model::Now()));
}

// The machine's OwnOffer step has not been applied at this point, so no bar has to be taken away
// and the note is all that is needed.
void FileTransferPart::OfferNotSent() { AppendTransferNote(m_w, CancelLine(CancelBy::Me, 0), SMT_INFO); }

void AppendTransferNote(CPalvoChat& w, const std::string& outcome, int type) {
    AppendTransferNote(w, outcome, type, SMAT_NOTE, "");
}

void AppendTransferNote(CPalvoChat& w, const std::string& outcome, int type, int action, const std::string& param) {
    // Without a file part the outcome is written with an empty name.
    w.Conversation().AppendSysMsg(TransferNote(outcome, w.Files() ? w.Files()->TransferName() : ""), type, action,
                                  param);
}

void FileTransferPart::OnSendFolder() {
    m_w.DisablePage(0);
    const ui::WindowWatch watch(m_w);
    const std::vector<std::string> chosen = ChoosePaths(ChooseWhat::Folder, m_w);
    if (watch.Gone()) return;
    // Enabled before the result is looked at, so that a cancelled dialog also leaves a usable
    // page.
    m_w.EnablePage();
    if (chosen.empty() || chosen.front().empty()) return;
    OfferFolder(chosen.front());
}

void FileTransferPart::OfferFolder(const std::string& folder) {
    // For "/home/a/docs/" the slash is dropped, the last separator is at index 7 and rootName
    // becomes "docs". "/" stays as it is and is turned away by the check below.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    // A path without a separator after its first character names no folder to send.
    if (slash == std::string::npos || slash + 1 >= path.size()) return;
    FileOfferRecord r;
    r.kind = FileOfferRecord::kFolder;
    r.rootName = path.substr(slash + 1);
    std::vector<uint8_t> record = r.Write();
    // A name too long for its field is refused rather than cut.
    if (record.empty()) return;
    Offers().SetName(TransferNameOfFolder(r.rootName));
    // The record holds just the last part of the path as the folder's name; the port gets the full
    // path separately, to read the files from. A negative result means that the offer did not go
    // out.
    if (m_w.Transfers().OfferFolder(Peer(), record, path) < 0) return OfferNotSent();
    Apply(Offers().OwnOffer(Offers().Name(), model::Now()));
}

// ---- Receiving an offer ----

KeptRequest KeptRequestOf(int64_t contactId) {
    const model::ContactRecord c = model::GetContactCopy(contactId);
    const model::MessageRecord& m = c.m_LastMessage;
    KeptRequest k;
    // A copy carrying another ID is not this contact's record, so the default KeptRequest is
    // returned, with no time or name taken from it.
    if (c.m_n64ContactID != contactId) return k;
    k.time = m.m_n64Time;
    if (m.m_byType == net::TYPE_AUDIOCHATREQUEST) k.kind = PendingKind::AudioCall;
    else if (m.m_byType == net::TYPE_VIDEOCHATREQUEST) k.kind = PendingKind::VideoCall;
    else if (m.m_byType == kTypeFileOffer) k.kind = PendingKind::FileOffer;
    // The payload is read whatever the message type, but used only for a file offer. If it does
    // not parse, the request keeps its kind and time and has no name.
    const auto offer = FileOfferRecord::Read(m.m_abyPayload.data(), m.m_abyPayload.size());
    if (k.kind == PendingKind::FileOffer && offer) {
        k.namesFollow = offer->kind != FileOfferRecord::kFolder;
        k.name = k.namesFollow ? TransferNameOfOffer(offer->fileCount, offer->totalBytes)
                               : TransferNameOfFolder(offer->rootName);
    }
    return k;
}

// The contact's last message serves as the store: its type and age decide whether a request is
// still open and how many seconds its bar gets.
bool FileTransferPart::ShowPendingRequest(int64_t contactId) {
    const model::ContactRecord c = model::GetContactCopy(contactId);
    const model::MessageRecord& m = c.m_LastMessage;
    if (c.m_n64ContactID != contactId) return false;
    const PendingRequest r = DecidePendingRequest(m.m_byType, m.m_n64Time, model::Now());
    // A kept call request is the call's to show.
    if (r.kind != PendingKind::FileOffer) return false;
    ShowKeptOffer(r.seconds);
    return true;
}

void FileTransferPart::ShowKeptOffer(int seconds) {
    // The offer is read again from the contact's last message, because the ShowRecvBar effect
    // brings only the seconds.
    const model::ContactRecord c = model::GetContactCopy(Peer());
    const model::MessageRecord& m = c.m_LastMessage;
    const auto offer = FileOfferRecord::Read(m.m_abyPayload.data(), m.m_abyPayload.size());
    // The slot is stored unsigned and passed on signed, so 0xFFFF arrives as -1.
    if (offer) ShowFileOffer(seconds, m.m_nMsgID, static_cast<int16_t>(m.m_wPeerSlot), *offer);
}

bool FileTransferPart::ShowFileOffer(int seconds, uint32_t msgId, int16_t senderSlot, const FileOfferRecord& offer) {
    // With a transfer or call under way the machine is not told of the offer either; false lets
    // the caller know that nothing was shown.
    if (m_w.IsFileTranMode() || m_w.IsCallBusy()) return false;
    seconds = ClampWaitSeconds(seconds);
    // Only a folder is named in the offer; a set of files goes by its count
    // and size, as its bar shows it, until its files are here.
    if (offer.kind == FileOfferRecord::kFolder) Offers().PeerOffer(TransferNameOfFolder(offer.rootName));
    else Offers().PeerOffer(TransferNameOfOffer(offer.fileCount, offer.totalBytes), true);
    // The machine has the offer even when no page can show it yet. The message ID, the sender's
    // slot, the size and the folder name go to the page, and AcceptFileOffer reads them back from
    // there.
    if (PageLoaded())
        m_w.Call("fnShowWaitBarFileRecv", {WaitBarSecondsText(seconds), "文件发送请求，是否接受？", std::to_string(msgId),
                                           std::to_string(senderSlot), std::to_string(offer.fileCount),
                                           std::to_string(offer.totalBytes), offer.rootName});
    return true;
}

// Turns the offer in the receive bar into a reception: choose and make the target folder, register
// the task, tell the sender, then take the bar away. An empty folder means the user's "received"
// folder.
void FileTransferPart::AcceptFileOffer(const std::string& folder) {
    // The offer may be gone by now (refused, or its bar ran out while the
    // folder was chosen): an answer to no offer accepts nothing.
    if (!PageLoaded() || !IsFTWaitBarRecv()) return;
    const int64_t peer = Peer();
    model::TouchRecentContact(peer);
    // Read while the bar is still up, since the page is asked for the values of the offer it
    // shows.
    const FileRecvParas p = ParseFileRecvParas(m_w.Call("fnGetFileRecvParas").AsText());
    const std::string received = util::GetUserSubFolder("received", util::Process().g_strUserID);
    const std::string path = ReceivePath(folder, received, util::FormatFileTimestamp(), p.rootFolder);
    std::error_code ec;
    // What is made here, deepest first: taken away again if nothing arrives.
    std::vector<std::string> made;
    if (!path.empty()) {
        // Climbs from the target to the first folder that exists. With "/u/received" present,
        // "/u/received/a/b" yields ".../a/b" and then ".../a". This must run before
        // create_directories, after which nothing would be missing.
        std::filesystem::path at(path);
        // A path ending in a slash has an empty last part; one step up gives the same folder
        // without the slash and keeps it from being listed twice.
        if (!at.has_filename()) at = at.parent_path();
        for (; at.has_relative_path() && !std::filesystem::exists(at, ec); at = at.parent_path()) made.push_back(at.string());
    }
    // create_directories returns false for a folder that already exists, so the comma expression
    // ignores its result and lets the error code decide.
    if (path.empty() || (std::filesystem::create_directories(path, ec), ec)) {
        // The offering side hears of it at once instead of waiting out its bar.
        m_w.Conversation().AppendSysMsg(kLineReceiveFailed, SMT_ALERT, SMAT_NONE, "");
        RefuseRequest();
        return;
    }
    // This also clears the contact's kept message, so an accepted offer does not come up again as
    // pending.
    CreateProgressIndicator();
    const int slot = m_w.Transfers().RegisterReceived(peer, p.msgId, path, p.totalBytes, !p.rootFolder.empty());
    // A slot outside 0 to 255 is noted as 0 just so that the next line, comparing m_made.slot with
    // itself, matches and removes the new folders at once.
    m_made = {static_cast<uint16_t>(slot >= 0 && slot <= 255 ? slot : 0), std::move(made)};
    if (slot < 0 || slot > 255) RemoveMadeFolders(m_made.slot);
    if (slot >= 0 && slot <= 255) {
        const OfferStep step = Offers().Accept(static_cast<uint16_t>(slot), model::Now());
        FileAcceptRecord a;
        // The sender's own slot and the message ID go back to it, so that it can tell which offer
        // is accepted; this side's slot is not in the record.
        a.peerSlot = static_cast<uint16_t>(p.peerSlot);
        a.msgId = p.msgId;
        m_w.Transfers().SendRecord(peer, kTypeFileAccept, a.Write());
        // Applied after the accept record has been handed over, so the step's effects follow the
        // answer to the peer.
        Apply(step);
    }
    m_w.Call("fnRemoveWaitBar");
}

void FileTransferPart::OnSaveAsFolder() {
    m_w.DisablePage(0);
    const ui::WindowWatch watch(m_w);
    const std::vector<std::string> chosen = ChoosePaths(ChooseWhat::SaveFolder, m_w);
    if (watch.Gone()) return;
    m_w.EnablePage();
    // A cancelled chooser accepts nothing and leaves the offer waiting in its bar.
    if (chosen.empty() || chosen.front().empty()) return;
    AcceptFileOffer(chosen.front());
}

void FileTransferPart::RefuseRequest() { Apply(Offers().Refuse()); }

void FileTransferPart::WithdrawRequest(RequestEnd how) {
    if (!PageLoaded()) return;
    Apply(Offers().Withdraw(how));
}

bool FileTransferPart::OnPeerCancelledRequest() {
    // While a call is being requested or is ringing, the cancel belongs to it and the file bars
    // are not looked at.
    if (CallPart* c = m_w.CallState(); c && (c->Machine().State() == CallState::Requesting ||
                                            c->Machine().State() == CallState::Ringing))
        return c->OnPeerCancelledRequest();
    // Stays None when the page has no bar, and the method then returns false. Receive bars are
    // asked for before send bars, and the first hit decides the line.
    ShownWaitBar bar = ShownWaitBar::None;
    if (PageLoaded()) {
        if (IsFTWaitBarRecv()) bar = ShownWaitBar::FileRecv;
        else if ((m_w.Call("fnIsAVWaitBarRecv").AsInt() & 0xFFFF) != 0) bar = ShownWaitBar::AVRecv;
        else if (IsFTWaitBarSend() || (m_w.Call("fnIsAVWaitBarSend").AsInt() & 0xFFFF) != 0) bar = ShownWaitBar::Send;
        const std::string line = PeerCancelledLine(bar);
        // ShownWaitBar::Send covers files and calls alike, so the page is asked once more which it
        // is. This must come before fnRemoveWaitBar, after which the answer would be lost.
        const bool fileOffer = bar == ShownWaitBar::FileRecv || (bar == ShownWaitBar::Send && IsFTWaitBarSend());
        if (fileOffer) AppendTransferNote(m_w, line, SMT_INFO);
        else if (!line.empty()) m_w.Conversation().AppendSysMsg(line, SMT_INFO, SMAT_NONE, "");
        m_w.Call("fnRemoveWaitBar");
    }
    m_w.EnablePage();
    return bar != ShownWaitBar::None;
}

bool FileTransferPart::OnFileOfferAnswered(int16_t slot) {
    // Without a send bar there is no open offer to answer. CancelFileTransfer then ends a transfer
    // if one is running and otherwise does nothing.
    if (!PageLoaded() || !IsFTWaitBarSend()) {
        CancelFileTransfer(CancelBy::Me);
        return false;
    }
    if (slot < 0 || slot > 255) return false;
    const uint16_t s = static_cast<uint16_t>(slot);
    // The slot number comes from the peer, so the port is asked whether that slot really holds
    // this side's offer to this contact, and the machine gets the answer along with the slot.
    const OfferStep step = Offers().PeerAccept(s, m_w.Transfers().IsMyOfferTo(s, Peer()), model::Now());
    Apply(step);
    return step.result;
}

// ---- The transfer ----

void FileTransferPart::CreateProgressIndicator() {
    // The kept request is cleared once its transfer begins; otherwise ShowPendingRequest could
    // offer it again when a window opens.
    model::ResetContactLastMessage(Peer());
    if (PageLoaded()) m_w.Call("fnCreateFileTransferProgressIndicator");
}

bool FileTransferPart::UpdateFileTransProgress(int percent) {
    // False means that there is no page or no running transfer to show progress for.
    if (!PageLoaded() || !Slot()) return false;
    // Nobody touches the keyboard while a long transfer runs: the screen
    // saver must not start, nor the idle status.
    platform::SendZeroMouseMove();
    // A value above 100 is not drawn but still counts as a sign of life: the call above has run
    // and the result is true.
    if (percent > 100) return true;
    m_w.Call("fnUpdateFileTransProgress", {std::to_string(percent)});
    return true;
}

void FileTransferPart::OnFileReceived(const std::string& path) {
    // A receive that already ended (a failure told first) is not reported twice.
    if (!Slot()) return;
    // The reception succeeded, so its folders are forgotten and no later clean-up can take them
    // away. Folders noted for another slot stay noted.
    if (m_made.slot == *Slot()) m_made = {};
    // A set offered by count and size is named after the files written since it was accepted. The
    // name has to be in place before Done; if no file is found, the earlier one stays.
    if (Offers().NamesFollow())
        if (const auto names = FilesWrittenSince(path, Offers().AcceptTime()); !names.empty())
            Offers().SetName(TransferNameOfFiles(names));
    Apply(Offers().Done(path));
}

void FileTransferPart::RemoveFileTransferProgress() {
    // Forgets the transfer in the machine as well, whereas StopTransferView alone only ends what
    // the window shows.
    Offers().Clear();
    StopTransferView();
}

void FileTransferPart::StopTransferView() {
    // The timers are stopped only while the GTK window still exists; this can be reached as the
    // window goes away.
    if (m_w.GetGtkWindow()) {
        m_w.StopTimer(TIMER_RECVWATCHDOG);
        m_w.StopTimer(TIMER_MERGEDWRITE);
    }
    if (PageLoaded()) m_w.Call("fnRemoveFileTransferProgressIndicator");
}

void FileTransferPart::NameArrivedFiles(std::optional<uint16_t> slot) {
    if (!slot || !Offers().NamesFollow() || Offers().Direction() != 1) return;
    // The names come from the task's watch data, so callers run this before the task is closed.
    // While no file has begun to arrive, the name by count and size stays.
    if (const TransferWatch t = m_w.Transfers().Watch(*slot); !t.names.empty())
        Offers().SetName(TransferNameOfFiles(t.names));
}

bool FileTransferPart::CancelFileTransfer(CancelBy by) {
    if (!m_w.IsFileTranMode()) return false;
    // The slot is copied first because the machine may give it up during Cancel, and the folder
    // clean-up at the end still needs it.
    const std::optional<uint16_t> slot = Slot();
    NameArrivedFiles(slot);
    const bool closed = slot && m_w.Transfers().CloseTask(*slot);
    // The direction is asked only for a task that was really closed; in the other cases the
    // machine is given 2.
    const OfferStep step = Offers().Cancel(by == CancelBy::Peer, closed, closed ? m_w.Transfers().SlotDirection(*slot) : 2);
    Apply(step);
    // Comes last, when the task is closed and its folders are no longer being filled.
    RemoveMadeFolders(slot);
    return step.result;
}

void FileTransferPart::OnReceiveFailed(const std::string& line, bool tellPeer) {
    const std::optional<uint16_t> slot = Slot();
    NameArrivedFiles(slot);
    // Applying the step ends the reception, so the names are taken before it and the folders
    // removed after it, using the slot copied above.
    Apply(Offers().Failure(line, tellPeer));
    RemoveMadeFolders(slot);
}

namespace {

// Every empty folder below `root`, its own folders first; links are not followed.
void RemoveEmptyFoldersUnder(const std::filesystem::path& root) {
    std::error_code ec;
    // The folders are collected before any is removed, so the directory does not change under its
    // own iterator. A root that cannot be read leaves the list empty.
    std::vector<std::filesystem::path> below;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) below.push_back(it->path());
    for (const std::filesystem::path& p : below) {
        // Goes down before removing: with a/b both empty, b has to go first or a would not be
        // empty.
        RemoveEmptyFoldersUnder(p);
        ::rmdir(p.c_str());
    }
}

}  // namespace

void FileTransferPart::RemoveMadeFolders(std::optional<uint16_t> slot) {
    // Folders are removed only for the slot they were made for, so the end of another transfer
    // leaves them alone.
    if (!slot || m_made.paths.empty() || m_made.slot != *slot) return;
    // The folders a folder's reception made under them go first, deepest
    // first (a cancel mid-way leaves them empty); rmdir takes only an empty
    // folder: whatever did arrive stays.
    RemoveEmptyFoldersUnder(m_made.paths.front());
    // Deepest first, so that removing ".../a/b" can leave ".../a" empty for its own turn.
    for (const std::string& p : m_made.paths) ::rmdir(p.c_str());
    // Forgotten after one attempt, so a second call for the same slot does nothing.
    m_made = {};
}

void FileTransferPart::PromptMergedFilesWriting(int left, const std::string& path) {
    // The machine is given the folder here, and OnMergedWriteTick asks it for WritingFolder() when
    // the writing is done.
    Apply(Offers().Writing(path, left));
}

void FileTransferPart::OnRecvWatchdog() {
    // Stopped at once and started again only on the last line, so each early return ends the
    // watch.
    m_w.StopTimer(TIMER_RECVWATCHDOG);
    // A long reception is being watched: no screen saver or blanking meanwhile.
    platform::SendZeroMouseMove();
    const std::optional<uint16_t> slot = Slot();
    if (!slot) return;
    const TransferWatch t = m_w.Transfers().Watch(*slot);
    // A send, a finished reception or a vanished task needs no watching.
    if (!t.task || !t.receiving || t.finished) return;
    // The names are taken while the task still exists, then the task is closed, and only then are
    // its folders removed.
    if (t.timedOut) {
        NameArrivedFiles(slot);
        m_w.Transfers().CloseTask(*slot);
        RemoveMadeFolders(slot);
        RemoveFileTransferProgress();
        AppendTransferNote(m_w, kLineReceiveFailed, SMT_INFO);
        return;
    }
    m_w.StartTimer(TIMER_RECVWATCHDOG, 10000);
}

void FileTransferPart::OnMergedWriteTick() {
    if (!PageLoaded()) return;
    // Same pattern as the watchdog: the timer is started again only while there is more to wait
    // for.
    m_w.StopTimer(TIMER_MERGEDWRITE);
    const std::optional<uint16_t> slot = Slot();
    if (!slot) return;
    const TransferWatch t = m_w.Transfers().Watch(*slot);
    if (!t.task) return;
    const bool done = (m_w.Call("fnUpdateFileTransferMergedFilesWrittingProgress", {std::to_string(t.mergedLeft)})
                           .AsInt() & 0xFFFF) != 0;
    // Both must agree, the page that its bar has come to the end and the engine that the task is
    // finished. With 0 files left but the task unfinished, the next look comes a second later.
    if (done && t.finished) OnFileReceived(Offers().WritingFolder());
    else m_w.StartTimer(TIMER_MERGEDWRITE, 1000);
}

// ---- Effects ----

void ApplyToEngine(FileTransferPort& pool, int64_t peer, const OfferAction& a) {
    switch (a.effect) {
    case OfferEffect::StartSend: pool.StartFilesSend(a.slot); break;
    case OfferEffect::CloseTask: pool.CloseTask(a.slot); break;
    case OfferEffect::TellPeer:
        // The action's value is the type of the record to send; the body is a default cancel
        // record whatever the type.
        pool.SendRecord(peer, static_cast<uint8_t>(a.value), RequestCancelRecord{}.Write());
        break;
    case OfferEffect::ResetKept: model::ResetContactLastMessage(peer); break;
    // Effects that need a page are passed over, so the actions of a conversation that no window
    // shows can be handed in as well.
    default: break;
    }
}

void FileTransferPart::Apply(const OfferStep& step) {
    // The actions run in the machine's order. What value means depends on the effect: seconds for
    // a wait bar, files left for the writing bar, the line type for a note, the record type for
    // TellPeer.
    for (const OfferAction& a : step.actions) {
        switch (a.effect) {
        case OfferEffect::ShowSendBar: ShowWaitBarSend("文件发送请求", 0, a.value); break;
        case OfferEffect::ShowRecvBar: ShowKeptOffer(a.value); break;
        case OfferEffect::ShowCallBar:
            // A call request is shown only if the window has a call part and no file transfer is
            // running.
            if (CallPart* c = m_w.CallState(); c && !m_w.IsFileTranMode()) c->ShowCallRequest(a.value, a.action == 1);
            break;
        case OfferEffect::RemoveBar:
            if (PageLoaded()) m_w.Call("fnRemoveWaitBar");
            break;
        case OfferEffect::ShowProgress: CreateProgressIndicator(); break;
        case OfferEffect::RemoveProgress: StopTransferView(); break;
        case OfferEffect::WatchReceive: m_w.StartTimer(TIMER_RECVWATCHDOG, 10000); break;
        case OfferEffect::WritingBar:
            if (PageLoaded()) m_w.Call("fnPromptFileTransferMergedFilesWritting", {std::to_string(a.value)});
            // Starts the one-second ticks that follow the writing; OnMergedWriteTick renews them
            // until the files are in place.
            m_w.StartTimer(TIMER_MERGEDWRITE, 1000);
            break;
        // The machine supplies the finished text along with its action and parameter, so this does
        // not go through AppendTransferNote, which would add the name itself.
        case OfferEffect::NoteLine: m_w.Conversation().AppendSysMsg(a.text, a.value, a.action, a.param); break;
        case OfferEffect::CallLine: m_w.Conversation().AppendSysMsg(a.text, SMT_INFO, SMAT_NONE, ""); break;
        // What concerns neither page, timers nor conversation goes to the engine: starting a send,
        // closing a task, telling the peer, clearing the kept request.
        default: ApplyToEngine(m_w.Transfers(), Peer(), a); break;
        }
    }
}

}  // namespace chat
