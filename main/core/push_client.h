// The mobile push client: one TCP connection to the push server, registered
// with "<user id>@", on which the server sends 2-byte notices starting with
// "N". The stream is cut into 2-byte frames whatever the reads return, so
// two notices in one read, or one notice over two reads, each count once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"

namespace mainwnd {

// Cuts the received bytes into 2-byte frames; returns how many were notices.
class PushFrames {
public:
    int Feed(const char* data, size_t n);
    void Reset() { m_held = false; }

private:
    bool m_held = false;
    char m_first = 0;
};

struct PushClientEnv {
    std::string host;  // dotted IPv4
    int port = 10500;
    int64_t userId = 0;
    int64_t retryMs = 10000;
    platform::StopSignal* stop = nullptr;  // ends the client, also mid-wait; none: AppStop()
    std::function<void()> notice;
    std::function<void()> connected;  // after each registration (tests)
};

// ThreadMobPushDeamon's loop; returns when the stop signal is raised.
void RunPushClient(const PushClientEnv& env);

// The push server's dotted IPv4 address: [Service] PushHost of settings.ini,
// else 127.0.0.1.
std::string LoadPushHost(const std::string& iniPath);

// Starts ThreadMobPushDeamon for the session, posting WM_MOBPUSHNOTICE.
void StartMobPushDeamon(const std::string& host, int64_t userId);

}  // namespace mainwnd
