// The fixture of the tests that send through the simulated network to one
// peer: my addresses and servers, short waits, and a window that keeps the
// messages, invitations and offline-road requests it gets.
#pragma once

#include <gtest/gtest.h>

#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "net/engine_runtime.h"
#include "net/engine_wiring.h"
#include "net/peer_io.h"
#include "net/session_key.h"
#include "net/stranger_msg.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "sim_net.h"
#include "virtual_time.h"
#include "util/session_globals.h"

namespace peerroads {

using simnet::Addr;

// These four addresses must match the ones SetUp writes into the session's globals: kSelf is the
// external address there, and the others are the PS, HS and MS servers.
inline const sockaddr_in kSelf = Addr("127.0.0.1", 1000);
inline const sockaddr_in kPs = Addr("127.0.0.60", 5000);
inline const sockaddr_in kHs = Addr("127.0.0.61", 5001);
inline const sockaddr_in kMs = Addr("127.0.0.62", 5002);

// SetUp fills process-wide state and wires `rt`; the test body then builds its SimNet on `rt`.
// That SimNet is destroyed before TearDown runs, so a test that needs its workers' datagrams
// delivered must join the workers inside its body.
class PeerRoads : public ::testing::Test {
protected:
    void SetUp() override {
        net::MakeSessionKey();
        // The id is kept both as a number and as text, and the two must agree.
        model::Session().g_n64UserID = 1000;
        util::Process().g_strUserID = "1000";
        model::Session().g_bNetworkAlive = 1;
        {
            // g_csGlobal guards the nickname, the addresses and the lists. The lists are emptied
            // because they outlive a single test.
            std::lock_guard lock(model::g_csGlobal);
            model::Session().g_strNickname = "我";
            model::AddressesUnderLock().g_strIPExternal = "127.0.0.1"; model::AddressesUnderLock().g_nPortExternal = 1000;
            model::AddressesUnderLock().g_strIPExternalHS = "127.0.0.1"; model::AddressesUnderLock().g_nPortExternalHS = 1001;
            model::AddressesUnderLock().g_strIPExternalMS = "127.0.0.1"; model::AddressesUnderLock().g_nPortExternalMS = 1002;
            model::AddressesUnderLock().g_strIPPS = "127.0.0.60"; model::AddressesUnderLock().g_nPortPS = 5000;
            model::AddressesUnderLock().g_strIPHS = "127.0.0.61"; model::AddressesUnderLock().g_nPortHS = 5001;
            model::AddressesUnderLock().g_strIPMS = "127.0.0.62"; model::AddressesUnderLock().g_nPortMS = 5002;
            model::Lists().g_vecRecvMsgIds.clear();
            model::Lists().g_vecStrangersOut.clear();
            model::Lists().g_vecContacts.clear();
            model::Lists().g_vecPendingMsgs.clear();
        }
        // The protocol's own waits (rt's defaults), on virtual time.
        m_wnd = platform::RegisterWindow([this](platform::Message& m) {
            if (m.msg == platform::WM_PEERMESSAGE) m_messages.push_back(*m.Take<model::MessageRecord>());
            // An invitation carries its message id in lParam, so only the id is kept.
            if (m.msg == platform::WM_CONFERENCEINVITE) m_invites.push_back(m.lParam);
        });
        platform::Windows().g_hMainWnd = m_wnd;
        // A request that takes the offline road is recorded here instead of being sent. The hooks
        // capture `this`, which is sound because `rt` is a member of the same fixture. The
        // assignment replaces the whole stranger group, so hooks set there earlier are gone.
        rt.Rewire([&](net::EngineWiring& w) { w.stranger = {.sendOffline = [this](const net::StrangerRequest& r) { m_offline.push_back(r); },
                               .sendFiles = {}, .onlineSeconds = [] { return int64_t{3600}; },
                               .paidMemberValidTime = {}}; });
    }
    void TearDown() override {
        // The order matters: the workers are joined first, then the messages they left are handled
        // while the window is still registered, and only then are the window and the tasks
        // released. The global lock is taken last, since a worker waiting for it could never be
        // joined.
        EXPECT_TRUE(platform::JoinAllThreads(std::chrono::seconds(30)));
        platform::RunPendingForTests();
        platform::UnregisterWindow(m_wnd);
        net::FreeAllTransferTasks();
        std::lock_guard lock(model::g_csGlobal);
        model::Lists().g_vecStrangersOut.clear();
        model::Lists().g_vecContacts.clear();
        model::Lists().g_vecPendingMsgs.clear();
    }

    static net::StrangerRequest Request(int64_t target, uint8_t type = net::TYPE_APPLYTOADDCONTACT) {
        net::StrangerRequest r;
        r.type = type;
        r.text = "你好, may I add you?";
        r.targetId = target;
        r.targetOnline = 1;
        // All simulated users live in one process and share its session key, so the target's key
        // is this process's own. Under another key the receiving side could not decipher the text.
        std::copy(net::g_nSessionKey, net::g_nSessionKey + 4, r.targetKey);
        r.addrs[0] = {"127.0.2.1", 4000};
        r.addrs[1] = {"127.0.2.1", 4001};
        r.addrs[2] = {"127.0.2.1", 4002};
        r.addrs[3] = {"127.0.2.1", 4003};
        r.addrs[4] = {"127.0.0.60", 5000};
        r.addrs[5] = {"127.0.0.61", 5001};
        r.addrs[6] = {"127.0.0.62", 5002};
        r.addrs[7] = {"127.0.0.63", 5003};
        return r;
    }
    // Call this before anything is sent: AddUser changes the user map without a lock, while the
    // delivery thread reads it. Port 4003 is not registered, so an acknowledgement sent from there
    // would be stamped with id 0.
    void AddPeer(simnet::SimNet& net, int64_t id) {
        for (int port : {4000, 4001, 4002}) net.AddUser(Addr("127.0.2.1", port), id);
    }
    // Waits for the posts of `n` messages.
    bool WaitMessages(size_t n) {
        // Gives up after 1000 rounds of 10 ms, about ten seconds of real time. Handling the posts
        // here, on the test's own thread, is what fills m_messages. The list is never cut, so it
        // may hold more than `n`.
        for (int i = 0; i < 1000 && m_messages.size() < n; ++i) {
            platform::RunPendingForTests();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_messages.size() >= n;
    }

    // The sending side's runtime: its waits, the offline road, the network.
    net::EngineRuntime rt;
    // First, so that it goes last, after TearDown joined the workers.
    simnet::VirtualTime m_time;
    platform::HWND m_wnd = 0;
    std::vector<model::MessageRecord> m_messages;
    std::vector<int64_t> m_invites;
    std::vector<net::StrangerRequest> m_offline;
};

}  // namespace peerroads
