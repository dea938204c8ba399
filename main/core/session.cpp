#include "main/core/session.h"

#include <json/json.h>

#include "util/json.h"
#include "util/text.h"

namespace mainwnd {

namespace {
template <class T>
T& Forever() {
    return *new T();  // never destroyed: late workers may still read it at exit
}
std::map<int64_t, int64_t>& NoticesRead() {
    static auto& m = Forever<std::map<int64_t, int64_t>>();
    return m;
}
}  // namespace

std::atomic<int32_t> g_bLoggedIn{0};
std::atomic<int32_t> g_bForceClose{0};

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
int64_t g_n64PortraitCRC = 0;

std::atomic<int64_t> g_n64LastActivityTime{0};

std::vector<StrangerMsg>& g_vecOfflineMsgs = Forever<std::vector<StrangerMsg>>();

void SetCrowdNoticeRead(int64_t crowdId, int64_t time) { NoticesRead()[crowdId] = time; }

int64_t GetCrowdNoticeRead(int64_t crowdId) {
    auto it = NoticesRead().find(crowdId);
    return it == NoticesRead().end() ? 0 : it->second;
}

std::string CrowdNoticeReadToJson() {
    if (NoticesRead().empty()) return "";
    Json::Value root(Json::objectValue);
    for (const auto& [id, ts] : NoticesRead()) root[util::Int64ToString(id)] = Json::Int64(ts);
    return util::JsonToCompactText(root);
}

void ClearCrowdNoticesRead() { NoticesRead().clear(); }

}  // namespace mainwnd

#include "main/core/session_hooks.h"

namespace mainwnd {
SessionHooks& Hooks() {
    static SessionHooks& h = *new SessionHooks();
    return h;
}
}  // namespace mainwnd
