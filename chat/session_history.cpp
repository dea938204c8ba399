/*
 * Builds the history file objects for the signed-in user. Folder and key are read from the session
 * globals at each call, so the object matches whoever is signed in at that moment.
 */
#include "chat/session_history.h"

#include <algorithm>

#include "model/globals.h"
#include "util/paths.h"
#include "util/session_globals.h"

namespace chat {

namespace {

model::HistoryKey SessionKey() {
    model::HistoryKey key;
    key.text = model::Session().g_strHistoryKey;
    std::copy(model::Session().g_nHistoryKey, model::Session().g_nHistoryKey + 4, key.words);
    return key;
}

}  // namespace

model::HistoryFiles SessionHistory() {
    return model::HistoryFiles(util::GetUserSubFolder("history", util::Process().g_strUserID), SessionKey());
}

model::HistoryFiles CrowdHistory() {
    return model::HistoryFiles(util::GetUserSubFolder("crowd_history", util::Process().g_strUserID), SessionKey());
}

}  // namespace chat
