// The contacts the user chatted with lately (g_vecRecentContacts, UI thread
// only; the most recent is last, one element per id).
#pragma once

#include <cstdint>
#include <string>

#include "model/globals.h"

namespace model {

// Moves the id to the end with the current time.
void TouchRecentContact(int64_t contactId);
void RemoveRecentContact(int64_t contactId);
// Appends unless the id is there already (the first time stays).
void InsertRecentContact(const RecentContact& entry);
// Fills the list from the stored form the login reply carries, in its
// order (a repeated id keeps its first time); elements that are not objects
// are skipped, a text that is no array adds nothing.
void LoadRecentContacts(const std::string& json);
// The stored form [{"i": id, "t": time}, ...]; "" for an empty list.
std::string RecentContactsToJson();
// The page form: the entries that are still contacts, with nickname (or id
// text), portrait file to show, the three privacy flags and "last_chattime".
std::string RecentContactsForPage();
// Local "%d-%02d-%02d %02d:%02d" (no seconds); "" when the time cannot be
// converted.
std::string FormatHistoryTime(int64_t time);

}  // namespace model
