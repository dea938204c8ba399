#include "model/pending_messages.h"

#include <algorithm>
#include <mutex>
#include <vector>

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
        auto& pending = Lists().g_vecPendingMsgs;
        // The receiver of the last task first; its texts in the order written,
        // each an element of its own: the service keeps each element as one
        // offline message, so the receiver gets the texts as they were sent
        // (joined, it could not tell where one ended). Never cut: a text is at
        // most what one offline message holds.
        while (!pending.empty()) {
            const int64_t receiver = pending.back().m_n64ReceiverID;
            std::vector<std::string> texts;
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->m_n64ReceiverID != receiver) {
                    ++it;
                    continue;
                }
                // A message of pictures only has no text to hand over.
                if (it->m_byType == kTypeText && !OnlyBlanksAndDots(it->m_strText)) texts.push_back(it->m_strText);
                it = pending.erase(it);
            }
            for (const std::string& text : texts) {
                Json::Value element(Json::arrayValue);
                element.append(util::Int64ToString(receiver));
                element.append(2);
                element.append(text);
                list.append(element);
            }
        }
    }
    return list.empty() ? std::string() : util::JsonToStyledText(list);
}

}  // namespace model
