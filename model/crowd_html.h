// Small HTML builders of the data model: the own-group list of the
// add-contact dialog, and the last chat lines kept per crowd member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/contact_record.h"
#include "model/settings.h"

namespace model {

// &, <, >, " and ' as entities: for every name a page shows as markup.
std::string EscapeHtmlText(const std::string& text);

// The <li> items of the own contact groups, the one new contacts go to
// (m_nJoinGroup of the first account; out of range or unknown: the default
// group 8) in the selected form. Group names are escaped.
std::string BuildGroupListHtml(const std::vector<AccountRecord>& accounts);

inline constexpr size_t kMaxChatLines = 50;
void EraseFirstString(std::vector<std::string>& lines);
// Appends one line (the oldest goes first when 50 are held). text is HTML
// already: callers escape what came from a peer. emoticon -1: none.
void BuildChatLineHtml(ContactRecord& record, const std::string& text, int32_t emoticon, int32_t fromPeer);
// The same on the member record of the crowd, under g_csGlobal (created
// crowds searched first); nothing when the member is not found.
void BuildCrowdMemberChatLine(int64_t crowdId, int64_t memberId, const std::string& text, int32_t fromPeer,
                              int32_t emoticon);

}  // namespace model
