// Offline messages of the login reply, handed to the main window one at a
// time: the order, the pace, the stop at exit and what each becomes. No GTK;
// the window side (main/offline_msgs.cpp) supplies the actions.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "main/core/session.h"
#include "model/message_record.h"

namespace mainwnd {

// What one offline message is handed over as.
enum class OfflineHandOver {
    PeerMessage,   // an application (13) or added notice (14) from a contact
    GiftsNotice,   // type 36: only the gifts box
    OfflineMsg,    // everything else: the offline-message handler decides
};
OfflineHandOver DecideOfflineHandOver(uint8_t type, bool senderIsContact);

struct OfflineNotifyEnv {
    std::function<bool()> closing;
    std::function<bool(int64_t)> isContact;
    // Portrait fetches; their result is ignored.
    std::function<void(const StrangerMsg&)> ensureSenderPortrait;
    std::function<void(const StrangerMsg&)> ensureCrowdPortrait;
    std::function<void(const StrangerMsg&, OfflineHandOver)> handOver;
    std::function<void(int ms)> sleep;
};

inline constexpr int kOfflineNoticeGapMs = 1000;

// Walks the list in order: at most one hand-over per gap, none once closing.
void RunOfflineMsgsNotify(const std::vector<StrangerMsg>& msgs, const OfflineNotifyEnv& env);

// Kinds the offline-message handler shows (2, 13, 14, 33, 34, 36).
bool IsOfflineKindShown(uint8_t type);

// The record a shown offline message becomes: type, sender, crowd, post
// time, the text in code page 936 as plain text (flag 1, no head).
model::MessageRecord BuildOfflineMessageRecord(const StrangerMsg& m);

}  // namespace mainwnd
