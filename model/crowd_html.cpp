/*
 * Builds the HTML for the account page's group list and for the lines of a conversation. The group
 * list is read under g_csGlobal, with names escaped on their way into the items. Chat lines are
 * stored in the record itself, where the oldest make room for new ones; BuildCrowdMemberChatLine
 * finds a crowd member's record under the lock and leaves the rest to BuildChatLineHtml.
 */
#include "model/crowd_html.h"

#include <cstdio>
#include <mutex>

#include "model/globals.h"
#include "model/record_lists.h"

namespace model {

namespace {

std::string GroupItem(int32_t id, const std::string& name, bool selected) {
    // The longer head with an 11-character id takes 64 characters plus the terminator, so 96 is
    // enough. The name, of any length, is joined outside the buffer.
    char head[96];
    std::snprintf(head, sizeof head, selected ? "<li class=\"ac_group_item group_item_sel\" group_id=\"%d\">"
                                              : "<li class=\"ac_group_item\" group_id=\"%d\">",
                  id);
    return head + EscapeHtmlText(name) + "</li>";
}

std::string Head(bool defaultSelected) {
    return GroupItem(kDefaultGroupID, "不加入任何组", defaultSelected) + "<li class=\"ac_group_item_sp\"></li>";
}

}  // namespace

std::string EscapeHtmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an entity just written is not escaped again.
    // Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string BuildGroupListHtml(const std::vector<AccountRecord>& accounts) {
    int32_t selection = accounts.empty() ? kDefaultGroupID : accounts.front().m_nJoinGroup;
    // Anything outside 0 to 8 counts as no group: -1 and 9 both become 8.
    if (selection < 0 || selection > kDefaultGroupID)
        selection = kDefaultGroupID;
    std::string body;
    bool carried = false;
    {
        std::lock_guard<platform::RecursiveLock> lock(g_csGlobal);
        const auto& groups = Lists().g_vecContactGroups;
        if (groups.empty())
            body = "<li class=\"ac_group_item_empty\">（没有创建任何组）</li>";
        for (const ContactGroup& g : groups) {
            const bool selected = g.m_nGroupID == selection;
            carried = carried || selected;
            body += GroupItem(g.m_nGroupID, g.m_strGroupName, selected);
        }
    }
    // The head comes first in the text but is built last, because only the loop shows whether the
    // selected group exists. With selection 3 and no group 3, the default item is marked instead.
    return Head(selection == kDefaultGroupID || !carried) + body;
}

void EraseFirstString(std::vector<std::string>& lines) {
    if (!lines.empty())
        lines.erase(lines.begin());
}

// Takes no lock; for a record in the shared lists the caller must hold g_csGlobal.
void BuildChatLineHtml(ContactRecord& record, const std::string& text, int32_t emoticon, int32_t fromPeer) {
    while (record.m_vecChatLines.size() >= kMaxChatLines)
        EraseFirstString(record.m_vecChatLines);
    std::string line = fromPeer ? "<div class=\"chat_peer\"><span>" : "<div class=\"chat_me\"><span>";
    line += text;
    // A negative emoticon means none; otherwise the class number is the value less 400, so 412
    // gives e_base12.
    if (emoticon >= 0)
        line += "</span><span class=\"e_base" + std::to_string(emoticon - 400) + "\"></span></div>";
    else
        line += "</span></div>";
    record.m_vecChatLines.push_back(std::move(line));
}

// Here fromPeer comes before emoticon, the reverse of BuildChatLineHtml; both are int32_t, so the
// compiler would not notice a swap. Created crowds are searched before attended ones, and without
// a matching member nothing is stored.
void BuildCrowdMemberChatLine(int64_t crowdId, int64_t memberId, const std::string& text, int32_t fromPeer,
                              int32_t emoticon) {
    std::lock_guard<platform::RecursiveLock> lock(g_csGlobal);
    for (auto* table : {&Lists().g_vecCreatedCrowds, &Lists().g_vecAttendedCrowds})
        for (CrowdRecord& c : *table)
            if (c.m_n64CrowdID == crowdId)
                if (ContactRecord* m = FindMember(c, memberId)) {
                    BuildChatLineHtml(*m, text, emoticon, fromPeer);
                    return;
                }
}

}  // namespace model
