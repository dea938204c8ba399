// A sound server of the test's own: PulseAudio on a socket in a fresh
// folder, with a null sink "test_spk" and a null source "test_mic", and
// PULSE_SERVER pointing this process (and its children) at it. Nothing
// touches the user's sound server.
#pragma once

#include <sys/types.h>

#include <string>

namespace devtest {

class PrivatePulse {
public:
    // Starts the server and waits until it answers; Ok() tells whether it
    // did, Why() says what was missing when not.
    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool Ok() const { return m_pid > 0 && m_why.empty(); }
    const std::string& Why() const { return m_why; }
    const std::string& Dir() const { return m_dir; }

    // Runs a shell command against this server; its standard output.
    std::string Run(const std::string& command) const;

private:
    pid_t m_pid = -1;
    std::string m_dir, m_why;
};

}  // namespace devtest
