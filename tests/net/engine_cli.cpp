// Starts the engine once and reports on stdout, for the scripts that run it
// inside private network namespaces:
//   READY ext=<ip>:<port> local=<port> mapped=<0|1> public=<0|1> ms=<start-up time>
//   HEARTBEAT id=<id>        (a heartbeat reached the engine)
//   FAILED ms=<time>
// Usage: net_engine_cli --ps ip:port[,ip:port] --hs ip:port --ms ip:port --rs ip:port
//                      [--upnp 0|1] [--wait-heartbeat seconds]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "model/globals.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/heartbeat.h"
#include "net/port_mapper.h"
#include "platform/message_queue.h"
#include "tests/support/test_lists.h"

namespace {

std::vector<model::ServerEntry> ParseList(const std::string& text) {
    std::vector<model::ServerEntry> v;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto colon = item.rfind(':');
        v.push_back({item.substr(0, colon), std::stoi(item.substr(colon + 1))});
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    net::EngineSettings s;
    int waitHeartbeat = 0;
    // Options are read in pairs, so a last name without a value is not looked at: with argc 4, i =
    // 1 is taken and i = 3 ends the loop.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        std::lock_guard l(model::g_csGlobal);
        if (k == "--ps") model::TestAddresses().g_vecPS = ParseList(v);
        else if (k == "--hs") model::TestAddresses().g_vecHS = ParseList(v);
        else if (k == "--ms") model::TestAddresses().g_vecMS = ParseList(v);
        else if (k == "--rs") model::TestAddresses().g_vecRS = ParseList(v);
        else if (k == "--upnp") s.upnpEnabled = v == "1";
        else if (k == "--wait-heartbeat") waitHeartbeat = std::stoi(v);
    }
    // Bounds the engine's wait at its gate, which the loop below opens through g_hMsgLoopEvent
    // after printing READY.
    s.gateWaitMs = 60000;
    // Never destroyed: the engine's threads are not joined before the exit.
    net::EngineRuntime& rt = *new net::EngineRuntime;
    rt.Configure(s);
    model::Session().g_n64UserID = 9001;

    enum { Starting, Ready, Failed, Heartbeat } state = Starting;
    int64_t heartbeatId = 0;
    // Ready is taken only from Starting, so a late ready report cannot hide a failure or a
    // heartbeat.
    platform::HWND wnd = platform::RegisterWindow([&](platform::Message& m) {
        if (m.msg == platform::WM_PORTMAP_NOTIFY)
            net::OnPortMapperNotification(static_cast<uint32_t>(m.wParam), m.lParam);
        else if (m.msg == platform::WM_READYFORLOGIN && state == Starting)
            state = Ready;
        else if (m.msg == platform::WM_MSGENGINEFAILED)
            state = Failed;
        else if (m.msg == platform::WM_HEARTBEATRECEIVED) {
            // Without a packet in the message the id stays 0, and the heartbeat still counts.
            if (auto* p = m.Peek<net::HeartbeatPacket>()) heartbeatId = p->id;
            state = Heartbeat;
        }
    });
    // Set before the engine starts, so that its first report finds this window.
    platform::Windows().g_hMainWnd = wnd;
    auto t0 = std::chrono::steady_clock::now();
    auto ms = [&] {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - t0).count());
    };
    if (s.upnpEnabled) net::StartPortRetrieval(rt);
    if (auto st = net::OnStartMsgEngine(rt); !st) std::printf("engine not started: %s\n", net::to_string(st.error()));
    // This limit covers the start-up; READY replaces it when a heartbeat is awaited.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool reported = false;
    while (std::chrono::steady_clock::now() < deadline) {
        platform::RunPendingForTests();
        if (state == Failed) {
            std::printf("FAILED ms=%ld\n", ms());
            return 1;
        }
        // The state stays Ready over many passes; the flag keeps the line to one print and stops
        // the deadline from moving on with each pass.
        if (state == Ready && !reported) {
            reported = true;
            std::lock_guard l(model::g_csGlobal);
            std::printf("READY ext=%s:%d local=%d mapped=%d public=%d ms=%ld\n",
                        model::TestAddresses().g_strIPExternal.c_str(), model::TestAddresses().g_nPortExternal, rt.State().g_nPortLocal.load(),
                        net::PortMapping().g_bPortMapped.load(), model::TestAddresses().g_bHasPublicAddress, ms());
            // _exit does not flush stdio, so a line still buffered for a pipe would be lost.
            std::fflush(stdout);
            // A UPnP discovery may still run; it must not hold the exit.
            if (!waitHeartbeat) _exit(0);
            rt.State().g_hMsgLoopEvent.Set();
            // Counted from READY, not from the start: ready after 2 s with a wait of 30 ends at 32
            // s.
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitHeartbeat);
        }
        if (state == Heartbeat) {
            std::printf("HEARTBEAT id=%lld\n", static_cast<long long>(heartbeatId));
            std::fflush(stdout);
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // State 0 means no report came, 1 that the engine was ready but no heartbeat followed. Exit
    // code 2 tells this apart from an engine failure, which returns 1.
    std::printf("TIMEOUT state=%d ms=%ld\n", static_cast<int>(state), ms());
    return 2;
}
