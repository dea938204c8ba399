#include "main/core/session.h"

#include <json/json.h>

#include "model/crowd_notice.h"
#include "util/json.h"
#include "util/text.h"

namespace mainwnd {

namespace {
template <class T>
T& Forever() {
    return *new T();  // never destroyed: late workers may still read it at exit
}
}  // namespace

std::atomic<int32_t> g_bLoggedIn{0};
std::atomic<int32_t> g_bForceClose{0};

std::atomic<int64_t> g_n64LastActivityTime{0};

std::vector<StrangerMsg>& g_vecOfflineMsgs = Forever<std::vector<StrangerMsg>>();

// The list itself belongs to the data model, which also answers whether a
// notice is read.
void SetCrowdNoticeRead(int64_t crowdId, int64_t time) { model::SetCrowdNoticeRead(crowdId, time); }

int64_t GetCrowdNoticeRead(int64_t crowdId) {
    for (const model::CrowdNoticeRead& e : model::CrowdNoticesRead())
        if (e.m_n64CrowdID == crowdId) return e.m_n64ReadTime;
    return 0;
}

std::string CrowdNoticeReadToJson() { return model::CrowdNoticeReadToJson(); }

void ClearCrowdNoticesRead() { model::CrowdNoticesRead().clear(); }

}  // namespace mainwnd
