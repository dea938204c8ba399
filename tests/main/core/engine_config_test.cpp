/*
 * Writes small settings files and loads each over the default engine settings, to show that a
 * value is taken only if it is well formed and that everything else keeps its default.
 */
#include "main/core/engine_config.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace mainwnd {
namespace {

TEST(EngineConfig, NetworkSectionOverridesOnlyWellFormedValues) {
    // The process id keeps runs at the same time from sharing a folder.
    const auto dir = std::filesystem::temp_directory_path() / ("eng_cfg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string ini = (dir / "settings.ini").string();
    const net::EngineSettings defaults;
    // The third row has a word for a switch, a host name, an address of three parts and an offset
    // of 300; each falls back by itself.
    const struct {
        const char* text;
        bool upnp;
        const char* bind;
        const char* local;
        unsigned offset;
    } cases[] = {
        {"", true, "0.0.0.0", "", 90},
        {"[Network]\nUPnP=0\nBindAddress=127.0.0.1\nLocalAddress=127.0.0.1\nProbeOffset=7\n", false, "127.0.0.1",
         "127.0.0.1", 7},
        {"[Network]\nUPnP=maybe\nBindAddress=localhost\nLocalAddress=1.2.3\nProbeOffset=300\n", true, "0.0.0.0", "",
         90},
        {"[Network]\nProbeOffset=-1\nRouterPushConstant=x\n", true, "0.0.0.0", "", 90},
    };
    for (const auto& c : cases) {
        // The unnamed stream replaces the old text and closes at the end of this statement, so the
        // file is complete before it is loaded.
        std::ofstream(ini) << c.text;
        const net::EngineSettings s = LoadEngineSettings(ini, defaults);
        EXPECT_EQ(s.upnpEnabled, c.upnp) << c.text;
        EXPECT_EQ(s.bindAddress, c.bind) << c.text;
        EXPECT_EQ(s.localAddressOverride, c.local) << c.text;
        EXPECT_EQ(s.probeAddressOffset, c.offset) << c.text;
        EXPECT_EQ(s.routerPushPortConstant, defaults.routerPushPortConstant) << c.text;
    }
    EXPECT_EQ(LoadEngineSettings((dir / "missing.ini").string(), defaults).bindAddress, "0.0.0.0");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mainwnd
