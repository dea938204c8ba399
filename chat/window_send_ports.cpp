/*
 * Carries out the side effects of sending for one chat window: rows and alerts in the page,
 * transfers through the net engine, history, pending and temp-file lists, and mobile texts posted
 * to the main window. Many methods only forward. The work with rules of its own is preparing a
 * message's picture files and choosing the receivers of a crowd text, where members not reachable
 * yet can be kept for a later send.
 */
#include "chat/window_send_ports.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "chat/palvo_chat.h"
#include "chat/session_history.h"
#include "model/crowd_html.h"
#include "model/globals.h"
#include "model/pending_messages.h"
#include "model/record_lists.h"
#include "model/recent_contacts.h"
#include "model/temp_files.h"
#include "net/crowd_late_sends.h"
#include "net/msg_sender.h"
#include "util/gtk/image_util.h"
#include "util/paths.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "util/session_globals.h"

namespace chat {

namespace {

// On false *size is left untouched, so it may be read only after true. stat follows links, so a
// link to a regular file counts.
bool RegularFileSize(const std::string& path, int64_t* size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    return true;
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string GetFileExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    // The dot has to lie in the last path part: "a.tar.gz" gives ".gz", while "/x.d/file" gives
    // nothing because a slash follows its last dot.
    if (dot == std::string::npos || dot == 0 || path.find('/', dot) != std::string::npos) return {};
    return path.substr(dot);
}

// Copies (gif, png) or converts (other pictures, to JPEG) each picture file
// of the message into the temp folder as <id><ext>; files that already lie
// there go on deleteList.
void PrepareLocalImages(std::vector<LocalImage>& imgs, std::vector<std::string>& deleteList) {
    const std::string temp = util::GetAppSubFolder("temp");
    if (temp.empty()) return;
    for (LocalImage& img : imgs) {
        // The slash after temp keeps a sibling folder such as temp2 from matching. The path noted
        // is the one the picture has before it is renamed below.
        if (img.filepath.rfind(temp + "/", 0) == 0) deleteList.push_back(img.filepath);
        const std::string ext = GetFileExtension(img.filepath);
        if (ext.empty() || !util::IsImageFile(img.filepath)) continue;
        std::error_code ec;
        const std::string id = std::to_string(img.id);
        // With id 7, cat.GIF becomes 7.GIF, its extension kept as written, and photo.bmp becomes
        // 7.jpg. GIF and PNG are not converted, as JPEG has no animation or transparency. If the
        // copy or the conversion fails, filepath keeps pointing at the original file.
        if (Lower(ext) == ".gif" || Lower(ext) == ".png") {
            const std::string dst = temp + "/" + id + ext;
            if (dst != img.filepath)
                std::filesystem::copy_file(img.filepath, dst, std::filesystem::copy_options::overwrite_existing, ec);
            if (!ec) img.filepath = dst;
        } else {
            const std::string dst = temp + "/" + id + ".jpg";
            GdkPixbuf* pb = gdk_pixbuf_new_from_file(img.filepath.c_str(), nullptr);
            if (pb && gdk_pixbuf_save(pb, dst.c_str(), "jpeg", nullptr, "quality", "90", nullptr)) img.filepath = dst;
            if (pb) g_object_unref(pb);
        }
    }
}

}  // namespace

void WindowSendPorts::HandTextBack(const std::string& text) { m_w.Call("fnLocalboxPasteText", {text}); }

void WindowSendPorts::AppendAlert(const std::string& text) {
    m_w.Conversation().AppendSysMsg(text, SMT_ALERT, SMAT_NONE, "");
}

void WindowSendPorts::ShowMyRow(const std::vector<uint8_t>& plain, uint32_t msgId) {
    m_w.Conversation().BuildMessageHtml(0, model::Now(), plain.data(), msgId, model::Session().g_n64UserID, 0, 0);
}

// Differs from ShowMyRow in the last argument, 1 here: the same flag that ShowReceivedText sets
// for a text the peer wrote from a phone.
void WindowSendPorts::ShowMyMobileRow(const std::vector<uint8_t>& text936, uint32_t msgId) {
    m_w.Conversation().BuildMessageHtml(0, model::Now(), text936.data(), msgId, model::Session().g_n64UserID, 0, 1);
}

void WindowSendPorts::PostMobileText(int64_t peerId, const std::string& text) {
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_SENDCHATMSG,
                          std::make_unique<std::pair<std::string, std::string>>(std::to_string(peerId), text));
}

void WindowSendPorts::PreparePictures(std::vector<LocalImage>& imgs, std::vector<std::string>& deleteList) {
    PrepareLocalImages(imgs, deleteList);
}

bool WindowSendPorts::FileSize(const std::string& path, int64_t* size) { return RegularFileSize(path, size); }

void WindowSendPorts::StartSend(net::TransferTask& task, int64_t peerId) {
    if (net::AddReceiver(task, model::GetContactCopy(peerId))) net::StartMsgSendNoWait(EngineOf(m_w.Calls()), task);
}

void WindowSendPorts::AddPending(int64_t peerId, const model::PendingMessage& pm) {
    model::AddPendingMessage(peerId, pm);
}

void WindowSendPorts::TouchRecent(int64_t peerId) { model::TouchRecentContact(peerId); }

void WindowSendPorts::AppendHistory(int64_t peerId, const model::MessageRecord& r) {
    SessionHistory().AppendHistory(peerId, r);
}

void WindowSendPorts::AppendTempFiles(const std::vector<std::string>& paths) {
    model::AppendTempFilesList(util::GetUserSubFolder("history", util::Process().g_strUserID), paths);
}

// An onlyMember of 0 takes the whole crowd; a positive id narrows it to that member. The user and
// members without a positive id are passed over, and true means that at least one receiver was
// added.
bool AddCrowdReceivers(net::TransferTask& task, int64_t crowdId, int64_t onlyMember, int64_t myUserId) {
    const model::CrowdRecord crowd = model::GetCrowdCopy(crowdId);
    if (crowd.m_n64CrowdID <= 0 || crowd.m_bRemoved || crowd.m_bDismissed) return false;
    bool any = false;
    for (const model::ContactRecord& m : crowd.m_vecMembers) {
        if (m.m_n64ContactID == myUserId || m.m_n64ContactID <= 0) continue;
        if (onlyMember > 0 && m.m_n64ContactID != onlyMember) continue;
        const model::ContactRecord target = model::IsLanUser(m.m_n64ContactID) ? model::GetLanUserCopy(m.m_n64ContactID) : m;
        // A member who went silent keeps its link for a while, but a crowd
        // text does not go there: it would only wait out its time for nobody.
        if (!target.m_bOnline) continue;
        // AddReceiver stands left of || so that it runs for each online member; the other way
        // round, adding would stop after the first success.
        any = net::AddReceiver(task, target) || any;
    }
    return any;
}

bool WindowSendPorts::StartCrowdSend(net::TransferTask& task, int64_t crowdId, int64_t onlyMember) {
    AddCrowdReceivers(task, crowdId, onlyMember, model::Session().g_n64UserID);
    net::HoldBackForKeptMembers(EngineOf(m_w.Calls()), task, crowdId);
    // Read from the task and not from AddCrowdReceivers, because HoldBackForKeptMembers runs in
    // between and may change the list.
    const bool any = !task.m_vecReceivers.empty();
    // A member's last sign of life may be from just before it went: whether
    // anybody took the text is known only once its sends have ended.
    task.m_pCrowdReach = std::make_shared<net::CrowdTextReach>();
    // A failed start returns before anything is kept for late members. With no receivers the start
    // is skipped, and the result is still true if the text was kept for someone.
    if (any && !net::StartMsgSend(EngineOf(m_w.Calls()), task)) return false;
    // Members not reachable yet (a newcomer whose addresses are on their way) get it when they are.
    const bool kept = net::KeepForLateCrowdMembers(EngineOf(m_w.Calls()), task, crowdId, onlyMember);
    return any || kept;
}

void WindowSendPorts::AppendCrowdHistory(int64_t crowdId, const model::MessageRecord& r) {
    CrowdHistory().AppendHistory(crowdId, r);
}

void WindowSendPorts::ShowMyWhisper(int64_t crowdId, int64_t memberId, const std::string& lineHtml, int32_t emoticon) {
    model::BuildCrowdMemberChatLine(crowdId, memberId, lineHtml, 0, emoticon);
    if (CrowdPart* c = m_w.Crowd()) c->ShowWhisper(memberId, false);
}

void WindowSendPorts::DeleteFile(const std::string& path) {
    // With the error_code forms a file that is missing or cannot be removed raises no exception
    // and is passed over.
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) std::filesystem::remove(path, ec);
}

}  // namespace chat
