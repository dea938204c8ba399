/*
 * Checks the positional argument lists built from a ServiceConfig, the JSON list of accounts, the
 * loading of that configuration from an ini file, and the engine version floor. The argument lists
 * are read by place, so the tests pin their length and selected places: one argument added or lost
 * shifts those after it. The configuration supplies the host and scheme from which the service
 * addresses are put together.
 */
#include "main/core/page_args.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <json/json.h>

#include "util/json.h"

namespace mainwnd {
namespace {

TEST(ReadyForLoginArgs, FortyFourInTableOrder) {
    ServiceConfig cfg;
    cfg.m_strHost = "h";
    std::array<std::string, 7> crcs{"0", "0", "0", "0", "0", "0", "0"};
    // The seven values fill the last places, 37 to 43, so index 3 lands at 40. A value unlike the
    // zeros around it reveals a shift by one.
    crcs[3] = "12345";
    const auto args = BuildReadyForLoginArgs(cfg, false, "[1,2,3,4]", crcs);
    ASSERT_EQ(args.size(), 44u);
    EXPECT_EQ(args[0], "0");
    EXPECT_EQ(args[1], "[1,2,3,4]");
    EXPECT_EQ(args[2], "http://h/palvologin");
    EXPECT_EQ(args[10], "http://h/palvosendstrangerofflinemessage");
    EXPECT_EQ(args[29], "http://h/palvohotadmire");
    EXPECT_EQ(args[35], "http://h/palvomobgetmsgs");
    EXPECT_EQ(args[36], "http://h/palvomobsendmsg");
    EXPECT_EQ(args[37], "0");
    EXPECT_EQ(args[40], "12345");
    EXPECT_EQ(args[43], "0");
    EXPECT_EQ(BuildReadyForLoginArgs(cfg, true, "k", crcs)[0], "1");
}

TEST(InitArgs, TwoHundredSeventyNineByPosition) {
    ServiceConfig cfg;
    const auto args = BuildInitArgs("", cfg);
    ASSERT_EQ(args.size(), kInitArgCount);
    EXPECT_EQ(args[0], "0");
    EXPECT_EQ(args[1], "");
    EXPECT_EQ(args[2], "http://127.0.0.1:18080/palvoquery");
    EXPECT_EQ(args[3], "127.0.0.1:18080");
    const struct {
        size_t n;
        const char* name;
        const char* text;
    } spots[] = {
        {5, "p_TEXT_NAV_TITLE_GENERAL", "常用"},
        {22, nullptr, "用户名或密码错误"},
        {23, nullptr, "网络或服务器不可用，请稍后重试"},
        {45, "P_TEXT_SENDGIFTS_VALUE_0", "总计:"},
        {158, "p_TEXT_SENDGIFTS_TITLE", "赠送礼物 (礼物有效期为7天)"},
        {159, "p_TEXT_GIFTSBOX_TITLE", "礼物盒 (礼物有效期为7天)"},
        {232, "p_TEXT_BASEINFO_VALUE13", "双击从图片文件载入"},
        {277, "p_TEXT_HTML_MAIN_VALUE28", "粘贴 "},
        {279, "p_TEXT_HTML_MAIN_VALUE30", "取消"},
    };
    // `n` counts from 1, as InitArgName does, so entry 158 is args[157]. A null name means that
    // just the text is checked.
    for (const auto& s : spots) {
        EXPECT_EQ(args[s.n - 1], s.text) << s.n;
        if (s.name) { EXPECT_EQ(InitArgName(s.n), s.name) << s.n; }
    }
    // These places are empty but still present; leaving them out would move later texts, such as
    // 277, forward.
    for (size_t n : {90, 91, 92, 274, 275}) EXPECT_EQ(args[n - 1], "") << n;
}

TEST(UsersJson, EmptyListIsEmptyTextAndOrderIsKept) {
    EXPECT_EQ(BuildUsersJson({}), "");
    std::vector<model::AccountRecord> accounts(3);
    const int64_t ids[] = {123456, 9876543, 55555555};
    for (int i = 0; i < 3; ++i) {
        accounts[i].m_n64ID = ids[i];
        accounts[i].m_strID = std::to_string(ids[i]);
        accounts[i].m_nOnlineStatus = i;
    }
    // Only the middle account has a value, so one taken from the wrong account would show.
    accounts[1].m_strRemMe = "0123456789abcdef0123456789abcdef";
    Json::Value v;
    ASSERT_TRUE(util::ParseJson(BuildUsersJson(accounts), v));
    ASSERT_TRUE(v.isArray());
    ASSERT_EQ(v.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v[i]["user_id"].asInt64(), ids[i]);
        EXPECT_EQ(v[i]["status"].asInt(), i);
    }
    EXPECT_EQ(v[1]["md5edpassword"].asString(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(v[0]["md5edpassword"].asString(), "");
}

TEST(ServiceConfig, HostSettingWithSafeFallback) {
    const auto dir = std::filesystem::temp_directory_path() / ("svc_cfg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string ini = (dir / "settings.ini").string();
    // A host with a path or query in it falls back to the default, and the scheme ftp falls back
    // to http. Section and key names match in either case, as the last row shows.
    const struct {
        const char* text;
        const char* host;
        const char* scheme;
    } cases[] = {
        {"", "127.0.0.1:18080", "http"},
        {"[Service]\nHost=svc.example.test:8080\n", "svc.example.test:8080", "http"},
        {"[Service]\nHost=evil/path?x\nScheme=ftp\n", "127.0.0.1:18080", "http"},
        {"[service]\nhost=10.0.0.2\nScheme=https\n", "10.0.0.2", "https"},
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // LoadServiceConfig reads it.
        std::ofstream(ini) << c.text;
        const ServiceConfig cfg = LoadServiceConfig(ini);
        EXPECT_EQ(cfg.m_strHost, c.host) << c.text;
        EXPECT_EQ(cfg.m_strScheme, c.scheme) << c.text;
    }
    EXPECT_EQ(LoadServiceConfig((dir / "missing.ini").string()).m_strHost, kDefaultServiceHost);
    std::filesystem::remove_all(dir);
}

TEST(EngineVersion, FloorIsTwoThirtySix) {
    // The major number decides first: 3.0 passes although its minor is 0, and 1.99 fails. The
    // minor floor of 36 matters within 2 only.
    EXPECT_FALSE(IsEngineRecentEnough(2, 34));
    EXPECT_TRUE(IsEngineRecentEnough(2, 36));
    EXPECT_TRUE(IsEngineRecentEnough(2, 44));
    EXPECT_TRUE(IsEngineRecentEnough(3, 0));
    EXPECT_FALSE(IsEngineRecentEnough(1, 99));
}

}  // namespace
}  // namespace mainwnd
