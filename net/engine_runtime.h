// The engine's runtime: its shared state, its settings and its wiring in one
// object. The program has one, given its settings and wiring when the
// session starts; each engine thread is handed it when it starts and passes
// it on to what it calls.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "net/engine.h"
#include "net/engine_settings.h"
#include "net/engine_wiring.h"

namespace net {

class EngineRuntime {
public:
    EngineRuntime();
    EngineRuntime(const EngineRuntime&) = delete;
    EngineRuntime& operator=(const EngineRuntime&) = delete;

    EngineState& State() { return m_state; }

    // What the next start reads. Lock order: a leaf, held only to copy or
    // replace the record.
    EngineSettings Settings() const;
    void Configure(const EngineSettings& s);

    // The wiring in force: one atomic read, no lock and no count, so every
    // datagram may ask. A wiring once given is kept until the runtime ends,
    // so a thread that read one may go on using it.
    const EngineWiring& Wiring() const { return *m_wiring.load(std::memory_order_acquire); }
    // Puts a new wiring in force (start-up and tests); returns the one it
    // replaced.
    const EngineWiring* Wire(EngineWiring wiring);
    const EngineWiring* Rewire(const std::function<void(EngineWiring&)>& edit);

    // Sends one datagram: the wiring's sender, else the engine's socket.
    // Refuses (false, nothing sent) an address that may not be sent to.
    bool Send(const uint8_t* data, size_t len, const sockaddr_in& to);

private:
    EngineState m_state;
    mutable std::mutex m_settingsMutex;
    EngineSettings m_settings;
    // Lock order: a leaf, taken only by the writers of the wiring.
    std::mutex m_wireMutex;
    std::deque<std::unique_ptr<const EngineWiring>> m_wirings;
    std::atomic<const EngineWiring*> m_wiring;
};

// The program's runtime; built on first use and never destroyed, so a worker
// the exit path could not join still finds it.
EngineRuntime& Runtime();

}  // namespace net
