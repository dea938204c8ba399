#pragma once
// Crowd notices between members: sending one to every member of the user's
// own list, and applying one that a member sent (after the sender check of
// model::AcceptCrowdNotice). Display-free; the window side refreshes views
// and pages from the outcome.

#include <cstdint>
#include <functional>
#include <string>

#include "model/crowd_notice.h"
#include "model/message_record.h"
#include "net/transfer_task.h"

namespace net {
class EngineRuntime;
}

namespace mainwnd {

enum class CrowdNoticeSend {
    Refused,     // unknown crowd, or one the user was removed from or that is dismissed
    NoReceiver,  // nobody in the list has complete and fresh addresses
    Started,
    Failed,      // the engine took no task (pool full, no thread), also after a retry
};

// Starts the send of a task; -1 when it was not taken (net::StartMsgSend).
using CrowdNoticeStarter = std::function<int(const net::TransferTask&)>;
// The engine's sender, unless a test replaces it.
void SetCrowdNoticeStarterForTesting(CrowdNoticeStarter starter);

// Each sends through `rt`, the engine runtime of the session.
CrowdNoticeSend SendCrowdNotice(net::EngineRuntime& rt, int64_t crowdId, uint8_t type, int64_t subjectId,
                                const std::string& text1, const std::string& text2, int64_t value);
CrowdNoticeSend SendCrowdNotice16(net::EngineRuntime& rt, int64_t crowdId, int64_t memberId);
CrowdNoticeSend SendCrowdNotice17(net::EngineRuntime& rt, int64_t crowdId, const std::string& nickname);
CrowdNoticeSend SendCrowdConfigNotice(net::EngineRuntime& rt, int64_t crowdId, const std::string& notice,
                                      int64_t noticeTime);
CrowdNoticeSend SendCrowdNotice19(net::EngineRuntime& rt, int64_t crowdId);
CrowdNoticeSend SendCrowdNicknameNotice(net::EngineRuntime& rt, int64_t crowdId, const std::string& nickname);

using model::CrowdNoticeOutcome;

// Applies a received notice of types 16 to 19 or 46 (the record as the
// engine posted it, the head still enciphered for 18 and 46). Nothing
// changes when the crowd is unknown, the sender check fails or the body is
// short.
CrowdNoticeOutcome ApplyCrowdNotice(const model::MessageRecord& record);

}  // namespace mainwnd
