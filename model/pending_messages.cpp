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
    Lists().g_vecPendingMsgs.push_back(message);
}

void RemovePendingMessage(int32_t msgId, int64_t receiverId) {
    Guard lock(g_csGlobal);
    if (ContactRecord* c = FindContact(receiverId)) {
        auto& ids = c->m_vecPendingMsgIds;
        auto it = std::find(ids.begin(), ids.end(), static_cast<int64_t>(msgId));
        if (it != ids.end())
            ids.erase(it);
    }
    auto it = std::find_if(Lists().g_vecPendingMsgs.begin(), Lists().g_vecPendingMsgs.end(),
                           [&](const PendingMessage& m) {
                               return m.m_n64ReceiverID == receiverId && m.m_nMsgID == msgId;
                           });
    if (it != Lists().g_vecPendingMsgs.end())
        Lists().g_vecPendingMsgs.erase(it);
}

std::string PendingMessagesToJson() {
    Json::Value list(Json::arrayValue);
    {
        Guard lock(g_csGlobal);
        // One element per text, whole and in the order written: the service keeps
        // each element as one offline message, so joining or cutting them here
        // would lose what the user wrote.
        for (const PendingMessage& m : Lists().g_vecPendingMsgs) {
            if (m.m_byType != kTypeText || OnlyBlanksAndDots(m.m_strText))
                continue;
            Json::Value element(Json::arrayValue);
            element.append(util::Int64ToString(m.m_n64ReceiverID));
            element.append(2);
            element.append(m.m_strText);
            list.append(element);
        }
        Lists().g_vecPendingMsgs.clear();
    }
    return list.empty() ? std::string() : util::JsonToStyledText(list);
}

}  // namespace model
