#pragma once
// The external object's methods of the login road: user and server lists,
// engine start and stop, the login success, times, the session key, the
// program's addresses and the service data that pages hand back.

namespace mainwnd {

// Registers the handlers with the shared method table (once per process).
void RegisterLoginMethods();

}  // namespace mainwnd
