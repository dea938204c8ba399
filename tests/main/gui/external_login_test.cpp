// The login road's external methods and the main window's login readiness,
// without a display: page calls go through the shared method table, posted
// messages are caught by a stand-in main window.
#include "main/external_login.h"

#include <mutex>

#include <gtest/gtest.h>

#include "main/core/session.h"
#include "main/core/session_hooks.h"
#include "tests/support/whole_match.h"
#include "main/login_controller.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "net/engine_runtime.h"
#include "platform/message_queue.h"
#include "ui/base_html.h"
#include "ui/external_object.h"
#include "ui/param_blocks.h"
#include "util/session_globals.h"

namespace mainwnd {
namespace {

// Feeds page calls in as JSON and records what comes back as window messages. Call invokes a
// method through m_external, then drains the queue, so posts have reached the window registered in
// SetUp before a test looks at m_msgs or m_login. The window handle and g_bLoggedIn are
// process-wide, which is why both ends of a test reset them.
class ExternalLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterLoginMethods();
        platform::Windows().g_hMainWnd = platform::RegisterWindow([this](platform::Message& m) {
            m_msgs.push_back(m.msg);
            if (auto p = m.Take<ui::LoginSuccessParams>()) m_login.push_back(*p);
        });
        g_bLoggedIn = 0;
    }
    void TearDown() override {
        // The handle is read from the global, so unregister before clearing it; the other order
        // would leave a registered callback holding a dead fixture.
        platform::UnregisterWindow(platform::Windows().g_hMainWnd);
        platform::Windows().g_hMainWnd = platform::kNoWindow;
        g_bLoggedIn = 0;
    }
    std::string Call(const char* name, const std::string& args = "[]") {
        const std::string reply = m_external.InvokeJson(name, args);
        platform::RunPendingForTests();
        return reply;
    }
    size_t Count(uint32_t msg) const { return std::count(m_msgs.begin(), m_msgs.end(), msg); }

    ui::CImpIDispatch m_external;
    std::vector<uint32_t> m_msgs;
    std::vector<ui::LoginSuccessParams> m_login;
};

TEST_F(ExternalLoginTest, ServerListsReplacedUnderTheLock) {
    Call("fnIPs", R"(["[{\"ip\":\"127.0.0.1\",\"port\":17001},{\"ip\":\"127.0.0.2\",\"port\":17002}]","","",""])");
    {
        // The block ends the lock before the next page call, so a handler taking the same mutex on
        // this thread is not held up by the test.
        std::lock_guard lock(model::g_csGlobal);
        ASSERT_EQ(model::AddressesUnderLock().g_vecPS.size(), 2u);
        EXPECT_EQ(model::AddressesUnderLock().g_vecPS[1].m_strIP, "127.0.0.2");
        EXPECT_EQ(model::AddressesUnderLock().g_vecPS[1].m_nPort, 17002);
        EXPECT_TRUE(model::AddressesUnderLock().g_vecHS.empty());
    }
    // One filled list out of four is not enough for a true answer, although the fetched message
    // has already been posted.
    EXPECT_EQ(Call("fnIsIPsQueryOK"), R"({"v":false})");
    EXPECT_EQ(Count(platform::WM_IPSFETCHED), 1u);
    // A list longer than the old fixed buffer is taken whole.
    std::string big = "[";
    // The raw string keeps the backslashes, so the quotes stay escaped once the list is placed
    // inside a JSON string. Ports run from 17000 to 17079.
    for (int i = 0; i < 80; ++i) big += std::string(i ? "," : "") + R"({\"ip\":\"127.0.0.1\",\"port\":)" + std::to_string(17000 + i) + "}";
    big += "]";
    Call("fnIPs", "[\"" + big + "\",\"" + big + "\",\"" + big + "\",\"" + big + "\"]");
    EXPECT_EQ(Call("fnIsIPsQueryOK"), R"({"v":true})");
    std::lock_guard lock(model::g_csGlobal);
    EXPECT_EQ(model::AddressesUnderLock().g_vecRS.size(), 80u);
}

TEST_F(ExternalLoginTest, LoginSuccessPostedOncePerSession) {
    const std::string args = R"([true,false,"123456","0123456789abcdef0123456789abcdef","{\"self_profile\":{}}"])";
    Call("fnNotifyLoginSuccess", args);
    // The first message was delivered before this repeat, so a count of one means that the second
    // call posted nothing.
    Call("fnNotifyLoginSuccess", args);
    ASSERT_EQ(m_login.size(), 1u);
    EXPECT_EQ(Count(platform::WM_LOGINSUCCESS), 1u);
    EXPECT_EQ(m_login[0].m_bRemember, 1);
    EXPECT_EQ(m_login[0].m_bGlspek, 0);
    EXPECT_EQ(m_login[0].m_strUserID, "123456");
    EXPECT_EQ(m_login[0].m_strEncPwd, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(m_login[0].m_strLoginReply, R"({"self_profile":{}})");
    EXPECT_EQ(g_bLoggedIn.load(), 1);
}

TEST_F(ExternalLoginTest, UserIdStatusTimeAndPostedRequests) {
    Call("fnLoginStart", R"(["123456789"])");
    EXPECT_EQ(model::Session().g_n64UserID, 123456789);
    EXPECT_EQ(util::Process().g_strUserID, "123456789");
    Call("fnLoginStart", R"([""])");
    EXPECT_EQ(model::Session().g_n64UserID, 0);
    // 2 and 3 are kept, while 9 and -1 fall back to 0. Only the first entry names std::pair; the
    // braced ones take their type from it.
    for (auto [arg, status] : {std::pair{"[2]", 2}, {"[3]", 3}, {"[9]", 0}, {"[-1]", 0}}) {
        Call("fnSetLoginOnlineStatus", arg);
        EXPECT_EQ(model::OnlineStatus(), status) << arg;
    }
    // The value of v is itself JSON text, hence the doubled escapes. Each digit is a separate
    // field: 09:41 comes as "0", "9", "4", "1".
    EXPECT_TRUE(WholeMatch(Call("fnGetCurTime"),
                           R"(\{"v":"\{\\"hour_0\\":\\"[0-2]\\",\\"hour_1\\":\\"[0-9]\\",)"
                           R"(\\"minute_0\\":\\"[0-5]\\",\\"minute_1\\":\\"[0-9]\\"\}"\})"));
    Call("fnStartMsgEngine");
    Call("fnStopMsgEngine");
    Call("fnContactsCommDataFetched", R"(["page"])");
    EXPECT_EQ(Count(platform::WM_STARTMSGENGINE), 1u);
    EXPECT_EQ(Count(platform::WM_STOPMSGENGINE), 1u);
    EXPECT_EQ(Count(platform::WM_CONTACTSCOMMDATAFETCHED), 1u);
}

TEST(ReadyForLogin, OncePerEngineStartAndLinkDetectionRestart) {
    int stops = 0, starts = 0;
    net::EngineRuntime rt;
    net::EngineState& engine = rt.State();
    SessionHooks hooks;
    hooks.runtime = &rt;
    hooks.stopLinkDetect = [&] { ++stops; };
    hooks.startLinkDetect = [&](int32_t kind, int64_t id) {
        EXPECT_EQ(kind, 0);
        EXPECT_EQ(id, 0);
        ++starts;
    };
    // Starting from an empty key shows that a key found later was made by this test's ready
    // reports.
    model::Session().g_strSessionKey.clear();
    g_bLoggedIn = 0;
    // The engine of start 2 runs; start 1 was stopped and left.
    {
        std::lock_guard lock(engine.generationMutex);
        engine.startedGeneration = engine.liveGeneration = 2;
        engine.stoppedGeneration = 1;
    }
    {
        // The window lives in an inner block, so it is gone before the runtime and the counters
        // its hooks refer to.
        CPalvoDlg dlg(hooks);
        // The stopped start's report drives nothing.
        dlg.Get<LoginController>().OnReadyForLogin(1);
        EXPECT_TRUE(model::Session().g_strSessionKey.empty());
        EXPECT_EQ(engine.g_bReadyForLoginPosted.load(), 0);
        dlg.Get<LoginController>().OnReadyForLogin(2);
        const std::string key = model::Session().g_strSessionKey;
        EXPECT_TRUE(WholeMatch(key, R"(\[[0-9]+,[0-9]+,[0-9]+,[0-9]+\])")) << key;
        EXPECT_EQ(engine.g_bReadyForLoginPosted.load(), 1);
        dlg.Get<LoginController>().OnReadyForLogin(2);  // the same engine start: nothing
        EXPECT_EQ(model::Session().g_strSessionKey, key);
        EXPECT_EQ(starts, 0);
        // An engine restart after an address change.
        engine.g_bReadyForLoginPosted = 0;
        // With the posted flag cleared, start 2 is accepted a second time; this flag makes that
        // report restart link detection, one stop and one start.
        engine.g_bAddrChanging = 1;
        dlg.Get<LoginController>().OnReadyForLogin(2);
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(g_bLoggedIn.load(), 1);
        EXPECT_EQ(model::Session().g_strSessionKey, key);  // kept across engine restarts
    }
    // This test has no fixture to reset the process-wide flag for the tests after it.
    g_bLoggedIn = 0;
}

}  // namespace
}  // namespace mainwnd
