/*
 * Decides whether a request to a user without a link can take the road through the web service,
 * and lays out the page call's six arguments in their fixed order.
 */
#include "main/core/stranger_offline.h"

#include "net/wire.h"

namespace mainwnd {

std::optional<std::vector<std::string>> StrangerOfflineArgs(const net::StrangerRequest& req) {
    switch (req.type) {
    case net::TYPE_TEXT:
        // An empty text gives npos as well, so it is refused like a blank one.
        if (req.text.find_first_not_of(" \r\n") == std::string::npos) return std::nullopt;
        break;
    case net::TYPE_APPLYTOADDCONTACT: case net::TYPE_CONTACTADDEDNOTIFY: case net::TYPE_APPLYTOATTENDCROWD:
    case net::TYPE_CROWDATTENDEDNOTIFY: case net::TYPE_GIFTSNOTIFY:
        break;
    default: return std::nullopt;
    }
    if (req.targetId <= 0) return std::nullopt;
    return std::vector<std::string>{std::to_string(req.targetId), std::to_string(req.subjectId), req.crowdName,
                                    req.crowdPortrait, std::to_string(req.type), req.text};
}

}  // namespace mainwnd
