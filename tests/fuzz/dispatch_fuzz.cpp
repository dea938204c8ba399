// Feeds arbitrary datagrams to the receive loop's dispatcher. Every datagram
// lives in a buffer of exactly its own length, so a read past it is caught;
// whatever the dispatcher sends must lie within what it received (or be one
// of its own fixed-size answers).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "model/globals.h"
#include "net/dispatch.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/session_key.h"
#include "util/peer_addr.h"
#include "util/session_globals.h"

namespace {

net::EngineRuntime& FuzzRuntime() {
    static net::EngineRuntime rt;
    return rt;
}

void Setup() {
    std::lock_guard l(model::g_csGlobal);
    model::Session().g_n64UserID = 5001;
    util::Process().g_strUserID = "5001";
    model::AddressesUnderLock().g_vecPS = {{"127.0.0.1", 17001}};
    model::AddressesUnderLock().g_strIPPS = "127.0.0.1";
    model::AddressesUnderLock().g_nPortPS = 17001;
    model::AddressesUnderLock().g_strIPHS = "127.0.0.1";
    model::AddressesUnderLock().g_nPortHS = 17011;
    model::AddressesUnderLock().g_strIPExternal = "127.0.0.1";
    model::AddressesUnderLock().g_nPortExternal = 6000;
    model::Session().g_strSessionKey = "[1,2,3,4]";
    net::g_nSessionKey[0] = 1; net::g_nSessionKey[1] = 2; net::g_nSessionKey[2] = 3; net::g_nSessionKey[3] = 4;
    FuzzRuntime().State().g_bAvStopped = 0;
    FuzzRuntime().State().g_nKeepAliveSeq = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = (Setup(), true);
    (void)once;
    if (size > net::Dispatcher::kRecvBufferSize) return 0;
    // The first byte picks the source: a PS server, our own loopback, or a stranger.
    static const sockaddr_in sources[] = {util::SockAddrFromText("127.0.0.1", 17001),
                                          util::SockAddrFromText("127.0.0.1", 6000),
                                          util::SockAddrFromText("10.1.2.3", 40000)};
    if (size == 0) return 0;
    const sockaddr_in from = sources[data[0] % 3];
    ++data;
    --size;

    size_t received = size;
    net::Dispatcher::Endpoints ends;
    ends.self = sources[1];
    ends.videoPlayer = util::SockAddrFromText("127.0.0.1", 7001);
    ends.audioPlayer = util::SockAddrFromText("127.0.0.1", 7002);
    ends.fileReceiver = util::SockAddrFromText("127.0.0.1", 7003);
    net::DispatchHooks hooks;
    auto touch = [](const uint8_t* d, size_t n) {
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < n; ++i) sum = sum + d[i];
    };
    hooks.onMessagePiece = [&](uint8_t* d, size_t n, const sockaddr_in&) { touch(d, n); };
    hooks.onPushUserRouter = [&](int64_t, uint8_t* d, size_t n, const std::string&, const sockaddr_in&) { touch(d, n); };
    net::Dispatcher disp(
        FuzzRuntime(), [&](const uint8_t* d, size_t n, const sockaddr_in&) {
            if (n > received && n != 24 && n != 416) std::abort();  // a forward never grows
            touch(d, n);
            return true;
        },
        ends, hooks);
    std::vector<uint8_t> buf(data, data + size);  // exactly the datagram, nothing behind it
    disp.Dispatch(buf.data(), buf.size(), from);
    // The incoming-stranger list is per peer; keep the run's memory flat.
    std::lock_guard l(model::g_csGlobal);
    model::Lists().g_vecStrangersIn.clear();
    return 0;
}
