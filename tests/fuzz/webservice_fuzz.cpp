// The web service's replies that the program parses itself: the login
// reply, a crowd's data and a page of search results. Each reply is read,
// written back as JSON text and read again: both readings must agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "main/core/login_reply.h"
#include "main/core/portraits_http.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "util/json.h"

namespace {

std::vector<std::string> Portraits(const std::string& json, int32_t kind) {
    std::vector<std::string> out;
    for (const mainwnd::WantedPortrait& w : mainwnd::SearchResultPortraits(json, kind))
        out.push_back(w.idText + "|" + w.serverName + "|" + w.domain + "|" + std::to_string(w.type) + "|" +
                      std::to_string(w.id));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const uint8_t pick = data[0] % 3;
    // The page bridge hands replies over as C strings: a text ends at its
    // first NUL, as it does for the program.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text.resize(std::strlen(text.c_str()));
    Json::Value v;
    const bool json = util::ParseJson(text, v);
    const std::string rewritten = json ? util::JsonToCompactText(v) : std::string();
    switch (pick) {
    case 0: {
        mainwnd::LoginReplyKept k1, k2;
        const auto e1 = mainwnd::ParseLoginReply(text, nullptr, k1);
        if (json) {
            const auto e2 = mainwnd::ParseLoginReply(rewritten, nullptr, k2);
            if (e1 != e2 || k1.m_strGLSPEK != k2.m_strGLSPEK || k1.m_navTexts != k2.m_navTexts ||
                k1.m_bHasNewGifts != k2.m_bHasNewGifts)
                std::abort();
        }
        break;
    }
    case 1: {
        // One known crowd, as the login left it, before each reading.
        auto fresh = [] {
            std::lock_guard l(model::g_csGlobal);
            model::CrowdRecord c;
            c.m_n64CrowdID = 7;
            model::Lists().g_vecAttendedCrowds = {c};
        };
        int32_t s1 = 0, s2 = 0;
        fresh();
        const int n1 = model::ParseCrowdData(7, text, &s1);
        const model::CrowdRecord first = model::GetCrowdCopy(7);
        if (json) {
            fresh();
            if (model::ParseCrowdData(7, rewritten, &s2) != n1 || s1 != s2) std::abort();
            const model::CrowdRecord second = model::GetCrowdCopy(7);
            if (first.m_strReadme != second.m_strReadme || first.m_strNotice != second.m_strNotice ||
                first.m_n64OwnerID != second.m_n64OwnerID || first.m_vecMembers.size() != second.m_vecMembers.size())
                std::abort();
        }
        break;
    }
    default: {
        for (int32_t kind : {0, 1}) {
            const auto p1 = Portraits(text, kind);
            if (json && Portraits(rewritten, kind) != p1) std::abort();
        }
        break;
    }
    }
    return 0;
}
