/*
 * Keeps the ordered list of merged conversations with the one shown, and converts that list to and
 * from the page's JSON. PickMergedPeers and ParseMergedIds both yield plain id lists of the kind
 * MergePanel::Reset takes. The panel's changing methods must run on the UI thread and keep one
 * rule: the selected id is in the list, or 0 when the list is empty.
 */
#include "chat/core/merge_panel.h"

#include <algorithm>

#include <json/value.h>

#include "util/json.h"
#include "platform/message_queue.h"

namespace chat {

int32_t g_bMergeChatWindows = 0;

void MergePanel::Reset(const std::vector<int64_t>& ids) {
    platform::AssertOnUiThread();
    Clear();
    for (int64_t id : ids)
        if (id > 0 && !Contains(id)) m_ids.push_back(id);
    if (!m_ids.empty()) m_selected = m_ids.front();
}

bool MergePanel::Prepend(int64_t id) {
    platform::AssertOnUiThread();
    // An id already in the panel is neither moved nor shown; Select is the call that shows it.
    if (id <= 0 || Contains(id)) return false;
    m_ids.insert(m_ids.begin(), id);
    m_selected = id;
    return true;
}

bool MergePanel::Remove(int64_t id) {
    platform::AssertOnUiThread();
    auto it = std::find(m_ids.begin(), m_ids.end(), id);
    if (it == m_ids.end()) return false;
    m_ids.erase(it);
    // Runs after the erase, so front() is a conversation that remains. Removing one that is not
    // shown leaves the selection alone.
    if (m_selected == id) m_selected = m_ids.empty() ? 0 : m_ids.front();
    return true;
}

bool MergePanel::Select(int64_t id) {
    platform::AssertOnUiThread();
    if (id == m_selected || !Contains(id)) return false;
    m_selected = id;
    return true;
}

void MergePanel::Clear() {
    platform::AssertOnUiThread();
    m_ids.clear();
    m_selected = 0;
}

bool MergePanel::Contains(int64_t id) const { return IndexOf(id) >= 0; }

int MergePanel::IndexOf(int64_t id) const {
    auto it = std::find(m_ids.begin(), m_ids.end(), id);
    return it == m_ids.end() ? -1 : static_cast<int>(it - m_ids.begin());
}

std::vector<int64_t> PickMergedPeers(int64_t selfPeer, const std::vector<MergeCandidate>& windows) {
    std::vector<int64_t> out;
    for (const MergeCandidate& w : windows) {
        // The window where merging was switched on is left out too, so the result holds just the
        // other peers.
        if (w.mode != CHAT_SINGLE || w.callWaitBar || w.key == selfPeer || w.key <= 0) continue;
        if (std::find(out.begin(), out.end(), w.key) == out.end()) out.push_back(w.key);
    }
    return out;
}

namespace {

Json::Value ItemValue(const MergedContactItem& item) {
    Json::Value v(Json::objectValue);
    v["contact_id"] = Json::Int64(item.contactId);
    v["nickname"] = !item.nickname.empty() ? item.nickname : (item.contactId ? std::to_string(item.contactId) : "");
    v["portrait"] = item.portrait;
    v["online_status"] = item.onlineStatus;
    v["focus"] = item.focus ? 1 : 0;
    return v;
}

}  // namespace

std::string MergedContactItemJson(const MergedContactItem& item) { return util::JsonToCompactText(ItemValue(item)); }

std::string MergedContactItemsJson(const std::vector<MergedContactItem>& items) {
    Json::Value a(Json::arrayValue);
    for (const MergedContactItem& i : items) a.append(ItemValue(i));
    return util::JsonToCompactText(a);
}

std::vector<int64_t> ParseMergedIds(const std::string& json) {
    std::vector<int64_t> out;
    Json::Value v;
    if (!util::ParseJson(json, v) || !v.isArray()) return out;
    for (const Json::Value& e : v) {
        // Other element types, such as null, objects or fractions, are passed over before the
        // conversion. Repeated ids stay in the list; MergePanel::Reset drops them.
        if (!e.isString() && !e.isIntegral()) continue;
        const int64_t id = util::JsonToInt64(e);
        if (id > 0) out.push_back(id);
    }
    return out;
}

std::string MergedIdsJson(const std::vector<int64_t>& ids) {
    Json::Value a(Json::arrayValue);
    for (int64_t id : ids) a.append(std::to_string(id));
    return util::JsonToCompactText(a);
}

CascadePos SplitCascadePosition(int anchorLeft, int anchorTop, int index, int screenWidth, int screenHeight,
                                const std::function<int(int)>& random) {
    // Index 0 is already one step away from the corner. With the corner at (100, 60), index 1
    // gives a step of 80 and starts at (20, -20).
    const int step = 40 * (index + 1);
    CascadePos p{anchorLeft - step, anchorTop - step};
    // The top is corrected before the left because this shift can itself push x below 0: (20, -20)
    // becomes x = -20 with y in 0..99, and the next check then draws a new x and lowers y by 40 to
    // 139.
    if (p.y < 0) {
        p.y = random(100);
        p.x -= 40;
    }
    if (p.x < 0) {
        p.x = random(100);
        p.y += random(100) + 40;
    }
    if (p.x > screenWidth - 40) {
        p.x -= 40;
        p.y -= 20;
    }
    if (p.y > screenHeight - 40) {
        p.y -= 40;
        p.x -= 20;
    }
    return p;
}

}  // namespace chat
