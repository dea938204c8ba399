// The window base's maps and timer set on a real window: message, timer,
// command and click rows run; what has no row reaches the base's own handling; a second
// row for an id aborts; timers restart and stop, and none outlives its window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/timers.h"
#include "tests/ui/ui_test_support.h"
#include "ui/window_maps.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

constexpr uint32_t kPing = platform::WM_USER + 0x300;
constexpr uint32_t kUnbound = platform::WM_USER + 0x301;

// A window whose rows are added before it is created, as parts add theirs.
struct MappedWindow {
    bool deleted = false;
    uitest::TestWindow* w = nullptr;
    explicit MappedWindow(const char* page = "plain.html", bool show = false) {
        w = new uitest::TestWindow(page, &ext, show);
        w->deleted_flag = &deleted;
    }
    void Open() {
        w->Create(ui::IDD_PALVO_DIALOG, platform::kNoWindow);
        w->ShowWindow(ui::SW_SHOW);
    }
    void Close() {
        if (deleted) return;
        platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        ASSERT_TRUE(RunUntil([&] { return deleted; }));
    }
    ~MappedWindow() { Close(); }
    ui::CImpIDispatch ext;
};

TEST(WindowMaps, MessageRowsRunAndWhatHasNoRowReachesTheBase) {
    MappedWindow m;
    std::vector<int64_t> seen;
    m.w->Maps().OnMessage(kPing, [&](platform::Message& msg) {
        seen.push_back(msg.wParam);
        return msg.wParam * 2;
    });
    m.Open();
    const platform::HWND h = m.w->GetSafeHwnd();
    // A sent message answers what its row returned.
    EXPECT_EQ(platform::SendMessage(h, kPing, {}, 21), 42);
    platform::PostMessage(h, kPing, {}, 5);
    ASSERT_TRUE(RunUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<int64_t>{21, 5}));
    // No row: the base answers 0 and the window stays.
    EXPECT_EQ(platform::SendMessage(h, kUnbound, {}, 7), 0);
    EXPECT_TRUE(platform::IsWindow(h));
    // The base's own message still works without a row: WM_CLOSEHTML closes.
    m.Close();
    EXPECT_TRUE(m.deleted);
    EXPECT_FALSE(platform::IsWindow(h));
}

TEST(WindowMaps, ClickRowsRunBesideTheEventMap) {
    MappedWindow m;
    std::vector<std::string> clicks;
    m.w->Maps().OnClick("btn_row", [&] { clicks.push_back("row"); });
    m.Open();
    EXPECT_TRUE(m.w->OnHtmlElementClick("btn_row"));
    EXPECT_FALSE(m.w->OnHtmlElementClick("btn_nobody"));
    EXPECT_EQ(clicks, std::vector<std::string>{"row"});
}

// WM_COMMAND runs the command's row; a range row is told which id came; an
// id nobody claimed does nothing.
TEST(WindowMaps, CommandRowsRunForTheirIdsAndRangesAreToldWhichOne) {
    MappedWindow m;
    std::vector<uint32_t> seen;
    m.w->Maps().OnCommand(33161, [&] { seen.push_back(1); });
    m.w->Maps().OnCommands(3000, 3002, [&](uint32_t id) { seen.push_back(id); });
    m.Open();
    platform::PostMessage(m.w->GetSafeHwnd(), platform::WM_COMMAND, {}, 3002);
    ASSERT_TRUE(RunUntil([&] { return seen.size() == 1; }));
    EXPECT_TRUE(m.w->OnCommand(33161));
    EXPECT_TRUE(m.w->OnCommand(3000));
    EXPECT_FALSE(m.w->OnCommand(3003));
    EXPECT_FALSE(m.w->OnCommand(2999));
    EXPECT_EQ(seen, (std::vector<uint32_t>{3002, 1, 3000}));
    EXPECT_EQ(m.w->Maps().CommandRows(), 4u);
}

// A row may close its own window: the rest of the row still runs on a live
// copy and nothing touches the freed window afterwards (ASan sees this).
TEST(WindowMaps, ARowThatClosesItsWindowOutlivesIt) {
    MappedWindow m;
    int after = 0;
    uitest::TestWindow* w = m.w;
    const std::string tag = "still here";
    m.w->Maps().OnMessage(kPing, [w, tag, &after](platform::Message&) {
        w->DestroyWindow();
        after = tag == "still here" ? 1 : -1;
        return 0;
    });
    m.Open();
    platform::PostMessage(m.w->GetSafeHwnd(), kPing);
    ASSERT_TRUE(RunUntil([&] { return m.deleted; }));
    EXPECT_EQ(after, 1);
}

struct DuplicateCase {
    const char* name;
    void (*add)(ui::WindowMaps&);
    const char* message;
};

TEST(WindowMapsDeathTest, ASecondRowForAnIdAbortsNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DuplicateCase cases[] = {
        {"message",
         [](ui::WindowMaps& maps) {
             maps.OnMessage(kPing, [](platform::Message&) { return int64_t{0}; });
             maps.OnMessage(kPing, [](platform::Message&) { return int64_t{1}; });
         },
         "second row for message 1792"},
        {"timer",
         [](ui::WindowMaps& maps) {
             maps.OnTimer(40, [] {});
             maps.OnTimer(40, [] {});
         },
         "second row for timer 40"},
        {"click",
         [](ui::WindowMaps& maps) {
             maps.OnClick("a_close", [] {});
             maps.OnClick("a_close", [] {});
         },
         "second row for element a_close"},
        {"command",
         [](ui::WindowMaps& maps) {
             maps.OnCommand(33306, [] {});
             maps.OnCommand(33306, [] {});
         },
         "second row for command 33306"},
        {"command inside a claimed range",
         [](ui::WindowMaps& maps) {
             maps.OnCommands(4100, 4200, [](uint32_t) {});
             maps.OnCommand(4199, [] {});
         },
         "second row for command 4199"},
        {"WM_TIMER as a message", [](ui::WindowMaps& maps) { maps.OnMessage(platform::WM_TIMER, {}); }, "WM_TIMER"},
    };
    for (const DuplicateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                ui::WindowMaps maps;
                c.add(maps);
            },
            c.message);
    }
    // The base's own timers and messages are rows too: a part claiming one aborts.
    EXPECT_DEATH(
        {
            uitest::TestWindow w("plain.html", nullptr, false);
            w.Maps().OnMessage(platform::WM_COMMAND, [](platform::Message&) { return int64_t{0}; });
        },
        "second row for message");
    // The base's own timers are rows too: a part claiming one aborts.
    EXPECT_DEATH(
        {
            uitest::TestWindow w("plain.html", nullptr, false);
            w.Maps().OnTimer(ui::TIMER_FADEIN, [] {});
        },
        "second row for timer 11");
}

TEST(WindowTimers, StartRestartStopAndEveryTimerStopsWithItsWindow) {
    MappedWindow m;
    int fast = 0, slow = 0;
    gint64 slow_at = 0;
    m.w->Maps().OnTimer(40, [&] { ++fast; });
    m.w->Maps().OnTimer(41, [&] {
        ++slow;
        if (!slow_at) slow_at = g_get_monotonic_time();
    });
    // Not created yet: nothing to time.
    EXPECT_FALSE(m.w->StartTimer(40, 20));
    EXPECT_FALSE(m.w->IsTimerRunning(40));
    m.Open();
    const size_t before = platform::ActiveTimerCount();

    ASSERT_TRUE(m.w->StartTimer(40, 20));
    EXPECT_TRUE(m.w->IsTimerRunning(40));
    ASSERT_TRUE(RunUntil([&] { return fast >= 3; }, 3000));

    // Stopped: no tick afterwards.
    m.w->StopTimer(40);
    EXPECT_FALSE(m.w->IsTimerRunning(40));
    const int stopped_at = fast;
    RunFor(150);
    EXPECT_EQ(fast, stopped_at);
    m.w->StopTimer(40);  // stopping a stopped timer is harmless

    // A restart begins a new period: restarted every 100 ms for 500 ms, a
    // one-second timer fires a second after the last restart, not the first.
    const gint64 start = g_get_monotonic_time();
    ASSERT_TRUE(m.w->StartTimer(41, 1000));
    for (int i = 0; i < 5; ++i) {
        RunFor(100);
        ASSERT_TRUE(m.w->StartTimer(41, 1000));
    }
    EXPECT_EQ(slow, 0);
    ASSERT_TRUE(RunUntil([&] { return slow > 0; }, 3000));
    EXPECT_GE(slow_at - start, 1400000);
    EXPECT_EQ(m.w->RunningTimerCount(), 1u);

    // Closing stops every timer of the window, the base's own as well.
    ASSERT_TRUE(m.w->StartTimer(40, 10));
    ASSERT_TRUE(m.w->StartTimer(42, 10));  // no row: the base's OnTimer
    EXPECT_GT(platform::ActiveTimerCount(), before);
    m.Close();
    const int fast_at_close = fast, slow_at_close = slow;
    RunFor(200);
    EXPECT_EQ(fast, fast_at_close);
    EXPECT_EQ(slow, slow_at_close);
    EXPECT_EQ(platform::ActiveTimerCount(), before);
}

TEST(WindowTimers, TheFadeAndBorderTimersAreTheBasesAndStopOnClose) {
    MappedWindow m("plain.html", true);
    const size_t before = platform::ActiveTimerCount();
    m.Open();
    ASSERT_TRUE(RunUntil([&] { return m.w->IsMapped(); }));
    EXPECT_TRUE(m.w->IsTimerRunning(ui::TIMER_BORDERSYNC));
    ASSERT_TRUE(RunUntil([&] { return !m.w->IsTimerRunning(ui::TIMER_FADEIN); }, 3000));
    m.Close();
    EXPECT_EQ(platform::ActiveTimerCount(), before);
}

TEST(WindowMaps, CallBeforeThePageIsCompleteAnswersZero) {
    MappedWindow m("bridge.html");
    // Not even created.
    ui::ScriptValue v = m.w->Call("pageNumber");
    EXPECT_EQ(v, ui::ScriptValue::Int(0));
    m.Open();
    // Created, page still loading.
    EXPECT_FALSE(m.w->m_bDocComplete);
    v = m.w->Call("pageEcho", {"x"});
    EXPECT_EQ(v, ui::ScriptValue::Int(0));
    ASSERT_TRUE(RunUntil([&] { return m.w->m_bDocComplete != 0; }));
    EXPECT_EQ(m.w->Call("pageNumber").AsInt(), 42);
    EXPECT_EQ(m.w->Call("pageEcho", {"x"}).AsText(), "page:x");
}

}  // namespace
