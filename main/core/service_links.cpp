/*
 * Builds the address of a user's home page from the session's values and reads the fields the main
 * window needs out of a fetched profile's JSON text. The two functions share no state.
 */
#include "main/core/service_links.h"

#include <json/json.h>

#include "util/json.h"

#include "util/http.h"
#include "util/md5.h"
#include "util/timetext.h"

namespace mainwnd {

std::string HomepageUrl(const std::string& host, const std::string& userId, const std::string& key,
                        int64_t visitedId, int32_t selector, bool isContact, const std::tm& now) {
    const std::string visited = std::to_string(visitedId);
    // Compared as decimal text, so a userId written with leading zeros would not count as the
    // user's own.
    const bool self = visited == userId;
    std::string url = "http://" + host + "/palvovisit?user_id=" + util::UrlEncode(userId) +
                      "&key=" + util::UrlEncode(key) + "&c=" + visited;
    if (self) url += "&m=" + util::Md5Hex(util::FormatTime(true, now));
    url += "&p=" + std::to_string(selector) + "&t=" + ((self || isContact) ? "0" : "1");
    return url;
}

bool ReadFetchedProfile(const std::string& json, FetchedProfile* out) {
    Json::Value root;
    if (!util::ParseJson(json, root) || !root.isObject()) return false;
    // The fields are written before the last check, so a profile that names no user still changes
    // *out.
    out->userId = util::JsonToInt64(root["user_id"]);
    out->nickname = util::JsonToString(root["reg_nickname"]);
    out->statusInfo = util::JsonToString(root["palvo_status_info"]);
    // A profile without its user would be cached under nobody.
    return out->userId > 0;
}

}  // namespace mainwnd
