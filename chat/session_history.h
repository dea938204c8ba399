#pragma once
// The signed-in user's history files.

#include "model/history.h"

namespace chat {

// The history files of the user now signed in (<data>/<uid>/history, the
// session's history key).
model::HistoryFiles SessionHistory();

}  // namespace chat
