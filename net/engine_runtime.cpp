/*
 * Settings are copied in and out under a lock, while wirings are published through an atomic
 * pointer, so senders read them without locking and only writers queue on a mutex. Each new wiring
 * is stored in m_wirings before its pointer is released, and replaced ones stay there. Send uses
 * whichever wiring is in force when it is called.
 */
#include "net/engine_runtime.h"

#include <sys/socket.h>

#include "util/peer_addr.h"

namespace net {

// A default wiring is published here so that Wiring() has a valid pointer to dereference before
// the first Wire.
EngineRuntime::EngineRuntime() {
    m_wirings.push_back(std::make_unique<const EngineWiring>());
    m_wiring.store(m_wirings.back().get(), std::memory_order_release);
}

EngineSettings EngineRuntime::Settings() const {
    std::lock_guard lock(m_settingsMutex);
    return m_settings;
}

void EngineRuntime::Configure(const EngineSettings& s) {
    std::lock_guard lock(m_settingsMutex);
    m_settings = s;
}

const EngineWiring* EngineRuntime::Wire(EngineWiring wiring) {
    std::lock_guard lock(m_wireMutex);
    m_wirings.push_back(std::make_unique<const EngineWiring>(std::move(wiring)));
    return m_wiring.exchange(m_wirings.back().get(), std::memory_order_acq_rel);
}

// The edit works on a copy with m_wireMutex held, so concurrent edits are not lost; it must not
// call Wire or Rewire itself, which would deadlock.
const EngineWiring* EngineRuntime::Rewire(const std::function<void(EngineWiring&)>& edit) {
    std::lock_guard lock(m_wireMutex);
    EngineWiring next = *m_wiring.load(std::memory_order_acquire);
    edit(next);
    m_wirings.push_back(std::make_unique<const EngineWiring>(std::move(next)));
    return m_wiring.exchange(m_wirings.back().get(), std::memory_order_acq_rel);
}

bool EngineRuntime::Send(const uint8_t* data, size_t len, const sockaddr_in& to) {
    if (!util::IsValidSockAddr(to)) return false;
    const EngineWiring& wiring = Wiring();
    if (wiring.sendToPeer) return wiring.sendToPeer(data, len, to);
    const int sock = m_state.g_skMsgEngine.load();
    if (sock < 0) return false;
    // An error (-1) compares unequal to len and so returns false.
    return ::sendto(sock, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(len);
}

EngineRuntime& Runtime() {
    static EngineRuntime* runtime = new EngineRuntime();
    return *runtime;
}

}  // namespace net
