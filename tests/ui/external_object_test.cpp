/*
 * Checks the object through which a page calls the program, without a window or a page. A call
 * names its method by id (Invoke) or by name (InvokeJson), the handler set for it reads its
 * arguments through ExternalArgs, and the ScriptValue it returns becomes the JSON reply. The
 * method table, the conversions between JSON and C++ values and the posting of owned blocks to the
 * main window are covered as well.
 */
#include "ui/external_object.h"

#include <gtest/gtest.h>
#include <set>

#include "ui/base_html.h"

namespace {

using ui::CImpIDispatch;
using ui::ScriptValue;

// Turns the text of a JSON array into the argument list that Invoke and ExternalArgs take. Element
// 0 here is what ExternalArgs reads as position 1.
std::vector<Json::Value> Args(const char* json) {
    Json::Value v;
    Json::Reader().parse(json, v);
    std::vector<Json::Value> out;
    for (auto& e : v) out.push_back(e);
    return out;
}

TEST(ExternalMethods, TableHas134DistinctNamesOnIds1000To1136WithThreeFree) {
    std::set<std::string_view> names;
    std::set<int32_t> ids;
    for (const auto& m : ui::kExternalMethods) {
        names.insert(m.name);
        ids.insert(m.dispid);
        EXPECT_EQ(m.name.substr(0, 2), "fn") << m.name;
        EXPECT_GE(m.dispid, 1000);
        EXPECT_LE(m.dispid, 1136);
        // One letter per argument. A method without arguments has an empty string, which also
        // gives npos.
        EXPECT_EQ(m.kinds.find_first_not_of("TNBFI"), std::string_view::npos) << m.name;
    }
    EXPECT_EQ(names.size(), 134u);
    // 1000 to 1136 spans 137 ids. With 134 distinct ones inside that range and the three below
    // absent, every other id is taken. The sets drop duplicates, so two names sharing an id would
    // make this count fall short of the names.
    EXPECT_EQ(ids.size(), 134u);
    for (int32_t free : {1004, 1008, 1096}) EXPECT_EQ(ids.count(free), 0u) << free;
}

TEST(ExternalMethods, SpotChecksOfIdsAndArgumentKinds) {
    CImpIDispatch d;
    struct {
        const char* name;
        int32_t id;
        const char* kinds;
    } rows[] = {
        {"fnNotifyLoginSuccess", 1000, "FFTTT"}, {"fnPrepareToChat", 1010, "I"},
        {"fnLogJSErr", 1067, "TT"},              {"fnMsgNotifierDenyReq", 1076, "IBT"},
        {"fnAddContactApply", 1022, "ITNTNNNNTTTTNNNNTTTT"}, {"fnStopMsgEngine", 1134, ""},
        {"fnTextPastePopup", 1057, "F"},         {"fnSendGifts", 1131, "I"},
    };
    for (const auto& r : rows) {
        const ui::ExternalMethod* m = d.FindMethod(r.name);
        ASSERT_NE(m, nullptr) << r.name;
        EXPECT_EQ(m->dispid, r.id) << r.name;
        EXPECT_EQ(m->kinds, r.kinds) << r.name;
    }
}

TEST(ExternalObject, GetIDsOfNamesMatchesExactNamesAndLeavesOthersAlone) {
    CImpIDispatch d;
    std::string_view names[] = {"fnPrepareToChat", "fnpreparetochat", "fnHotAdmire"};
    // Distinct marks show which slots were written. Only the exact spelling fills its slot; a name
    // that differs in case leaves its mark in place, and the result is still S_OK.
    int32_t ids[] = {-7, -8, -9};
    EXPECT_EQ(d.GetIDsOfNames(names, ids), ui::S_OK);
    EXPECT_EQ(ids[0], 1010);
    EXPECT_EQ(ids[1], -8);
    EXPECT_EQ(ids[2], -9);
    EXPECT_EQ(d.GetIDsOfNames({}, {}), ui::S_OK);
}

TEST(ExternalObject, FreeAndOutOfRangeIdsAndPropertyReadsDoNothing) {
    CImpIDispatch d;
    int runs = 0;
    d.SetHandler("fnIsContact", [&](const ui::ExternalArgs&) {
        ++runs;
        return ScriptValue::Bool(true);
    });
    // The three gaps in the table, then the ids just outside either end of it.
    for (int32_t id : {1004, 1008, 1096, 999, 1137})
        EXPECT_TRUE(d.Invoke(id, ui::DISPATCH_METHOD, {}).IsEmpty()) << id;
    // 1007 is fnIsContact, which has a handler here. The property read must not run it, while the
    // same id as a method call below does.
    EXPECT_TRUE(d.Invoke(1007, ui::DISPATCH_PROPERTYGET, Args("[\"1\"]")).IsEmpty());
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(d.Invoke(1007, ui::DISPATCH_METHOD, Args("[\"1\"]")), ScriptValue::Bool(true));
    EXPECT_EQ(runs, 1);
    // By name: an unknown name and a method without handler answer nothing.
    EXPECT_EQ(d.InvokeJson("fnAddContactFailed", "[1]"), "{}");
    EXPECT_EQ(d.InvokeJson("fnIsSelf", "[\"5\"]"), "{}");
    // Arguments that do not parse do not stop the call: the handler still runs and its value is
    // returned.
    EXPECT_EQ(d.InvokeJson("fnIsContact", "not json"), R"({"v":true})");
}

TEST(ExternalObject, ArgumentsAreReadByKindAndMissingOnesAreEmptyOrZero) {
    std::vector<ui::ExternalArgs> seen;
    CImpIDispatch d;
    auto keep = [&](const ui::ExternalArgs& a) {
        EXPECT_EQ(a.Text(1), "x");
        EXPECT_EQ(a.Number(2), -12);
        EXPECT_EQ(a.Byte(3), 44);      // 300 & 0xFF
        EXPECT_EQ(a.Flag(4), 1);       // true
        EXPECT_EQ(a.Id(5), -12);       // " -12ab"
        // Positions past what the page passed.
        EXPECT_EQ(a.Text(6), "");
        EXPECT_EQ(a.Number(7), 0);
        EXPECT_EQ(a.Id(99), 0);
        // Counts what the page passed, not what the table declares: five values against the six
        // letters of "TNBFIT", hence the 5 in the reply.
        return ScriptValue::Int(static_cast<int32_t>(a.PassedCount()));
    };
    // A table of the test's own, so that one method covers all five kinds. Its sixth argument is
    // declared but not passed; positions 7 and 99 are not even declared.
    ui::ExternalMethod extra[] = {{"fnProbe", 6000, "TNBFIT"}};
    CImpIDispatch p(extra);
    p.SetHandler("fnProbe", keep);
    EXPECT_EQ(p.InvokeJson("fnProbe", R"(["x", " -12", 300, true, " -12ab"])"), R"({"v":5})");
}

TEST(ExternalObject, ConversionsOfPageValues) {
    // Text is read as a number from its start: blanks and a plus sign are skipped and reading
    // stops at the first other character, so "  +42x" gives 42 and "abc" gives 0. 9007199254740993
    // is 2^53 + 1, which a double cannot hold, so Id has to read it as an integer; Number keeps
    // the low 32 bits, which are 1. Flag is 1 for a value that reads as nonzero, including -1.
    struct Case {
        const char* json;
        int32_t number;
        int64_t id;
        int32_t flag;
        const char* text;
    } cases[] = {
        {"true", 1, 1, 1, "true"},
        {"false", 0, 0, 0, "false"},
        {"-1", -1, -1, 1, "-1"},
        {"\"\"", 0, 0, 0, ""},
        {"\"  +42x\"", 42, 42, 1, "  +42x"},
        {"\"abc\"", 0, 0, 0, "abc"},
        {"\"9007199254740993\"", 1, 9007199254740993LL, 1, "9007199254740993"},
        {"3.9", 3, 3, 1, "3.9"},
        {"null", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        std::string args = std::string("[") + c.json + "]";
        // The kind is "T" for each case, yet all four readings work: the getter called picks the
        // conversion, not the letter.
        ui::ExternalArgs a(Args(args.c_str()), "T");
        EXPECT_EQ(a.Number(1), c.number) << c.json;
        EXPECT_EQ(a.Id(1), c.id) << c.json;
        EXPECT_EQ(a.Flag(1), c.flag) << c.json;
        EXPECT_EQ(a.Text(1), c.text) << c.json;
    }
}

TEST(ExternalObject, LogJSErrWritesLocationFromTheSecondArgumentAndMessageFromTheFirst) {
    std::string loc, msg;
    ui::SetScriptErrorSink([&](const std::string& l, const std::string& m) {
        loc = l;
        msg = m;
    });
    // No handler is set: fnLogJSErr reaches the sink by itself and answers without a value.
    CImpIDispatch d;
    EXPECT_EQ(d.InvokeJson("fnLogJSErr", R"(["x is undefined", "#main.js:12"])"), "{}");
    EXPECT_EQ(loc, "#main.js:12");
    EXPECT_EQ(msg, "x is undefined");
    // The sink outlives this test and holds references to loc and msg, so it must be cleared
    // before they go.
    ui::SetScriptErrorSink(nullptr);
}

TEST(ExternalObject, ReferenceCountIsBookkeepingOnly) {
    CImpIDispatch d;
    for (int i = 0; i < 10; ++i) d.AddRef();
    for (int i = 0; i < 10; ++i) d.Release();
    EXPECT_EQ(d.RefCount(), 0);
    // One release too many takes the count below zero and the object still answers. It lives on
    // the stack here, so Release must not delete it.
    EXPECT_EQ(d.Release(), -1);
    EXPECT_NE(d.FindMethod("fnIsContact"), nullptr);
}

TEST(ExternalObject, RegisteringAHandlerNeedsOneOfTheMethods) {
    // Both ways of registering report a name that is not in the table, so a misspelled one shows
    // when it is registered.
    EXPECT_FALSE(ui::RegisterExternalHandler("fnNoSuchMethod", [](const ui::ExternalArgs&) { return ScriptValue(); }));
    CImpIDispatch d;
    EXPECT_FALSE(d.SetHandler("fnNoSuchMethod", nullptr));
}

TEST(ScriptValue, ReplyFormsAndReadings) {
    // No value and false stay distinct for the page: the first reply has no "v" at all.
    EXPECT_EQ(ScriptValue().ToReplyJson(), "{}");
    EXPECT_EQ(ScriptValue::Bool(false).ToReplyJson(), R"({"v":false})");
    EXPECT_EQ(ScriptValue::Int(-3).ToReplyJson(), R"({"v":-3})");
    EXPECT_EQ(ScriptValue::Text("a\"b").ToReplyJson(), R"({"v":"a\"b"})");
    EXPECT_EQ(ScriptValue::Text("12").AsInt(), 12);
    // JSON has one number type, so a whole double such as 2.0 comes back as an Int, while 2.5
    // stays a Double.
    EXPECT_EQ(ScriptValue::FromJson(Json::Value(2.0)), ScriptValue::Int(2));
    EXPECT_EQ(ScriptValue::FromJson(Json::Value(2.5)), ScriptValue::Double(2.5));
}

}  // namespace

namespace {

// Reports its own destruction through a flag of the test, which must outlive it.
struct Block {
    explicit Block(bool* gone) : gone(gone) {}
    ~Block() { *gone = true; }
    bool* gone;
};

TEST(ExternalObject, BlockOfAFailedPostIsFreedAndADeliveredOneReachesTheHandler) {
    platform::HWND saved = platform::Windows().g_hMainWnd;
    bool gone = false;
    platform::Windows().g_hMainWnd = platform::kNoWindow;
    // The post takes ownership even when it fails, so the block is gone by the time it returns.
    EXPECT_FALSE(ui::PostToMainWindow(platform::WM_DELUSER, std::make_unique<Block>(&gone)));
    EXPECT_TRUE(gone);

    bool taken = false;
    platform::Windows().g_hMainWnd = platform::RegisterWindow([&](platform::Message& m) {
        // Take moves the block out of the message into b, which frees it when the handler returns.
        auto b = m.Take<Block>();
        taken = b != nullptr && m.msg == platform::WM_DELUSER;
    });
    gone = false;
    EXPECT_TRUE(ui::PostToMainWindow(platform::WM_DELUSER, std::make_unique<Block>(&gone)));
    // Posting only queues the message: the block stays alive until RunPendingForTests delivers it.
    EXPECT_FALSE(gone);
    platform::RunPendingForTests();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(gone);
    // The global holds the only copy of the test window's handle, so unregister it before the
    // saved one is put back.
    platform::UnregisterWindow(platform::Windows().g_hMainWnd);
    platform::Windows().g_hMainWnd = saved;
}

}  // namespace
