// UPnP port mapping through the router (miniupnpc). Each operation runs on a
// worker thread of its own and reports to the main window with
// WM_PORTMAP_NOTIFY; the main window hands the report to
// OnPortMapperNotification, which sets the events the engine waits for.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace net {

class EngineRuntime;

struct PortMappingRecord {
    std::string m_strExternalIP;
    std::string m_strExternalPort;
    std::string m_strInternalPort;
    std::string m_strProtocol;
    std::string m_strInternalClient;
    std::string m_strEnabled;  // "Yes" or "No"
    std::string m_strDescription;
};

// Notification codes (wParam of WM_PORTMAP_NOTIFY).
enum PortMapNotify : uint32_t {
    PMN_RETRIEVAL_PROGRESS = 0x01,
    PMN_RETRIEVAL_DONE = 0x02,
    PMN_ADD_PROGRESS = 0x21,
    PMN_ADD_DONE = 0x22,
    PMN_DELETE_PROGRESS = 0x81,
    PMN_DELETE_DONE = 0x82,
};
inline constexpr int64_t kPortMapFailed = 0x80004005;

// The router side of the mapper; tests put a fake in its place.
class UpnpBackend {
public:
    virtual ~UpnpBackend() = default;
    // The router's mappings; false when no router answers.
    virtual bool List(std::vector<PortMappingRecord>& out) = 0;
    virtual bool Add(const PortMappingRecord& r) = 0;
    virtual bool Delete(const PortMappingRecord& r) = 0;
};

// miniupnpc: discovery on the local network (or the given description URL).
std::unique_ptr<UpnpBackend> MakeMiniupnpcBackend(int discoverDelayMs = 2000,
                                                  std::string descriptionUrl = "");

class CPortMapper {
public:
    CPortMapper();
    virtual ~CPortMapper();

    // Each refuses (false) while its thread runs or when no main window exists.
    bool StartPortRetrieval();
    bool StartAddMapping(const PortMappingRecord& r);
    bool StartDeleteMapping(const PortMappingRecord& r);

    std::vector<PortMappingRecord> Mappings() const;
    void SetBackend(std::unique_ptr<UpnpBackend> backend);
    // True while any of the three threads runs.
    bool Busy() const;

private:
    void Notify(uint32_t code, int64_t value);
    UpnpBackend* Backend();

    // Guards m_vecMappings and the backend's creation. Lock order: a leaf;
    // never held across a router call (they take seconds) or Notify.
    mutable std::mutex m_cs;
    std::vector<PortMappingRecord> m_vecMappings;
    std::unique_ptr<UpnpBackend> m_backend;
    std::atomic<bool> m_bRetrieving{false}, m_bAdding{false}, m_bDeleting{false};
    PortMappingRecord m_addRecord, m_deleteRecord;
};

// The router mapping's shared state, in one object. Owner: the UI thread
// starts the retrieval and the add; the mapper's threads report through the
// main window, whose handler (UI thread) stores the list. The engine thread
// waits on the two events and reads the flags, which are atomics.
struct PortMappingState {
    CPortMapper g_PortMapper;
    std::vector<PortMappingRecord> g_vecPortMappings;  // under model::g_csGlobal
    platform::ManualResetEvent g_hPortListEvent;
    platform::ManualResetEvent g_hPortMappedEvent;
    std::atomic<int32_t> g_bPortListRetrieved {0};
    std::atomic<int32_t> g_bPortMapped {0};
};

// The one instance; built on first use and never destroyed, so a mapper
// thread the exit path could not join still finds it.
PortMappingState& PortMapping();

// Resets the list event and flag, then starts the retrieval.
bool StartPortRetrieval(EngineRuntime& rt);
// The static mapping {port -> g_strIPLocal:port, "UDP", "tarevo"}. When the
// add cannot start, g_hPortMappedEvent is set at once. Returns 0.
int AddPortMapping(EngineRuntime& rt, int32_t port);
// Only when a mapping was added: removes the mapping of g_nPortExternal.
void DeletePortMapping(EngineRuntime& rt);
// The main window's handler of WM_PORTMAP_NOTIFY.
void OnPortMapperNotification(uint32_t code, int64_t result);

}  // namespace net
