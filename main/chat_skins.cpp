/*
 * Keeps one skin chooser for the logged-in user and lets chat windows and their pages work on it.
 * ChatSkins() makes the chooser when first asked, and adding, applying and cycling skins go
 * through it. MainChatSkinHooks packs these functions as callbacks for a chat window, while
 * RegisterChatSkinMethods offers two of the actions to pages. The remembered skin belongs to the
 * account, so clearing and resetting empty it there.
 */
#include "main/chat_skins.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "main/accounts.h"
#include "main/main_faces.h"
#include "main/menus_controller.h"
#include "model/globals.h"
#include "model/skins.h"
#include "ui/external_object.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/session_globals.h"

namespace mainwnd {

namespace fs = std::filesystem;

// Fetch the chooser anew for each use: a change of user destroys the one an earlier reference
// points to.
model::SkinChooser& ChatSkins() {
    static std::unique_ptr<model::SkinChooser> skins;
    static std::string user;
    // The folder is the logged-in user's: a new user gets a fresh cycle.
    if (!skins || user != util::Process().g_strUserID) {
        auto& s = model::Session();
        skins = std::make_unique<model::SkinChooser>(Accounts(), util::GetCustSkinsFolder(), util::GetSysSkinsFolder(),
                                                     s.g_nOptSkin, s.g_nOptSkinSys);
        user = util::Process().g_strUserID;
    }
    return *skins;
}

bool AddChatCustSkin(const std::string& chosen, std::string* copied) {
    const std::string folder = util::GetCustSkinsFolder();
    std::error_code ec;
    if (chosen.empty() || folder.empty() || !fs::is_regular_file(chosen, ec)) return false;
    // Only the file's own name: the copy stays inside the skins folder.
    const std::string name = fs::path(chosen).filename().string();
    // Makes the folder on first use; if that fails, copy_file below fails too and reports it.
    fs::create_directories(folder, ec);
    const fs::path target = fs::path(folder) / name;
    // copy_file reports an error when both paths are the same file, so that case is split off. The
    // comparison is by file, not by spelling, so a link to the target counts as well.
    if (fs::exists(target, ec) && fs::equivalent(chosen, target, ec)) {
        // Chosen from the skins folder itself: nothing to copy.
    } else if (!fs::copy_file(chosen, target, fs::copy_options::overwrite_existing, ec)) {
        util::WriteLogF("skin %s not copied: %s", name.c_str(), ec.message().c_str());
        return false;
    }
    // Reached after a successful copy or with the file already in place, so a failed copy leaves
    // the current skin as it was.
    ChatSkins().SetCustSkin(name);
    *copied = target.string();
    return true;
}

int ClearChatCustSkins() {
    const std::string folder = util::GetCustSkinsFolder();
    int deleted = 0;
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(folder, ec)) {
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            // Each entry has its own error code, so a file that cannot be deleted is just not
            // counted and the walk goes on. Subfolders stay.
            std::error_code fe;
            if (e.is_regular_file(fe) && fs::remove(e.path(), fe)) ++deleted;
        }
    }
    if (deleted) {
        Accounts().SaveCustSkin("");
        ChatSkins().g_setShownCustSkins.clear();
    }
    return deleted;
}

chat::ChatSkinHooks MainChatSkinHooks(std::weak_ptr<const FilePickers> pickers) {
    chat::ChatSkinHooks h;
    h.applyCustSkin = [] { return ChatSkins().ApplyCustSkin(); };
    h.addCustSkin = AddChatCustSkin;
    h.clearCustSkins = ClearChatCustSkins;
    // The same picture dialog as the main window's skins, looked up when
    // asked for: the chat window may outlive the window that opened it.
    h.pickSkinFile = [pickers = std::move(pickers)] {
        const std::shared_ptr<const FilePickers> main = pickers.lock();
        // An empty string stands for no choice, also when the main window is gone or has no
        // picture dialog.
        return main && main->skinFile ? main->skinFile() : std::string();
    };
    return h;
}

void RegisterChatSkinMethods() {
    static std::once_flag once;
    // The handlers hold no user's data: each call asks for the chooser or the account again, so
    // one registration also serves later users.
    std::call_once(once, [] {
        ui::RegisterExternalHandler("fnGetNextCustSkin", [](const ui::ExternalArgs&) {
            return ui::ScriptValue::Text(ChatSkins().GetNextCustSkin());
        });
        ui::RegisterExternalHandler("fnResetSkin", [](const ui::ExternalArgs&) {
            // The files stay in the folder, unlike with ClearChatCustSkins.
            model::Session().g_nOptSkin = 0;
            Accounts().SaveCustSkin("");
            return ui::ScriptValue();
        });
    });
}

}  // namespace mainwnd
