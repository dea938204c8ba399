// The shared globals of the data model and the session, with their start
// values.
//
// Lifetime: every object global here is built on first use of this module
// and never destroyed (each name refers to an object that is intentionally
// leaked). The exit path may therefore run while a worker that could not be
// joined (platform::JoinAllThreads gave up) still touches a list: no
// destructor runs under it. Nothing needs tearing down; the process exit
// frees the memory.
//
// Locking: g_csGlobal guards every record list below and every record in
// them, the sequence counter, the address globals of the network engine and
// the four server lists. The UI-only values (recent contacts, gifts, options,
// session texts) take no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/contact_record.h"
#include "model/crowd_record.h"
#include "platform/sync.h"
#include "util/session_globals.h"

namespace net {
struct TransferTask;
}

namespace model {

// ---- Records of the lists ----

// Received message ids of one sender (the engine's duplicate filter).
struct RecvMsgIdEntry {
    int64_t m_n64SenderID = 0;
    std::set<int32_t> m_setMsgIds;
};

// A cached profile of a user who is not a contact.
struct ProfileCacheEntry {
    int64_t m_n64UserID = 0;
    std::string m_strProfile;
    int32_t m_bCached = 0;
};

// One message waiting for its receiver's final acknowledgement. The data
// model reads the four plain fields; the engine keeps its whole task copy in
// m_pTask so that it can send the message again.
struct PendingMessage {
    int32_t m_nMsgID = 0;
    uint8_t m_byType = 0;
    int64_t m_n64ReceiverID = 0;
    std::string m_strText;  // the plain text of a text message
    std::shared_ptr<const net::TransferTask> m_pTask;
};

// One entry of the recent contacts: the most recent is last.
struct RecentContact {
    int64_t m_n64ContactID = 0;
    int64_t m_n64Time = 0;
};

// One candidate server of the server query.
struct ServerEntry {
    std::string m_strIP;
    int32_t m_nPort = 0;
};

// The user's options as the login reply gives them, named by their keys.
struct UserOptions {
    int32_t privacy_addascontact_type = 0;
    std::string privacy_beforeadd_question;
    std::string privacy_beforeadd_answer;
    int32_t palvo_opt_idleminutes = 0;
    int32_t palvo_opt_idleswitchstatus = 2;
    std::string palvo_opt_autoreplycustmsg;
    int32_t privacy_openscope = 0;
    int32_t palvo_opt_font_size = 0;
    int32_t palvo_opt_font_color = 0;
    int32_t palvo_opt_font_colorpeer = 0;
    int32_t palvo_opt_font_bold = 0;
    std::string palvo_opt_quickreplymsg;
    int32_t palvo_opt_skin = 0;
    int32_t palvo_opt_skin_sys = 0;
    int32_t palvo_opt_msg_sound = 1;
    int32_t palvo_opt_classic_chat_ui = 0;
    int32_t palvo_opt_classic_chat_time = 0;
    int32_t palvo_opt_min_lock = 0;
    int32_t palvo_opt_alwaystopmost = 0;
    int32_t palvo_opt_autohidenav = 1;
    int32_t palvo_opt_videofullsize = 0;

    bool operator==(const UserOptions&) const = default;
};

// The login reply's "sys" object.
struct ReleaseInfo {
    std::string release_version;
    int64_t release_update_size = 0;
    std::string release_update_fs_domain;
    int32_t enable_crowd = 0;
    int32_t enable_conf = 0;
    int32_t enable_mob = 0;
    std::string notice_html;
};

// The 29 conditions of the last contact search; 0 everywhere means "any".
struct SearchConditions {
    int32_t gender = 0, married = 0, agemin = 0, agemax = 0, area = 0, city = 0,
            education = 0, salary = 0, heightmin = 0, heightmax = 0, weightmin = 0,
            weightmax = 0, portrait = 0, native = 0, nation = 0, shengxiao = 0,
            constellation = 0, bloodtype = 0, belief = 0, form = 0, child = 0, house = 0,
            car = 0, brothers = 0, career = 0, unit = 0, languages = 0, smoking = 0,
            drinking = 0;
};
static_assert(sizeof(SearchConditions) == 29 * sizeof(int32_t));

UserOptions InitUserOptions();
ReleaseInfo InitReleaseInfo();
void ResetSearchConditions();

// ---- The lock and the record lists (under g_csGlobal) ----

extern platform::RecursiveLock& g_csGlobal;

extern std::vector<ContactRecord>& g_vecContacts;
extern std::vector<ContactRecord>& g_vecLanUsers;
extern std::vector<ContactRecord>& g_vecStrangersOut;
extern std::vector<ContactRecord>& g_vecStrangersIn;
extern std::vector<ContactRecord>& g_vecLinkDetectQueue;
extern std::vector<int64_t>& g_vecDefaultGroupIds;
extern std::vector<int64_t>& g_vecBlacklistIds;
extern std::vector<ContactGroup>& g_vecContactGroups;
extern std::vector<CrowdRecord>& g_vecCreatedCrowds;
extern std::vector<CrowdRecord>& g_vecAttendedCrowds;
extern std::vector<RecvMsgIdEntry>& g_vecRecvMsgIds;
extern std::vector<ProfileCacheEntry>& g_vecProfileCache;
extern std::vector<PendingMessage>& g_vecPendingMsgs;

// UI thread only.
extern std::vector<RecentContact>& g_vecRecentContacts;

// ---- Session values ----

// Written at login on the UI thread, read by the engine's threads.
extern std::atomic<int64_t> g_n64UserID;
// Sets both forms of the logged-in user's id; engine threads read the text
// through UserIdText.
void SetUserId(const std::string& text, int64_t id);
std::string UserIdText();
extern std::string& g_strNickname;
extern std::string& g_strPortraitFile;
extern std::string& g_strStatusInfo;
extern std::string& g_strStatusInfoAtLogin;
extern std::string& g_strHistoryKey;
extern uint32_t g_nHistoryKey[4];
extern std::string& g_strRecentContactsJson;
extern std::string& g_strPwdDigest;
extern std::string& g_strOldPSIP;
extern std::string& g_strOldSelfIP;
extern std::string& g_strSessionKey;
extern std::string& g_strCrowdNoticeReadJson;
extern std::string& g_strWebSessionKey;
extern std::string& g_strFsDomain;
extern std::string& g_strAlbumPath;
extern std::string& g_strStars;
extern std::string& g_strGifts;

extern UserOptions& g_Options;
extern UserOptions& g_OptionsAtLogin;
extern int32_t& g_nOptSkin;     // g_Options.palvo_opt_skin
extern int32_t& g_nOptSkinSys;  // g_Options.palvo_opt_skin_sys
extern ReleaseInfo& g_SysInfo;
extern int32_t& g_bEnableMob;   // g_SysInfo.enable_mob
extern SearchConditions g_SearchConditions;

extern int32_t g_nOnlineStatus;
extern int64_t g_n64MenuContactID;
extern int64_t g_n64LocalLoginTime;
extern int64_t g_n64ServerLoginTime;
extern uint32_t g_nSeqCounter;  // under g_csGlobal
extern uint32_t g_nSeqBase;

extern int32_t g_nDesktopView;
extern int32_t g_nDesktopViewBeforeNav;
extern int32_t g_nDesktopViewAtLogin;
extern int32_t g_nDefaultGroupId;
extern int32_t g_nDefaultGroupIdAtLogin;
extern int32_t g_bJustLoggedIn;
extern std::atomic<int32_t> g_bStopTrayAnimation;

// ---- Network engine values ----

// Written by the network monitor, read by every thread.
extern std::atomic<int32_t> g_bNetworkAlive;

// The server candidates and the chosen servers and external addresses:
// written and read under g_csGlobal (the engine thread writes them while the
// UI thread reads them).
extern std::vector<ServerEntry>& g_vecPS;
extern std::vector<ServerEntry>& g_vecHS;
extern std::vector<ServerEntry>& g_vecMS;
extern std::vector<ServerEntry>& g_vecRS;
extern int32_t g_bHasPublicAddress;
extern std::string& g_strMAC;
extern std::string& g_strIPLocal;
extern std::string& g_strIPPS;
extern std::string& g_strIPHS;
extern std::string& g_strIPMS;
extern std::string& g_strIPRS;
extern int32_t g_nPortPS, g_nPortHS, g_nPortMS, g_nPortRS;
extern std::string& g_strIPExternal;
extern std::string& g_strIPExternalHS;
extern std::string& g_strIPExternalMS;
extern std::string& g_strIPExternalRS;
extern int32_t g_nPortExternal, g_nPortExternalHS, g_nPortExternalMS, g_nPortExternalRS;

// ---- Clock ----

// Seconds since 1970. Tests may pin it; 0 puts the system clock back.
int64_t Now();
void SetNowForTesting(int64_t fixed);

}  // namespace model
