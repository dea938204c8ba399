// What the media end-to-end test needs around its two peer processes: the
// test service on free ports, file hand-over between processes, and a
// router namespace between two client namespaces.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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

namespace media::e2e {

namespace fs = std::filesystem;

// Runs tests/service/palvo_service.py with free ports and reads them back.
class Service {
public:
    // extra: switches after the defaults (a later switch wins).
    explicit Service(std::vector<std::string> prefix = {}, std::string host = "127.0.0.1",
                     std::vector<std::string> extra = {}) {
        // If the pipe or the fork fails, or the service exits before its ready line, m_ready stays
        // false, so callers must check ready() before using the addresses.
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            // The prefix comes first in argv, so a wrapper such as Topology::Exec can start the
            // service inside a namespace.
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
            // Reached only when exec fails. _exit keeps the forked copy from running the parent's
            // exit handlers, and the parent then reads end of file.
            _exit(127);
        }
        // The parent must drop its own write end, or fgets below would never see end of file if
        // the child died early.
        close(out[1]);
        m_out = fdopen(out[0], "r");
        char line[256];
        while (fgets(line, sizeof(line), m_out)) {
            std::string l(line);
            if (l.rfind("ready", 0) == 0) {
                m_ready = true;
                break;
            }
            std::istringstream in(l);
            std::string name, proto, hostport;
            in >> name >> proto >> hostport;
            for (auto& c : name) c = static_cast<char>(toupper(c));
            if (name == "CONTROL")
                m_control = hostport;
            else if (proto == "udp" || proto == "UDP")
                m_servers[name.substr(0, 2)] += (m_servers[name.substr(0, 2)].empty() ? "" : ",") + hostport;
        }
    }
    // SIGTERM is followed by a blocking wait, so the service is gone before its owner moves on.
    // The pipe closes last, which leaves the child a reader while it shuts down.
    ~Service() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out) fclose(m_out);
    }
    bool ready() const { return m_ready; }
    // An unknown kind yields an empty string; operator[] adds that entry, so the method cannot be
    // const.
    std::string Servers(const std::string& kind) { return m_servers[kind]; }
    // One line to the control socket on loopback; true once it answered "ok".
    bool Control(const std::string& line) { return Ask(line).rfind("ok", 0) == 0; }
    // The answer text of one control line ("" when none came).
    std::string Ask(const std::string& line) {
        // Without a control endpoint there is no colon to find, and the call ends here with no
        // answer.
        auto colon = m_control.rfind(':');
        if (colon == std::string::npos) return "";
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return "";
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(std::stoi(m_control.substr(colon + 1))));
        inet_pton(AF_INET, m_control.substr(0, colon).c_str(), &to.sin_addr);
        sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        // A datagram or its reply may be lost, so the receive gives up after two seconds instead
        // of blocking the test.
        timeval tv {2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        char answer[256] = {};
        ssize_t n = recv(fd, answer, sizeof(answer) - 1, 0);
        close(fd);
        return n > 0 ? std::string(answer, static_cast<size_t>(n)) : "";
    }

private:
    // The destructor signals only a pid above zero: kill with -1 would reach every process the
    // user may signal.
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    bool m_ready = false;
    std::map<std::string, std::string> m_servers;
    std::string m_control;
};

inline std::vector<model::ServerEntry> ParseList(const char* text) {
    std::vector<model::ServerEntry> v;
    std::stringstream in(text ? text : "");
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
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The text goes to a temporary name first. The stream closes at the end of its statement, and the
// rename then makes the finished file appear at once, so a process in WaitForFile never reads half
// of it.
inline void WriteFile(const fs::path& p, const std::string& text) {
    fs::path tmp = p.string() + ".tmp";
    std::ofstream(tmp) << text;
    fs::rename(tmp, p);
}

// Returns the child's exit code, 128 if a signal ended it, or -1 if the limit passed. In the last
// case the child is killed and reaped, so none is left behind.
inline int WaitExit(pid_t pid, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Two client hosts and a server host joined by a router host that drops
// `lossPercent` of the UDP datagrams it forwards:
//   c1 198.18.1.2 - rt - c2 198.18.2.2
//                   |
//                sv 198.18.0.2
class Topology {
public:
    explicit Topology(int lossPercent) {
        // The pid keeps parallel runs apart, and the modulo keeps names short: pid 4123456 gives
        // "m23456a", within Linux's 15-character limit for interface names.
        std::string t = std::to_string(getpid() % 100000);
        // The order matters: Exec takes an index into this list, and the links below use the same
        // positions.
        m_names = {"pm" + t + "c1", "pm" + t + "c2", "pm" + t + "sv", "pm" + t + "rt"};
        std::string rt = m_names[3];
        std::ostringstream sh;
        sh << "set -e\n";
        for (auto& n : m_names) sh << "ip netns add " << n << "; ip -n " << n << " link set lo up\n";
        struct Link {
            std::string host, hostIf, hostAddr, rtIf, rtAddr, gw;
        } links[] = {
            {m_names[0], "m" + t + "a", "198.18.1.2/24", "m" + t + "A", "198.18.1.1/24", "198.18.1.1"},
            {m_names[1], "m" + t + "b", "198.18.2.2/24", "m" + t + "B", "198.18.2.1/24", "198.18.2.1"},
            {m_names[2], "m" + t + "s", "198.18.0.2/24", "m" + t + "S", "198.18.0.1/24", "198.18.0.1"},
        };
        // Each end is moved before it gets its address, because changing namespace clears an
        // interface's addresses. The default route comes last, since its gateway is reachable only
        // once the link is up.
        for (auto& l : links)
            sh << "ip link add " << l.hostIf << " type veth peer name " << l.rtIf << "\n"
               << "ip link set " << l.hostIf << " netns " << l.host << "; ip link set " << l.rtIf << " netns " << rt << "\n"
               << "ip -n " << l.host << " addr add " << l.hostAddr << " dev " << l.hostIf << "\n"
               << "ip -n " << rt << " addr add " << l.rtAddr << " dev " << l.rtIf << "\n"
               << "ip -n " << l.host << " link set " << l.hostIf << " up; ip -n " << rt << " link set " << l.rtIf << " up\n"
               << "ip -n " << l.host << " route add default via " << l.gw << "\n";
        sh << "ip netns exec " << rt << " sysctl -qw net.ipv4.ip_forward=1\n";
        // numgen yields 0 to 99, so a loss of 5 drops the values 0 to 4. The forward hook sees
        // both directions but not the router's own traffic. The quotes stop the shell from taking
        // < as a redirection.
        if (lossPercent > 0)
            sh << "ip netns exec " << rt << " nft add table inet imp\n"
               << "ip netns exec " << rt << " nft add chain inet imp filt '{ type filter hook forward priority 10; }'\n"
               << "ip netns exec " << rt << " nft add rule inet imp filt meta l4proto udp numgen random mod 100 '<' "
               << lossPercent << " drop\n";
        fs::path log = fs::temp_directory_path() / ("palvo-media-netns-" + t + ".log");
        std::string script = sh.str(), quoted;
        // The script is wrapped in single quotes, so each quote inside it closes the string, adds
        // an escaped quote and opens it again.
        for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        m_ok = std::system(("sh -c '" + quoted + "' >" + log.string() + " 2>&1").c_str()) == 0;
        std::ifstream in(log);
        m_log.assign(std::istreambuf_iterator<char>(in), {});
        fs::remove(log);
    }
    // Deleting a namespace also removes its veth ends. Errors are discarded because a failed setup
    // may have created only some of the names.
    ~Topology() {
        for (auto& n : m_names) std::system(("ip netns del " + n + " >/dev/null 2>&1").c_str());
    }
    bool ok() const { return m_ok; }
    const std::string& log() const { return m_log; }
    std::vector<std::string> Exec(int host) const { return {"ip", "netns", "exec", m_names[static_cast<size_t>(host)]}; }

    // The checks short-circuit, so without root no command is run.
    static bool Permitted() {
        return geteuid() == 0 && std::system("ip netns list >/dev/null 2>&1") == 0 &&
               std::system("command -v nft >/dev/null 2>&1") == 0;
    }

private:
    std::vector<std::string> m_names;
    bool m_ok = false;
    std::string m_log;
};

}  // namespace media::e2e
