/*
 * Turns a JSON reply into message records. The reply passes a size check and the parser first, and
 * then object elements are converted to code page 936, cut to fit the payload and numbered.
 */
#include "main/core/mobile_messages.h"

#include <json/value.h>

#include <cstring>

#include "model/history.h"
#include "net/message_payload.h"
#include "net/wire.h"
#include "util/json.h"
#include "util/gbk_cut.h"
#include "util/text.h"

namespace mainwnd {

namespace {

// Cuts the text to at most max bytes without splitting a character.
std::string CutCp936(const std::string& gbk, size_t max) {
    return gbk.substr(0, util::GbkCutLength(gbk, max));
}

}  // namespace

std::vector<model::MessageRecord> BuildMobileMessages(const std::string& reply) {
    std::vector<model::MessageRecord> out;
    // The limit applies to the converted text, so it counts code page 936 bytes.
    if (util::StringToCp936(reply).size() > kMobReplyMax) return out;
    Json::Value root;
    if (!util::ParseJson(reply, root) || !root.isArray()) return out;
    for (const Json::Value& m : root) {
        // Skipped before NewMsgId runs, so a non-object element uses up no message id.
        if (!m.isObject()) continue;
        model::MessageRecord r = net::InitMessageRecord();
        r.m_byType = model::TYPE_MOBTEXT;
        r.m_n64SenderID = util::JsonToInt64(m["sender_id"]);
        const std::string text = CutCp936(util::StringToCp936(util::JsonToString(m["content"])), kMobTextMax);
        std::memcpy(r.m_abyPayload.data(), text.data(), text.size());
        r.m_nMsgID = net::NewMsgId();
        out.push_back(r);
    }
    return out;
}

}  // namespace mainwnd
