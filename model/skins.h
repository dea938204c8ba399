// Custom skin files of the chat windows (folder "skins") and of the main
// window (folder "skinssys"): cycling through them, choosing one and
// restoring the remembered one. UI thread only.
#pragma once

#include <set>
#include <string>

#include "model/settings.h"

namespace model {

constexpr int kCustomSkinOption = 9;

class SkinChooser {
public:
    // The folders end in '/'; optSkin and optSkinSys are the session's skin
    // options (g_nOptSkin, g_nOptSkinSys).
    SkinChooser(AccountSettings& accounts, std::string custFolder, std::string sysFolder, int& optSkin,
                int& optSkinSys);

    // Next file of the folder not offered since the last full cycle, stored
    // as the account's choice; "" (and a fresh cycle) when all were offered.
    std::string GetNextCustSkin();
    std::string GetNextCustSkinSys();
    void SetCustSkin(const std::string& name);
    void SetCustSkinSys(const std::string& name);
    // The remembered file's path, or "" when it is gone.
    std::string ApplyCustSkin();
    std::string ApplyCustSkinSys();

    std::set<std::string> g_setShownCustSkins;
    std::set<std::string> g_setShownSysSkins;

private:
    struct Kind {
        const std::string& folder;
        std::set<std::string>& shown;
        int& option;
        void (AccountSettings::*save)(const std::string&);
        std::string AccountRecord::*remembered;
    };
    Kind Cust();
    Kind Sys();
    std::string GetNext(Kind k);
    void Set(Kind k, const std::string& name);
    std::string Apply(Kind k);

    AccountSettings& m_accounts;
    std::string m_custFolder;
    std::string m_sysFolder;
    int& m_optSkin;
    int& m_optSkinSys;
};

}  // namespace model
