// Link detection: for every candidate of one selection, a direct packet
// (phase 0), hole punching through the peer's PS server (phase 1) and the
// relay through its HS server (phase 2). The engine marks the records that
// answer; each phase's candidates drop out once linked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "model/contact_record.h"

namespace net {

class EngineRuntime;

struct LinkDetectParams {
    enum Kind : int32_t { AllContacts = 0, OneContact = 1, CrowdMembers = 2, Queue = 3 };
    int32_t kind = AllContacts;
    int64_t id = 0;  // the contact (kind 1) or the crowd (kind 2)
};

// What the end of a run calls on other parts of the program.
struct LinkDetectHooks {
    // Starts the heartbeat thread unless it runs (default: StartHeartBeatOnce).
    std::function<void()> startHeartBeat;
    // Points the transfers of a contact at its new addresses (end of a run
    // during an address change).
    std::function<void(const model::ContactRecord&)> updateTransferAddresses;
};

// Copies candidate `index` of the selection under g_csGlobal. done is set
// when the index is past the end.
void PickLinkCandidate(int32_t index, model::ContactRecord& out, bool& done, const LinkDetectParams& p);

// True when the candidate needs a link (the filter of every phase).
bool NeedsLink(model::ContactRecord& candidate);

// Once per runtime: the contacts that were online but unlinked when the first
// run ended, to be tried again later. True when there is anyone to retry.
bool BuildLinkDetectQueue(EngineRuntime& rt);
// For tests: forget that the queue was built.
void ResetLinkDetectQueueForTesting(EngineRuntime& rt);

// What one run sent, by phase; phasesRun counts the phases that sent anything.
struct LinkDetectReport {
    int sent[3] = {0, 0, 0};
    int phasesRun = 0;
    bool ended = false;  // false when the run was stopped or the program closes
};

// One run. `stop` ends it before the next candidate, without the end steps.
LinkDetectReport ThreadLinkDetect(EngineRuntime& rt, const LinkDetectParams& p, const std::atomic<bool>& stop);

// Starts a run on its own thread; the returned flag stops it. The runtime
// must outlive the thread.
std::shared_ptr<std::atomic<bool>> StartLinkDetect(EngineRuntime& rt, const LinkDetectParams& p);

}  // namespace net
