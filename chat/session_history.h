#pragma once
// The signed-in user's history files.

#include "model/history.h"

namespace chat {

// The history files of the user now signed in (<data>/<uid>/history, the
// session's history key).
model::HistoryFiles SessionHistory();

// The crowds' history files of that user: one file per crowd id in their
// own folder (<data>/<uid>/crowd_history), so a crowd id never meets a user id.
model::HistoryFiles CrowdHistory();

}  // namespace chat
