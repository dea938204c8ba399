/*
 * Runs UPnP requests against the router without blocking the caller. A free function checks the
 * setting, resets the event where one is waited for and calls CPortMapper, which claims that
 * operation's busy flag and starts a worker. The worker asks the backend, which finds the router
 * anew each time, and posts the outcome to the main window. OnPortMapperNotification then updates
 * the shared flags and sets the event. Waiters are released on failure too, so they must read the
 * flag to learn the result.
 */
#include "net/port_mapper.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cstring>
#include <memory>

#include "model/globals.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "util/log.h"

namespace net {

PortMappingState& PortMapping() {
    static PortMappingState* state = new PortMappingState();
    return *state;
}

namespace {

// One IGD session: discovery, then the control URL of the WAN connection.
class MiniupnpcBackend final : public UpnpBackend {
public:
    MiniupnpcBackend(int delayMs, std::string url) : m_delayMs(delayMs), m_url(std::move(url)) {}

    // Entries are read by index until the router refuses one, which is how the end of its table
    // shows. The limit of 1,024 stops a router that never refuses. A refusal at index 0 therefore
    // yields an empty list and still true; false means that no usable router was found.
    bool List(std::vector<PortMappingRecord>& out) override {
        Session s(*this);
        if (!s.ok) return false;
        out.clear();
        for (int i = 0; i < 1024; ++i) {
            // The library call takes no buffer lengths, so these sizes must not be reduced below
            // what miniupnpc expects for each field.
            char ext[6] = {}, client[16] = {}, in[6] = {}, proto[4] = {}, desc[80] = {},
                 enabled[4] = {}, rhost[64] = {}, dur[16] = {};
            std::string index = std::to_string(i);
            if (UPNP_GetGenericPortMappingEntry(s.urls.controlURL, s.data.first.servicetype,
                                                index.c_str(), ext, client, in, proto, desc,
                                                enabled, rhost, dur) != UPNPCOMMAND_SUCCESS)
                break;
            PortMappingRecord r;
            // This is the entry's remote-host field, not the router's own public address.
            r.m_strExternalIP = rhost;
            r.m_strExternalPort = ext;
            r.m_strInternalPort = in;
            r.m_strProtocol = proto;
            r.m_strInternalClient = client;
            r.m_strEnabled = std::strcmp(enabled, "1") == 0 ? "Yes" : "No";
            r.m_strDescription = desc;
            out.push_back(r);
        }
        return true;
    }

    bool Add(const PortMappingRecord& r) override {
        Session s(*this);
        if (!s.ok) return false;
        // The null remote host admits any sender, and a lease of "0" asks for a mapping without an
        // expiry time.
        return UPNP_AddPortMapping(s.urls.controlURL, s.data.first.servicetype,
                                   r.m_strExternalPort.c_str(), r.m_strInternalPort.c_str(),
                                   r.m_strInternalClient.c_str(), r.m_strDescription.c_str(),
                                   r.m_strProtocol.c_str(), nullptr, "0") == UPNPCOMMAND_SUCCESS;
    }

    // External port and protocol alone identify the mapping, so a caller may leave the record's
    // other fields empty.
    bool Delete(const PortMappingRecord& r) override {
        Session s(*this);
        if (!s.ok) return false;
        return UPNP_DeletePortMapping(s.urls.controlURL, s.data.first.servicetype,
                                      r.m_strExternalPort.c_str(), r.m_strProtocol.c_str(),
                                      nullptr) == UPNPCOMMAND_SUCCESS;
    }

private:
    // Lives for one backend call. Each operation builds its own, so a list, an add and a delete
    // running at once share no URLs; the price is a new discovery each time when no URL was given.
    struct Session {
        UPNPUrls urls{};
        IGDdatas data{};
        bool ok = false;
        bool haveUrls = false;
        explicit Session(const MiniupnpcBackend& b) {
            char lan[64] = {};
            if (!b.m_url.empty()) {
                haveUrls = UPNP_GetIGDFromUrl(b.m_url.c_str(), &urls, &data, lan, sizeof(lan)) != 0;
                ok = haveUrls;
                return;
            }
            int err = 0;
            UPNPDev* devs = upnpDiscover(b.m_delayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &err);
            if (!devs) return;
            int r = UPNP_GetValidIGD(devs, &urls, &data, lan, sizeof(lan));
            freeUPNPDevlist(devs);
            // Tracked apart from ok: a device may be found and its URLs filled in although it is
            // no usable gateway, and those URLs still have to be freed.
            haveUrls = r != 0;
            // 2: a connected IGD whose external address is itself private
            // (a router behind another NAT); mapping there still helps peers
            // on that network.
            ok = r == 1 || r == 2;
        }
        ~Session() {
            if (haveUrls) FreeUPNPUrls(&urls);
        }
    };
    int m_delayMs;
    std::string m_url;
};

}  // namespace

std::unique_ptr<UpnpBackend> MakeMiniupnpcBackend(int discoverDelayMs, std::string url) {
    return std::make_unique<MiniupnpcBackend>(discoverDelayMs, std::move(url));
}

CPortMapper::CPortMapper() = default;
CPortMapper::~CPortMapper() = default;

// Replacing the backend destroys the old one, so call this while no operation runs: a worker uses
// its pointer without the lock.
void CPortMapper::SetBackend(std::unique_ptr<UpnpBackend> backend) {
    std::lock_guard lock(m_cs);
    m_backend = std::move(backend);
}

// Creates the default backend on first use. The lock covers only the creation and the read of the
// pointer; the router call itself runs outside it.
UpnpBackend* CPortMapper::Backend() {
    std::lock_guard lock(m_cs);
    if (!m_backend) m_backend = MakeMiniupnpcBackend();
    return m_backend.get();
}

std::vector<PortMappingRecord> CPortMapper::Mappings() const {
    std::lock_guard lock(m_cs);
    return m_vecMappings;
}

bool CPortMapper::Busy() const { return m_bRetrieving || m_bAdding || m_bDeleting; }

void CPortMapper::Notify(uint32_t code, int64_t value) {
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_PORTMAP_NOTIFY, nullptr, code, value);
}

bool CPortMapper::StartPortRetrieval() {
    if (!platform::IsWindow(platform::Windows().g_hMainWnd.load())) return false;
    bool expected = false;
    // The exchange both tests and claims the flag, so of two simultaneous calls just one starts a
    // worker. From then on the worker clears it, or the failure branch below when no thread
    // starts.
    if (!m_bRetrieving.compare_exchange_strong(expected, true)) return false;
    auto run = [this] {
        util::WriteLog("enter ThreadForPortRetrieval");
        Notify(PMN_RETRIEVAL_PROGRESS, 0);
        std::vector<PortMappingRecord> list;
        bool ok = Backend()->List(list);
        if (!ok) PortMapping().g_hPortListEvent.Set();  // nobody waits in vain
        {
            // The list is stored before the done notice goes out, because the handler of that
            // notice fetches it through Mappings(). A failed retrieval empties the old list.
            std::lock_guard lock(m_cs);
            m_vecMappings = ok ? list : std::vector<PortMappingRecord>{};
        }
        Notify(PMN_RETRIEVAL_DONE, ok ? 0 : kPortMapFailed);
        // Cleared last, so a new start made right after the done notice may still be refused.
        m_bRetrieving = false;
    };
    if (platform::StartThread("PortRetrieval", run) == platform::kNoThread) {
        m_bRetrieving = false;
        return false;
    }
    return true;
}

bool CPortMapper::StartAddMapping(const PortMappingRecord& r) {
    if (!platform::IsWindow(platform::Windows().g_hMainWnd.load())) return false;
    bool expected = false;
    if (!m_bAdding.compare_exchange_strong(expected, true)) return false;
    // Written only after the flag is claimed: the worker reads this member, and no other add can
    // overwrite it until the flag falls.
    m_addRecord = r;
    auto run = [this] {
        util::WriteLog("enter ThreadToAddMapping");
        Notify(PMN_ADD_PROGRESS, 0);
        bool ok = Backend()->Add(m_addRecord);
        if (!ok) PortMapping().g_hPortMappedEvent.Set();
        Notify(PMN_ADD_DONE, ok ? 0 : kPortMapFailed);
        m_bAdding = false;
    };
    if (platform::StartThread("PortAdd", run) == platform::kNoThread) {
        m_bAdding = false;
        return false;
    }
    return true;
}

bool CPortMapper::StartDeleteMapping(const PortMappingRecord& r) {
    if (!platform::IsWindow(platform::Windows().g_hMainWnd.load())) return false;
    bool expected = false;
    if (!m_bDeleting.compare_exchange_strong(expected, true)) return false;
    m_deleteRecord = r;
    // Deletion has no event to set; its outcome travels only in the done notice.
    auto run = [this] {
        util::WriteLog("enter ThreadToDeleteMapping");
        PortMappingRecord rec = m_deleteRecord;
        Notify(PMN_DELETE_PROGRESS, 0);
        bool ok = Backend()->Delete(rec);
        Notify(PMN_DELETE_DONE, ok ? 0 : kPortMapFailed);
        m_bDeleting = false;
    };
    if (platform::StartThread("PortDelete", run) == platform::kNoThread) {
        m_bDeleting = false;
        return false;
    }
    return true;
}

namespace {
// UPnP=0 in settings.ini: no road asks the router anything, so not even a
// discovery datagram leaves. Whoever waits for an answer is let go at once.
bool UpnpAllowed(EngineRuntime& rt) { return rt.Settings().upnpEnabled; }
}  // namespace

bool StartPortRetrieval(EngineRuntime& rt) {
    if (!UpnpAllowed(rt)) {
        PortMapping().g_hPortListEvent.Set();
        return false;
    }
    // The reset must come before the start. A worker that fails quickly sets the event itself, and
    // a later reset would wipe that out and leave the waiter hanging.
    PortMapping().g_hPortListEvent.Reset();
    PortMapping().g_bPortListRetrieved = 0;
    return PortMapping().g_PortMapper.StartPortRetrieval();
}

int AddPortMapping(EngineRuntime& rt, int32_t port) {
    if (!UpnpAllowed(rt)) {
        PortMapping().g_hPortMappedEvent.Set();
        return 0;
    }
    PortMapping().g_hPortMappedEvent.Reset();
    PortMappingRecord r;
    r.m_strExternalPort = std::to_string(port);
    r.m_strProtocol = "UDP";
    {
        // The local address is shared text, so it is copied under the global lock, which is
        // released before the mapper starts.
        std::lock_guard lock(model::g_csGlobal);
        r.m_strInternalClient = model::AddressesUnderLock().g_strIPLocal;
    }
    r.m_strInternalPort = std::to_string(port);
    r.m_strEnabled = "Yes";
    r.m_strDescription = "tarevo";
    // With no worker started, no notice would come to set the event.
    if (!PortMapping().g_PortMapper.StartAddMapping(r)) PortMapping().g_hPortMappedEvent.Set();
    return 0;
}

void DeletePortMapping(EngineRuntime& rt) {
    // The flag rises only when the router confirmed an add, so a mapping that merely appears in
    // the retrieved list is not removed here.
    if (!PortMapping().g_bPortMapped.load() || !UpnpAllowed(rt)) return;
    int32_t port;
    {
        std::lock_guard lock(model::g_csGlobal);
        port = model::AddressesUnderLock().g_nPortExternal;
    }
    util::WriteLogF("delete NAT mapped port=%d", port);
    PortMappingRecord r;
    r.m_strExternalPort = std::to_string(port);
    r.m_strProtocol = "UDP";
    PortMapping().g_PortMapper.StartDeleteMapping(r);
}

// Handles the done codes; progress codes pass through without effect. A result of 0 is success,
// and anything else leaves the flags as they were.
void OnPortMapperNotification(uint32_t code, int64_t result) {
    if (code == PMN_RETRIEVAL_DONE) {
        if (result == 0) {
            // Copied before g_csGlobal is taken, so the mapper's own lock is not acquired inside
            // the global one.
            std::vector<PortMappingRecord> copy = PortMapping().g_PortMapper.Mappings();
            std::lock_guard lock(model::g_csGlobal);
            PortMapping().g_vecPortMappings = std::move(copy);
            PortMapping().g_bPortListRetrieved = 1;
        }
        // Set after the list and flag are in place, so a woken waiter finds them ready.
        PortMapping().g_hPortListEvent.Set();
    } else if (code == PMN_ADD_DONE) {
        if (result == 0) PortMapping().g_bPortMapped = 1;
        PortMapping().g_hPortMappedEvent.Set();
    } else if (code == PMN_DELETE_DONE) {
        // Gone from the router: a later delete would ask for nothing.
        if (result == 0) PortMapping().g_bPortMapped = 0;
    }
}

}  // namespace net
