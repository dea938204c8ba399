// The engine's settings from the [Network] section of settings.ini. Every key
// is optional; a missing or malformed value keeps the engine's default.
//   UPnP=0|1            ask the router for a port mapping (default 1)
//   BindAddress=a.b.c.d address the UDP socket binds to (default 0.0.0.0)
//   LocalAddress=a.b.c.d local address to report instead of the adapter's
//   ProbeOffset=n       added to each address byte of a probe reply (default 90)
//   RouterPushConstant=n  the constant of a user-router push (default 324478056)
#pragma once

#include <string>

#include "net/engine.h"

namespace mainwnd {

net::EngineSettings LoadEngineSettings(const std::string& iniPath, net::EngineSettings base);

}  // namespace mainwnd
