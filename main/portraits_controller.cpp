/*
 * Puts contact, crowd and own portraits on the main page and in open chat windows. Bind routes
 * each portrait message to a handler, which takes an id or path from the message and gives the
 * page a temporary copy of the picture. The user's own portrait goes through workers:
 * ShowSelfPortrait and OnUploadSelfPortrait copy what the thread needs out of the session first.
 * No page call is made before m_bDocComplete is set, while OnSelfPortraitUploaded updates the
 * session flag even then.
 */
#include "main/portraits_controller.h"

#include <filesystem>
#include <system_error>

#include "chat/palvo_chat.h"
#include "chat/received_rows.h"
#include "main/chat_list.h"
#include "main/core/portraits_http.h"
#include "main/palvo_dlg.h"
#include "main/core/session.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "platform/thread.h"
#include "util/paths.h"

namespace mainwnd {

PortraitsController::PortraitsController(CPalvoDlg& dlg) : MainController(dlg) {}

void PortraitsController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_CONTACTPORTRAITREADY, [this](platform::Message& m) -> int64_t {
        // Take may yield nothing, so the result is tested before it is dereferenced; such a
        // message is answered with 0 and changes nothing.
        if (auto id = m.Take<int64_t>()) return OnContactPortraitReady(*id);
        return 0;
    });
    maps.OnMessage(platform::WM_CROWDPORTRAITREADY, [this](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>()) return OnCrowdPortraitReady(*id);
        return 0;
    });
    maps.OnMessage(platform::WM_UPLOADSELFPORTRAIT, [this](platform::Message& m) -> int64_t {
        if (auto path = m.Take<std::string>()) return OnUploadSelfPortrait(*path);
        return 0;
    });
    maps.OnMessage(platform::WM_SELFPORTRAITUPLOADED, [this](platform::Message& m) -> int64_t {
        if (auto path = m.Take<std::string>()) return OnSelfPortraitUploaded(*path);
        return 0;
    });
    maps.OnMessage(platform::WM_SELFPORTRAITREADY, [this](platform::Message& m) -> int64_t {
        auto v = m.Take<SelfPortraitView>();
        // The page may not be loaded when the view arrives, and the view is then dropped.
        // Otherwise its three values are passed on unchanged.
        if (!v || !Dlg().m_bDocComplete) return 0;
        if (v->show)
            Dlg().Call("fnShowSelfPortrait", {v->tempFlag, v->path, v->setted});
        else
            Dlg().Call("fnHideSelfPortrait");
        return 0;
    });
}

void PortraitsController::ShowSelfPortrait() {
    if (!Dlg().m_bDocComplete) return;
    // A snapshot by value: the worker gets its own strings and numbers and need not reach back
    // into the session for them.
    SelfPortraitState st;
    {
        std::lock_guard lock(model::g_csGlobal);
        st.file = model::Session().g_strPortraitFile;
        st.userId = model::Session().g_n64UserID;
    }
    st.setted = model::Session().m_loginReply.g_bPortraitSetted;
    st.crc = model::Session().m_loginReply.g_n64PortraitCRC;
    // Without a set portrait or a file name there is nothing to load, so the page hides the
    // picture at once and no thread is started.
    if (st.setted == 0 || st.file.empty()) {
        Dlg().Call("fnHideSelfPortrait");
        return;
    }
    platform::StartThread("selfportrait", [st] { ThreadShowSelfPortrait(st); });
}

int64_t PortraitsController::OnUploadSelfPortrait(const std::string& path) {
    // The key is used once; the worker takes it with it.
    std::string key = Dlg().GetEncryptedSessionKey(false);
    std::string userId;
    {
        std::lock_guard lock(model::g_csGlobal);
        userId = std::to_string(model::Session().g_n64UserID);
    }
    // All three strings are captured by value, since this call returns while the thread may still
    // be using them.
    platform::StartThread("selfportraitupload", [userId, key, path] { ThreadSelfPortraitFileUpload(userId, key, path); });
    return 0;
}

// Settles whether the user has a portrait from the path alone. An existing regular file means yes;
// an empty path, as BaseInfoSetted posts after a removal, means no: the flag becomes 0 and the
// page gets "0", "", "0".
int64_t PortraitsController::OnSelfPortraitUploaded(const std::string& path) {
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
        model::Session().m_loginReply.g_bPortraitSetted = 1;
        // A new name each time, so the page never shows a cached older picture.
        const std::string temp = util::MakeTempFileName();
        if (temp.empty()) return 0;
        std::filesystem::copy_file(path, temp, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec && Dlg().m_bDocComplete) Dlg().Call("fnShowSelfPortrait", {"1", temp, "1"});
        return 0;
    }
    model::Session().m_loginReply.g_bPortraitSetted = 0;
    if (Dlg().m_bDocComplete) Dlg().Call("fnShowSelfPortrait", {"0", "", "0"});
    return 0;
}

void PortraitsController::UpdatePortraits() { StartPortraitUpkeep(); }

namespace {

// The page is shown a copy, so the upkeep may replace the file meanwhile.
std::string TempCopyOfPortrait(int64_t id) {
    // An empty result stands for no source path, no temporary name or a failed copy alike; both
    // callers then leave the page and windows as they are.
    const std::string from = model::GetContactPortraitPath(id);
    const std::string temp = util::GetTempFilePath(true, true);
    if (from.empty() || temp.empty()) return std::string();
    std::error_code ec;
    std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? std::string() : temp;
}

}  // namespace

int64_t PortraitsController::OnContactPortraitReady(int64_t id) {
    if (!Dlg().m_bDocComplete) return 0;
    const std::string temp = TempCopyOfPortrait(id);
    if (temp.empty()) return 0;
    Dlg().Call("fnUpdateContactPortraitWithTempFile", {std::to_string(id), temp});
    // Open windows showing the person take the new picture too.
    if (chat::CPalvoChat* w = FindChatWindow(id, chat::CHAT_SINGLE)) chat::ShowPeerPortrait(*w, temp);
    // The same temporary copy serves every window. If the person is in crowds 5 and 9 and only 9
    // has a window open, ShowMemberPortrait runs once, for 9.
    for (int64_t crowdId : model::GetCrowdsOfMember(id))
        if (chat::CPalvoChat* w = FindChatWindow(crowdId, chat::CHAT_CROWD)) chat::ShowMemberPortrait(*w, id, temp);
    return 0;
}

int64_t PortraitsController::OnCrowdPortraitReady(int64_t id) {
    // A crowd's portrait lies in the per-user folder like a contact's.
    if (!Dlg().m_bDocComplete) return 0;
    const std::string temp = TempCopyOfPortrait(id);
    if (temp.empty()) return 0;
    Dlg().Call("fnUpdateCrowdPortraitWithTempFile", {std::to_string(id), temp});
    if (chat::CPalvoChat* w = FindChatWindow(id, chat::CHAT_CROWD)) chat::ShowCrowdPortrait(*w, temp);
    return 0;
}

}  // namespace mainwnd
