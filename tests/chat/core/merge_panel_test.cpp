/*
 * Drives the merged-contacts panel, the choice of peers that join it, its JSON in both directions
 * and the placement of split windows, all with plain values and no window. The first test runs one
 * panel through a script, so each step starts from what the step before it left behind. The other
 * tests are tables or single calls that share no state. The JSON checks compare exact text, so key
 * order and the quoting of ids are part of what is fixed here.
 */
#include "chat/core/merge_panel.h"

#include <deque>

#include <gtest/gtest.h>

namespace chat {
namespace {

using V = std::vector<int64_t>;

// A script of panel operations and what the panel holds after each.
TEST(MergePanelTest, OperationsKeepOrderAndSelection) {
    // Holds one operation and the panel's full state after it: the ids in order and the id shown,
    // which is 0 when the panel is empty.
    struct Step {
        const char* what;
        char op;  // r(eset) p(repend) x (remove) s(elect)
        V arg;
        bool result;
        V ids;
        int64_t selected;
    };
    // The order of these rows matters, as they share one panel. In the first, 0, -3 and the second
    // 7 of {7, 0, 9, 7, -3} are dropped, which leaves {7, 9} with the first id shown.
    const Step steps[] = {
        {"reset drops duplicates and zero", 'r', {7, 0, 9, 7, -3}, true, {7, 9}, 7},
        {"a new conversation goes first and is shown", 'p', {5}, true, {5, 7, 9}, 5},
        {"a known one changes nothing", 'p', {9}, false, {5, 7, 9}, 5},
        {"clicking the item shown does nothing", 's', {5}, false, {5, 7, 9}, 5},
        {"clicking another shows it", 's', {9}, true, {5, 7, 9}, 9},
        {"an unknown item is not shown", 's', {4}, false, {5, 7, 9}, 9},
        {"removing a hidden one keeps the one shown", 'x', {7}, true, {5, 9}, 9},
        {"removing the one shown shows the first left", 'x', {9}, true, {5}, 5},
        {"removing an unknown one", 'x', {9}, false, {5}, 5},
        {"removing the last empties the panel", 'x', {5}, true, {}, 0},
        {"an empty panel takes a new one", 'p', {3}, true, {3}, 3},
    };
    MergePanel panel;
    for (const Step& s : steps) {
        // Reset's outcome is not taken, so a reset row has to expect true.
        bool r = true;
        switch (s.op) {
        case 'r': panel.Reset(s.arg); break;
        case 'p': r = panel.Prepend(s.arg[0]); break;
        case 'x': r = panel.Remove(s.arg[0]); break;
        case 's': r = panel.Select(s.arg[0]); break;
        }
        EXPECT_EQ(r, s.result) << s.what;
        EXPECT_EQ(panel.Ids(), s.ids) << s.what;
        EXPECT_EQ(panel.Selected(), s.selected) << s.what;
    }
    // The script's last step leaves {3}, so 3 sits at index 0 and an id not in the panel gives -1.
    EXPECT_EQ(panel.IndexOf(3), 0);
    EXPECT_EQ(panel.IndexOf(8), -1);
}

TEST(MergePanelTest, OnlyOtherOneToOneWindowsWithoutCallBarsJoin) {
    // Own peer 100, the crowd, the conference and 300 with its call bar fall out, and the second
    // 200 is a duplicate, so 200 and 500 remain in the order of the windows.
    const std::vector<MergeCandidate> windows = {
        {100, CHAT_SINGLE, false},    // this window's own peer
        {200, CHAT_SINGLE, false},
        {900001, CHAT_CROWD, false},  // a crowd keeps its window
        {300, CHAT_SINGLE, true},     // a call request waits there
        {400, CHAT_CONFERENCE, false},
        {500, CHAT_SINGLE, false},
        {200, CHAT_SINGLE, false},
    };
    EXPECT_EQ(PickMergedPeers(100, windows), (V{200, 500}));
    EXPECT_EQ(PickMergedPeers(100, {}), V{});
}

TEST(MergePanelTest, ItemsAndIdsAsThePageSpeaksThem) {
    EXPECT_EQ(MergedContactItemJson({100002, "小红", "/p/a.png", 0, true}),
              R"({"contact_id":100002,"focus":1,"nickname":"小红","online_status":0,"portrait":"/p/a.png"})");
    // No nickname: the id stands in; id 0 has none.
    EXPECT_EQ(MergedContactItemsJson({{12345678901, "", "", 1, false}, {0, "", "", 1, false}}),
              R"([{"contact_id":12345678901,"focus":0,"nickname":"12345678901","online_status":1,"portrait":""},)"
              R"({"contact_id":0,"focus":0,"nickname":"","online_status":1,"portrait":""}])");
    // The quotes and the backslash of this nickname must come out escaped. Its inner "1\"] would
    // then read \"1\\\"], so the raw run searched for below cannot occur.
    const char* const hostile = R"(["1\"]","<b>",null)";
    EXPECT_EQ(MergedContactItemJson({5, hostile, "", 1, false}).find(R"("1\"]")"), std::string::npos);

    struct Case {
        const char* json;
        V ids;
    } cases[] = {
        {R"(["100000","100002"])", {100000, 100002}},
        {R"([100000, "12345678901"])", {100000, 12345678901}},
        {R"(["x", "", null, {}, "0", "-5", 7])", {7}},
        {"not json", {}},
        {R"({"a":1})", {}},
        {"", {}},
    };
    // Ids may arrive as strings or as numbers. An entry that is no positive id is skipped without
    // losing its neighbours, so 7 survives, while text that is no JSON array gives an empty list.
    for (const Case& c : cases) EXPECT_EQ(ParseMergedIds(c.json), c.ids) << c.json;
    EXPECT_EQ(MergedIdsJson({100000, 12345678901}), R"(["100000","12345678901"])");
    // The order is kept through writing and reading back; 3, 2, 1 would expose any sorting.
    EXPECT_EQ(ParseMergedIds(MergedIdsJson({3, 2, 1})), (V{3, 2, 1}));
}

// Split windows on a 1280 x 800 screen, the random numbers in the order drawn.
TEST(MergePanelTest, SplitWindowsCascadeUpAndLeft) {
    // The random queue lists the draws a row must use up, in order; x and y are the resulting
    // corner.
    struct Case {
        const char* what;
        int left, top, index;
        std::deque<int> random;
        int x, y;
    } cases[] = {
        {"first step", 428, 121, 0, {}, 388, 81},
        {"third step", 428, 121, 2, {}, 308, 1},
        {"above the screen: a random y, 40 more to the left", 428, 121, 3, {57}, 228, 57},
        {"left of the screen: random x, y moved down", 30, 300, 0, {12, 33}, 12, 333},
        {"above and left", 20, 20, 1, {5, 70, 9}, 70, 54},
        {"past the right edge", 1400, 400, 0, {}, 1320, 340},
        {"past the bottom", 300, 900, 0, {}, 240, 820},
    };
    for (Case& c : cases) {
        // Each index steps 40 up and left, so index 2 from (428, 121) gives (308, 1). Index 3
        // gives (268, -39): y becomes the draw 57 and x drops by 40 to 228. In "above and left",
        // (-60, -60) first becomes (-100, 5), then x is the draw 70 and y is 5 + 40 + 9 = 54.
        const CascadePos p = SplitCascadePosition(c.left, c.top, c.index, 1280, 800, [&](int n) {
            EXPECT_EQ(n, 100);
            EXPECT_FALSE(c.random.empty()) << c.what;
            // A failed EXPECT does not stop the test, and front() on an empty deque is undefined,
            // so a surplus draw gets 0 instead.
            if (c.random.empty()) return 0;
            const int r = c.random.front();
            c.random.pop_front();
            return r;
        });
        EXPECT_EQ(p.x, c.x) << c.what;
        EXPECT_EQ(p.y, c.y) << c.what;
        // A draw left over means the function drew fewer numbers than the row foresees.
        EXPECT_TRUE(c.random.empty()) << c.what;
    }
}

}  // namespace
}  // namespace chat
