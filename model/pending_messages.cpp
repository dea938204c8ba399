#include "model/pending_messages.h"

#include <algorithm>
#include <mutex>

#include <json/value.h>

#include "model/record_lists.h"
#include "util/json.h"
#include "util/text.h"

namespace model {

using Guard = std::lock_guard<platform::RecursiveLock>;

namespace {

constexpr uint8_t kTypeText = 2;

// The first 97 UTF-16 units and "..." when the text is longer than 100
// units; a surrogate pair is never split.
std::string CapAt100(const std::string& text) {
    if (util::Utf16Length(text) <= 100)
        return text;
    std::string wide = util::Utf8ToUtf16LE(text);
    size_t units = 97;
    const uint16_t last = static_cast<uint8_t>(wide[2 * units - 2]) |
                          static_cast<uint16_t>(static_cast<uint8_t>(wide[2 * units - 1]) << 8);
    if (last >= 0xD800 && last <= 0xDBFF)
        --units;
    return util::Utf16LEToUtf8(std::string_view(wide).substr(0, 2 * units)) + "...";
}

bool OnlyBlanksAndDots(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char ch) { return ch == ' ' || ch == '\r' || ch == '\n' || ch == '.'; });
}

}  // namespace

void AddPendingMessage(int64_t receiverId, const PendingMessage& message) {
    Guard lock(g_csGlobal);
    ContactRecord* c = FindContact(receiverId);
    if (!c)
        return;
    c->m_vecPendingMsgIds.push_back(message.m_nMsgID);
    g_vecPendingMsgs.push_back(message);
}

void RemovePendingMessage(int32_t msgId, int64_t receiverId) {
    Guard lock(g_csGlobal);
    if (ContactRecord* c = FindContact(receiverId)) {
        auto& ids = c->m_vecPendingMsgIds;
        auto it = std::find(ids.begin(), ids.end(), static_cast<int64_t>(msgId));
        if (it != ids.end())
            ids.erase(it);
    }
    auto it = std::find_if(g_vecPendingMsgs.begin(), g_vecPendingMsgs.end(),
                           [&](const PendingMessage& m) {
                               return m.m_n64ReceiverID == receiverId && m.m_nMsgID == msgId;
                           });
    if (it != g_vecPendingMsgs.end())
        g_vecPendingMsgs.erase(it);
}

std::string PendingMessagesToJson() {
    Json::Value list(Json::arrayValue);
    {
        Guard lock(g_csGlobal);
        while (!g_vecPendingMsgs.empty()) {
            const int64_t receiver = g_vecPendingMsgs.back().m_n64ReceiverID;
            std::string text;
            for (auto it = g_vecPendingMsgs.begin(); it != g_vecPendingMsgs.end();) {
                if (it->m_n64ReceiverID != receiver) {
                    ++it;
                    continue;
                }
                if (it->m_byType == kTypeText) {
                    if (!text.empty())
                        text += ". ";
                    text += it->m_strText;
                }
                it = g_vecPendingMsgs.erase(it);
            }
            if (OnlyBlanksAndDots(text))
                continue;
            Json::Value element(Json::arrayValue);
            element.append(util::Int64ToString(receiver));
            element.append(2);
            element.append(CapAt100(text));
            list.append(element);
        }
    }
    return list.empty() ? std::string() : util::JsonToStyledText(list);
}

}  // namespace model
