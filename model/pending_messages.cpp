#include "model/pending_messages.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <json/value.h>

#include "model/message_record.h"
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

// What the receiver keeps of an offline message: its text in code page 936,
// at most a message record's payload.
bool FitsOneMessage(const std::string& text) {
    return util::StringToCp936(text).size() <= MessageRecord::kPayloadMax;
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
        // One element per receiver, the receiver of the last task first; its
        // texts are joined in the order written. Never cut: the service delivers
        // the element as one offline message, so a cut would lose what was
        // typed, and a text that would make it longer than the receiver keeps
        // of one starts another element.
        while (!pending.empty()) {
            const int64_t receiver = pending.back().m_n64ReceiverID;
            std::vector<std::string> texts;
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->m_n64ReceiverID != receiver) {
                    ++it;
                    continue;
                }
                if (it->m_byType == kTypeText) {
                    if (!texts.empty() && FitsOneMessage(texts.back() + ". " + it->m_strText))
                        texts.back() += ". " + it->m_strText;
                    else
                        texts.push_back(it->m_strText);
                }
                it = pending.erase(it);
            }
            for (const std::string& text : texts) {
                if (OnlyBlanksAndDots(text))
                    continue;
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
