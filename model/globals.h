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
// The values live in a few objects, each with one owner: the record lists
// (Lists(), under g_csGlobal), the engine's addresses and server lists
// (Addresses(), under g_csGlobal), the online status (under g_csGlobal) and
// the session's own values (Session(), UI thread). Each keeps the old global
// names as member names.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

// The ages are kept this much above the age chosen in the search form (whose
// ages start at 15), so a kept 14 is "any age".
inline constexpr int32_t kSearchAgeBase = 14;

// The 29 conditions of the last contact search; 0 everywhere means "any"
// (the ages: see kSearchAgeBase).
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

// ---- The lock ----

// Lock order: net::g_csSwp before g_csGlobal, never g_csSwp while holding it.
extern platform::RecursiveLock& g_csGlobal;

// ---- The record lists: one object, every member under g_csGlobal ----

// Owner: the UI thread builds the lists at login; the engine threads read
// and change them. Every access, read or write, holds g_csGlobal for as long
// as it uses a reference into a list.
struct SessionLists {
    std::vector<ContactRecord> g_vecContacts;
    std::vector<ContactRecord> g_vecLanUsers;
    std::vector<ContactRecord> g_vecStrangersOut;
    std::vector<ContactRecord> g_vecStrangersIn;
    std::vector<ContactRecord> g_vecLinkDetectQueue;
    std::vector<int64_t> g_vecDefaultGroupIds;
    std::vector<int64_t> g_vecBlacklistIds;
    std::vector<ContactGroup> g_vecContactGroups;
    std::vector<CrowdRecord> g_vecCreatedCrowds;
    std::vector<CrowdRecord> g_vecAttendedCrowds;
    // Crowds the user has just left or dismissed, gone from both tables, kept
    // with their last member list while notices to those members are still
    // on their way (FindCrowd does not see them).
    std::vector<CrowdRecord> g_vecLeavingCrowds;
    std::vector<RecvMsgIdEntry> g_vecRecvMsgIds;
    std::vector<ProfileCacheEntry> g_vecProfileCache;
    std::vector<PendingMessage> g_vecPendingMsgs;
    uint32_t g_nSeqCounter = 0;
};

// The lists. The caller holds g_csGlobal (asserted in debug builds).
SessionLists& Lists();

// ---- The addresses the engine learns: one object under g_csGlobal ----

// Owner: the engine thread writes them during its start-up (and a restart
// writes them again); the UI thread and the other engine threads read them.
struct EngineAddresses {
    // The server candidates of the server query.
    std::vector<ServerEntry> g_vecPS, g_vecHS, g_vecMS, g_vecRS;
    int32_t g_bHasPublicAddress = 0;
    std::string g_strMAC;
    std::string g_strIPLocal;
    // The chosen servers.
    std::string g_strIPPS, g_strIPHS, g_strIPMS, g_strIPRS;
    int32_t g_nPortPS = 0, g_nPortHS = 0, g_nPortMS = 0, g_nPortRS = 0;
    // My address as each server kind sees it.
    std::string g_strIPExternal, g_strIPExternalHS, g_strIPExternalMS, g_strIPExternalRS;
    int32_t g_nPortExternal = 0, g_nPortExternalHS = 0, g_nPortExternalMS = 0,
            g_nPortExternalRS = 0;
};

// A copy taken under g_csGlobal: for readers that do not hold the lock.
EngineAddresses Addresses();
// Runs fn on the addresses under g_csGlobal.
void UpdateAddresses(const std::function<void(EngineAddresses&)>& fn);
// The addresses themselves, for code that already holds g_csGlobal
// (asserted in debug builds).
EngineAddresses& AddressesUnderLock();

// ---- The online status: UI thread writes, heartbeat thread reads ----

// Both take g_csGlobal, so the heartbeat that sends the status together with
// the address values reads one consistent state.
int32_t OnlineStatus();
void SetOnlineStatus(int32_t status);

// What the login reply told about me and this run: the profile form, the
// gifts, medals and stars, my portrait, the release mark and the old login.
// UI thread only: the login reply's parse fills it, the page handlers of the
// profile, gifts and portrait change parts of it, the controllers read it. No
// engine thread reads it (the old-login values reach the engine as a copy).
struct LoginReplyValues {
    int32_t g_bHasNewRelease = 0;
    int32_t g_nCurrentYear = 0;
    int32_t g_bOldOnline = 0;
    int32_t g_nOldPSPort = 0;
    int32_t g_nOldSelfPort = 0;
    int32_t g_nRegGender = 0;
    int32_t g_nRegBirthYear = 0;
    int32_t g_nRegBirthMonth = 0;
    int32_t g_nRegBirthDay = 0;
    int32_t g_nRegArea = 0;
    int32_t g_nRegCity = 0;
    int32_t g_nCoinCount = 0;
    int64_t g_n64StarValidTime = 0;
    int64_t g_n64OnlineSeconds = 0;
    int64_t g_n64PaidMemberValidTime = 0;
    int32_t g_bPortraitSetted = 0;
    // The head CRC of my portrait on the file service: the login's, then
    // that of the portrait last handed to the upload.
    int64_t g_n64PortraitCRC = 0;
};

// ---- The session's own values: one object, UI thread ----

// Owner: the UI thread, which sets them at login and while the user works.
// No lock guards them. Exceptions, named at the member: the atomics, and the
// values the engine threads also read (FIXME: those are written at login
// before the engine's senders start and read later; they take no lock yet).
struct SessionState {
    // UI thread only.
    std::vector<RecentContact> g_vecRecentContacts;
    // The page's web-service signing state (challenge prefix, last number
    // used), given back to a page reloaded under the running session. Kept in
    // memory only, like the digest.
    std::string g_strWebKeyPrefix;
    int64_t g_n64WebKeyNumber = 0;

    // Read by the engine threads too (heartbeat, stranger messages).
    std::string g_strNickname;
    std::string g_strStatusInfo;
    std::string g_strSessionKey;
    std::string g_strHistoryKey;
    int64_t g_n64LocalLoginTime = 0;
    int64_t g_n64ServerLoginTime = 0;
    uint32_t g_nSeqBase = 0;

    std::string g_strPortraitFile;
    std::string g_strStatusInfoAtLogin;
    uint32_t g_nHistoryKey[4] = {0, 0, 0, 0};
    std::string g_strRecentContactsJson;
    std::string g_strPwdDigest;
    std::string g_strOldPSIP;
    std::string g_strOldSelfIP;
    std::string g_strCrowdNoticeReadJson;
    std::string g_strWebSessionKey;
    std::string g_strFsDomain;
    std::string g_strAlbumPath;
    std::string g_strStars;
    std::string g_strGifts;

    UserOptions g_Options;
    UserOptions g_OptionsAtLogin;
    int32_t& g_nOptSkin = g_Options.palvo_opt_skin;
    int32_t& g_nOptSkinSys = g_Options.palvo_opt_skin_sys;
    ReleaseInfo g_SysInfo;
    int32_t& g_bEnableMob = g_SysInfo.enable_mob;
    SearchConditions g_SearchConditions;

    int64_t g_n64MenuContactID = 0;
    int32_t g_nDesktopView = 1;
    int32_t g_nDesktopViewPrev = 1;
    int32_t g_nDesktopViewAtLogin = 1;  // the start value of g_nDesktopView
    int32_t g_nDefaultGroupId = -1;
    int32_t g_nDefaultGroupIdAtLogin = -1;
    int32_t g_bJustLoggedIn = 1;

    // UI thread only (see LoginReplyValues).
    LoginReplyValues m_loginReply;

    // Written at login on the UI thread, read by the engine's threads.
    std::atomic<int64_t> g_n64UserID {0};
    // Any thread.
    std::atomic<int32_t> g_bStopTrayAnimation {1};
    // Written by the network monitor, read by every thread.
    std::atomic<int32_t> g_bNetworkAlive {1};
};

SessionState& Session();

// Sets both forms of the logged-in user's id (under g_csGlobal); engine
// threads read the text through UserIdText.
void SetUserId(const std::string& text, int64_t id);
std::string UserIdText();

// ---- Clock ----

// Seconds since 1970. Tests may pin it; 0 puts the system clock back.
int64_t Now();
void SetNowForTesting(int64_t fixed);

}  // namespace model
