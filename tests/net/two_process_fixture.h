// The local test service in a child process, and the small file hand-overs
// that two peer processes use to talk to their test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/globals.h"
#include "net/engine_runtime.h"
#include "net/keep_alive.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"

namespace two_process {

namespace fs = std::filesystem;

// Waits up to `limit` for the child's end; kills it after that (-1).
inline int WaitExit(pid_t pid, std::chrono::seconds limit);

// Runs the test service with free ports.
class Service {
public:
    // extra: switches after the defaults (a later switch wins).
    explicit Service(std::vector<std::string> prefix = {}, std::string host = "127.0.0.1",
                     std::vector<std::string> extra = {})
        : m_prefix(prefix) {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<std::string> args = prefix;
            for (const char* a : {"python3", PALVO_SOURCE_DIR "/tests/service/palvo_service.py", "--host"}) args.push_back(a);
            args.push_back(host);
            for (const char* a : {"--ps", "0,0", "--hs", "0", "--ms", "0", "--rs", "0", "--web", "0", "--files", "0",
                                  "--push", "0", "--control", "off"})
                args.push_back(a);
            for (auto& a : extra) args.push_back(a);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = fdopen(out[0], "r");
        // A service that never says "ready" must not hold the test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (std::string l; ReadLine(out[0], end, l);) {
            if (l.rfind("ready", 0) == 0) {
                m_ready = true;
                break;
            }
            std::istringstream in(l);
            std::string name, proto, hostport;
            in >> name >> proto >> hostport;
            for (auto& c : name) c = static_cast<char>(toupper(c));
            if (name == "CONTROL") m_control = hostport;
            else if (proto == "udp" || proto == "UDP")
                m_servers[name.substr(0, 2)] += (m_servers[name.substr(0, 2)].empty() ? "" : ",") + hostport;
            else if (proto == "http")
                m_servers[name] = hostport;
        }
    }
    ~Service() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // A service that does not stop must not hold the test past its
            // own checks: it is said and killed.
            if (WaitExit(m_pid, std::chrono::seconds(15)) < 0)
                std::fprintf(stderr, "test service did not stop in 15 s; killed\n");
        }
        if (m_out) fclose(m_out);
    }
    bool ready() const { return m_ready; }
    std::string Servers(const std::string& kind) { return m_servers[kind]; }
    // Sends one line to the control socket (empty when it is off).
    bool Control(const std::string& line) {
        auto colon = m_control.rfind(':');
        if (colon == std::string::npos) return false;
        if (!m_prefix.empty()) return ControlInNamespace(line);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(std::stoi(m_control.substr(colon + 1))));
        inet_pton(AF_INET, m_control.substr(0, colon).c_str(), &to.sin_addr);
        bool ok = sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
                  static_cast<ssize_t>(line.size());
        // The service answers each line; wait for it so the switch is in place.
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        char answer[256];
        ok = ok && recv(fd, answer, sizeof(answer), 0) > 0;
        close(fd);
        return ok;
    }

private:
    // One line of the service's output, read before `end`; false at its end
    // or when the time ran out (said on stderr).
    static bool ReadLine(int fd, std::chrono::steady_clock::time_point end, std::string& line) {
        line.clear();
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                std::fprintf(stderr, "test service gave no ready line in time\n");
                return false;
            }
            char c;
            if (::read(fd, &c, 1) != 1) return false;
            line += c;
            if (c == '\n') return true;
        }
    }
    // A service inside a namespace is told from there; the line carries no quote.
    bool ControlInNamespace(const std::string& line) {
        if (line.find('\'') != std::string::npos || line.find('"') != std::string::npos) return false;
        auto colon = m_control.rfind(':');
        std::string cmd;
        for (auto& a : m_prefix) cmd += a + " ";
        cmd += "python3 -c 'import socket;s=socket.socket(2,2);s.settimeout(2);s.sendto(b\"" + line + "\",(\"" +
               m_control.substr(0, colon) + "\"," + m_control.substr(colon + 1) + "));s.recv(256)' >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }
    std::vector<std::string> m_prefix;
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    bool m_ready = false;
    std::map<std::string, std::string> m_servers;
    std::string m_control;
};

// What the main window's keep-alive timer does from login on, for a peer
// that runs the engine without the window: a probe round to its four
// servers every 3 s, until the stop signal. It keeps the bindings of the
// NATs between the peer and its servers open, and the servers' relays know
// the peer only while it probes them (the test service forgets it 180 s
// after its last probe): without it a relayed transfer dies once that
// time has passed.
// Through `rt`, which outlives the thread.
inline void KeepServerLinksAliveLikeTheWindow(net::EngineRuntime& rt) {
    platform::StartThread("KeepAlive", [&rt] {
        while (!platform::PauseOrStop(3000)) net::KeepServerLinkAlive(rt);
    });
}

inline std::vector<model::ServerEntry> ParseList(const std::string& text) {
    std::vector<model::ServerEntry> v;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto colon = item.rfind(':');
        v.push_back({item.substr(0, colon), std::stoi(item.substr(colon + 1))});
    }
    return v;
}

inline bool WaitForFile(const fs::path& p, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(p)) return true;
        platform::RunPendingForTests();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline void WriteFile(const fs::path& p, const std::string& text) {
    fs::path tmp = p.string() + ".tmp";
    std::ofstream(tmp) << text;
    fs::rename(tmp, p);
}

inline int WaitExit(pid_t pid, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "process %d did not end in %lld s; killed\n", static_cast<int>(pid),
                 static_cast<long long>(limit.count()));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace two_process

