/*
 * Cycles through the skin files of two folders, saves the pick in the account settings and turns a
 * remembered name back into a path. The chat-window and main-window variants share one set of
 * routines: Cust() and Sys() bundle a folder, a set of shown names, a skin option and the matching
 * settings members into a Kind, which GetNext, Set and Apply work on. The shown set ties these
 * together, since a name that was set or restored can be passed over by the cycle.
 */
#include "model/skins.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "util/paths.h"
#include "platform/message_queue.h"

namespace model {

namespace {

// Plain files of the folder, sorted so every cycle has the same order.
std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, which GetNext treats like a finished
    // cycle.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // stat follows links, so a link to a regular file is offered too. The plain join relies on
        // the folder ending in '/'.
        if (::stat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool IsBareSkinName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

SkinChooser::SkinChooser(AccountSettings& accounts, std::string custFolder, std::string sysFolder, int& optSkin,
                         int& optSkinSys)
    : m_accounts(accounts),
      m_custFolder(std::move(custFolder)),
      m_sysFolder(std::move(sysFolder)),
      m_optSkin(optSkin),
      m_optSkinSys(optSkinSys) {}

// The Kind holds references, so passing it by value still changes the chooser's own set and the
// session's option.
SkinChooser::Kind SkinChooser::Cust() {
    return {m_custFolder, g_setShownCustSkins, m_optSkin, &AccountSettings::SaveCustSkin, &AccountRecord::m_strCustSkin};
}

SkinChooser::Kind SkinChooser::Sys() {
    return {m_sysFolder, g_setShownSysSkins, m_optSkinSys, &AccountSettings::SaveCustSkinSys,
            &AccountRecord::m_strCustSkinSys};
}

std::string SkinChooser::GetNext(Kind k) {
    platform::AssertOnUiThread();
    if (k.folder.empty()) {
        return {};
    }
    // The folder is listed anew on each call, so added or deleted files count at once. With a.png
    // and b.png, successive calls give a.png, b.png, "" and then a.png again.
    for (const std::string& name : ListFiles(k.folder)) {
        // insert reports true only for a name not yet in the set, so one step both tests and marks
        // it.
        if (k.shown.insert(name).second) {
            (m_accounts.*k.save)(name);
            return k.folder + name;
        }
    }
    k.shown.clear();
    return {};
}

void SkinChooser::Set(Kind k, const std::string& name) {
    platform::AssertOnUiThread();
    k.shown.insert(name);
    k.option = kCustomSkinOption;
    (m_accounts.*k.save)(name);
}

std::string SkinChooser::Apply(Kind k) {
    platform::AssertOnUiThread();
    // The remembered name is read from the first account, so the list must not be empty when
    // front() is called.
    if (k.folder.empty() || m_accounts.g_vecAccounts.empty()) {
        return {};
    }
    const std::string name = m_accounts.g_vecAccounts.front().*k.remembered;
    // settings.ini is outside input: a remembered name never leaves the folder.
    if (!IsBareSkinName(name)) {
        return {};
    }
    const std::string path = k.folder + name;
    if (!util::FileExists(path)) {
        return {};
    }
    // Only while the custom option is active does the restored file count as shown; otherwise the
    // next cycle may still offer it.
    if (k.option == kCustomSkinOption) {
        k.shown.insert(name);
    }
    return path;
}

std::string SkinChooser::GetNextCustSkin() { return GetNext(Cust()); }
std::string SkinChooser::GetNextCustSkinSys() { return GetNext(Sys()); }
void SkinChooser::SetCustSkin(const std::string& name) { Set(Cust(), name); }
void SkinChooser::SetCustSkinSys(const std::string& name) { Set(Sys(), name); }
std::string SkinChooser::ApplyCustSkin() { return Apply(Cust()); }
std::string SkinChooser::ApplyCustSkinSys() { return Apply(Sys()); }

}  // namespace model
