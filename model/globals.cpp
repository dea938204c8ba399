#include "model/globals.h"

#include <ctime>

#include "platform/clock.h"

namespace model {

namespace {

// Built once and never destroyed: see the lifetime note in the header.
template <class T>
T& Forever() {
    return *new T();
}

std::atomic<int64_t> s_n64FixedNow {0};

}  // namespace

UserOptions InitUserOptions() { return UserOptions(); }

ReleaseInfo InitReleaseInfo() { return ReleaseInfo(); }

void ResetSearchConditions() { g_SearchConditions = SearchConditions(); }

platform::RecursiveLock& g_csGlobal = Forever<platform::RecursiveLock>();

std::vector<ContactRecord>& g_vecContacts = Forever<std::vector<ContactRecord>>();
std::vector<ContactRecord>& g_vecLanUsers = Forever<std::vector<ContactRecord>>();
std::vector<ContactRecord>& g_vecStrangersOut = Forever<std::vector<ContactRecord>>();
std::vector<ContactRecord>& g_vecStrangersIn = Forever<std::vector<ContactRecord>>();
std::vector<ContactRecord>& g_vecLinkDetectQueue = Forever<std::vector<ContactRecord>>();
std::vector<int64_t>& g_vecDefaultGroupIds = Forever<std::vector<int64_t>>();
std::vector<int64_t>& g_vecBlacklistIds = Forever<std::vector<int64_t>>();
std::vector<ContactGroup>& g_vecContactGroups = Forever<std::vector<ContactGroup>>();
std::vector<CrowdRecord>& g_vecCreatedCrowds = Forever<std::vector<CrowdRecord>>();
std::vector<CrowdRecord>& g_vecAttendedCrowds = Forever<std::vector<CrowdRecord>>();
std::vector<RecvMsgIdEntry>& g_vecRecvMsgIds = Forever<std::vector<RecvMsgIdEntry>>();
std::vector<ProfileCacheEntry>& g_vecProfileCache = Forever<std::vector<ProfileCacheEntry>>();
std::vector<PendingMessage>& g_vecPendingMsgs = Forever<std::vector<PendingMessage>>();
std::vector<RecentContact>& g_vecRecentContacts = Forever<std::vector<RecentContact>>();

std::atomic<int64_t> g_n64UserID{0};

void SetUserId(const std::string& text, int64_t id) {
    std::lock_guard lock(g_csGlobal);
    util::g_strUserID = text;
    g_n64UserID = id;
}

std::string UserIdText() {
    std::lock_guard lock(g_csGlobal);
    return util::g_strUserID;
}

std::string& g_strNickname = Forever<std::string>();
std::string& g_strPortraitFile = Forever<std::string>();
std::string& g_strStatusInfo = Forever<std::string>();
std::string& g_strStatusInfoAtLogin = Forever<std::string>();
std::string& g_strHistoryKey = Forever<std::string>();
uint32_t g_nHistoryKey[4] = {0, 0, 0, 0};
std::string& g_strRecentContactsJson = Forever<std::string>();
std::string& g_strPwdDigest = Forever<std::string>();
std::string& g_strOldPSIP = Forever<std::string>();
std::string& g_strOldSelfIP = Forever<std::string>();
std::string& g_strSessionKey = Forever<std::string>();
std::string& g_strCrowdNoticeReadJson = Forever<std::string>();
std::string& g_strWebSessionKey = Forever<std::string>();
std::string& g_strFsDomain = Forever<std::string>();
std::string& g_strAlbumPath = Forever<std::string>();
std::string& g_strStars = Forever<std::string>();
std::string& g_strGifts = Forever<std::string>();

UserOptions& g_Options = Forever<UserOptions>();
UserOptions& g_OptionsAtLogin = Forever<UserOptions>();
int32_t& g_nOptSkin = g_Options.palvo_opt_skin;
int32_t& g_nOptSkinSys = g_Options.palvo_opt_skin_sys;
ReleaseInfo& g_SysInfo = Forever<ReleaseInfo>();
int32_t& g_bEnableMob = g_SysInfo.enable_mob;
SearchConditions g_SearchConditions;

int32_t g_nOnlineStatus = 0;
int64_t g_n64MenuContactID = 0;
int64_t g_n64LocalLoginTime = 0;
int64_t g_n64ServerLoginTime = 0;
uint32_t g_nSeqCounter = 0;
uint32_t g_nSeqBase = 0;

int32_t g_nDesktopView = 1;
int32_t g_nDesktopViewBeforeNav = 1;
int32_t g_nDesktopViewAtLogin = 1;  // the start value of g_nDesktopView
int32_t g_nDefaultGroupId = -1;
int32_t g_nDefaultGroupIdAtLogin = -1;
int32_t g_bJustLoggedIn = 1;
std::atomic<int32_t> g_bStopTrayAnimation {1};

std::atomic<int32_t> g_bNetworkAlive {1};

std::vector<ServerEntry>& g_vecPS = Forever<std::vector<ServerEntry>>();
std::vector<ServerEntry>& g_vecHS = Forever<std::vector<ServerEntry>>();
std::vector<ServerEntry>& g_vecMS = Forever<std::vector<ServerEntry>>();
std::vector<ServerEntry>& g_vecRS = Forever<std::vector<ServerEntry>>();
int32_t g_bHasPublicAddress = 0;
std::string& g_strMAC = Forever<std::string>();
std::string& g_strIPLocal = Forever<std::string>();
std::string& g_strIPPS = Forever<std::string>();
std::string& g_strIPHS = Forever<std::string>();
std::string& g_strIPMS = Forever<std::string>();
std::string& g_strIPRS = Forever<std::string>();
int32_t g_nPortPS = 0, g_nPortHS = 0, g_nPortMS = 0, g_nPortRS = 0;
std::string& g_strIPExternal = Forever<std::string>();
std::string& g_strIPExternalHS = Forever<std::string>();
std::string& g_strIPExternalMS = Forever<std::string>();
std::string& g_strIPExternalRS = Forever<std::string>();
int32_t g_nPortExternal = 0, g_nPortExternalHS = 0, g_nPortExternalMS = 0,
        g_nPortExternalRS = 0;

int64_t Now() {
    const int64_t fixed = s_n64FixedNow.load();
    return fixed != 0 ? fixed : platform::GetClock().WallSeconds();
}

void SetNowForTesting(int64_t fixed) { s_n64FixedNow.store(fixed); }

}  // namespace model
