/*
 * Overlays the [Network] keys of an ini file on the settings the caller passes in. Each value is
 * checked on its own, so one bad key leaves the others in effect, and a file that fails to load
 * returns the caller's settings as they came.
 */
#include "main/core/engine_config.h"

#include <arpa/inet.h>

#include <charconv>

#include "model/settings.h"

namespace mainwnd {
namespace {

bool IsIpv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

template <class T>
bool ParseNumber(const std::string& text, T& out) {
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first foreign character, so the end check refuses "90x"; out stays
    // untouched on failure.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    out = v;
    return true;
}

}  // namespace

net::EngineSettings LoadEngineSettings(const std::string& iniPath, net::EngineSettings s) {
    model::IniFile ini;
    if (!model::LoadIni(iniPath, ini)) return s;
    const std::string upnp = ini.Get("Network", "UPnP", 8);
    if (upnp == "0") s.upnpEnabled = false;
    if (upnp == "1") s.upnpEnabled = true;
    if (const std::string a = ini.Get("Network", "BindAddress", 64); IsIpv4(a)) s.bindAddress = a;
    if (const std::string a = ini.Get("Network", "LocalAddress", 64); IsIpv4(a)) s.localAddressOverride = a;
    unsigned offset = 0;
    // The range is checked before the cast, so 256 is refused instead of wrapping to 0.
    if (ParseNumber(ini.Get("Network", "ProbeOffset", 8), offset) && offset <= 255)
        s.probeAddressOffset = static_cast<uint8_t>(offset);
    uint32_t constant = 0;
    if (ParseNumber(ini.Get("Network", "RouterPushConstant", 16), constant)) s.routerPushPortConstant = constant;
    return s;
}

}  // namespace mainwnd
