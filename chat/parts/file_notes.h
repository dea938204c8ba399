// What the chat window's file part says of its transfers: the choosers'
// titles and the kept note of each transfer's outcome, naming what it carried.
#pragma once

#include <string>

#include "chat/parts/file_transfer.h"

namespace chat {

// The title of the chooser: what the chosen paths are for.
const char* ChooserTitle(ChooseWhat what);

// A transfer's outcome with what it carried; the page keeps the line.
void AppendTransferNote(CPalvoChat& w, const std::string& outcome, int type);
void AppendTransferNote(CPalvoChat& w, const std::string& outcome, int type, int action,
                        const std::string& param);

}  // namespace chat
