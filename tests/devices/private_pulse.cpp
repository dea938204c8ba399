/*
 * Runs a PulseAudio server as a child process in a fresh folder, points this process's environment
 * at it and polls until it answers. The constructor reports failure without throwing: a failing
 * step leaves its reason in m_why and returns, and Ok() wants that reason empty as well as a
 * running child. Commands given to Run() reach this server because they inherit the environment
 * set here. The destructor ends the server first and deletes its folder afterwards.
 */
#include "private_pulse.h"

#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace devtest {

PrivatePulse::PrivatePulse() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/palvo-pulse-XXXXXX";
    if (!mkdtemp(tmpl)) {
        m_why = "no temporary folder";
        return;
    }
    m_dir = tmpl;
    if (system("command -v pulseaudio >/dev/null 2>&1") != 0) {
        m_why = "pulseaudio is not installed";
        return;
    }
    // The server and every client of this process use the folder, not the
    // user's runtime folder or cookie.
    setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", m_dir.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + m_dir + "/native").c_str(), 1);
    setenv("PULSE_COOKIE", (m_dir + "/cookie").c_str(), 1);
    // The server's own home and configuration folder: servers of tests
    // running side by side share nothing (cookie, state files).
    std::vector<std::string> envText;
    // Old values are dropped before the new ones are appended, so that no name occurs twice in the
    // server's environment. DISPLAY gets no replacement.
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_CONFIG_HOME=", 0) == 0 || kv.rfind("XDG_STATE_HOME=", 0) == 0 ||
            kv.rfind("DISPLAY=", 0) == 0)
            continue;
        envText.push_back(kv);
    }
    envText.push_back("HOME=" + m_dir);
    envText.push_back("XDG_CONFIG_HOME=" + m_dir + "/config");
    envText.push_back("XDG_STATE_HOME=" + m_dir + "/state");
    std::vector<char*> envp;
    // These pointers lead into the strings of envText, so they are taken only once that vector has
    // stopped growing.
    for (auto& kv : envText) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {
        "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "--disable-shm=yes",
        "--log-target=file:" + m_dir + "/log",
        "--load=module-native-protocol-unix socket=" + m_dir + "/native auth-anonymous=1",
        "--load=module-null-sink sink_name=test_spk", "--load=module-null-source source_name=test_mic"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // The server goes with the test, also when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, the death signal would never come; a changed
        // parent id shows this.
        if (getppid() != parent) _exit(1);
        execvpe("pulseaudio", argv.data(), envp.data());
        // _exit leaves the exit handlers and unflushed output copied from the parent alone.
        _exit(127);
    }
    if (m_pid < 0) {
        m_pid = -1;
        m_why = "pulseaudio did not start";
        return;
    }
    for (int i = 0; i < 100; ++i) {
        if (system("pactl info >/dev/null 2>&1") == 0) return;
        int status = 0;
        // A match means the child has ended and is now reaped. Its id may be reused, so m_pid is
        // cleared to keep the destructor from signalling a stranger.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_why = "pulseaudio exited at start: " + Run("tail -3 " + m_dir + "/log");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // m_pid stays set here: Ok() is false through m_why, and the destructor still stops the
    // server.
    m_why = "pulseaudio did not answer within 5 s";
}

PrivatePulse::~PrivatePulse() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Waiting keeps the folder in place until the server, which logs into it, is gone.
        waitpid(m_pid, &status, 0);
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

std::string PrivatePulse::Run(const std::string& command) const {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

}  // namespace devtest
