// Runs tests/util/http_service.py (the real file service with a logged-in
// user) for the tests of the HTTP roads; stops it when the object goes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace palvo_test {

// Owns the child process and a pipe each way: commands go to its stdin, answers come from its
// stdout. Check ready() first, since a failed start leaves the ports at 0.
class HttpService {
public:
    HttpService() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execlp("python3", "python3", PALVO_SOURCE_DIR "/tests/util/http_service.py", nullptr);
            // Reached only when exec failed. _exit skips the exit handlers and stdio buffers
            // copied from the parent.
            _exit(127);
        }
        close(in[0]);
        // With this write end still open here, ReadLine would never see end of file after the
        // child died.
        close(out[1]);
        m_in = fdopen(in[1], "w");
        m_out = fdopen(out[0], "r");
        std::string l;
        // The start-up lines are "word value" pairs: "files 8123" sets m_files to 8123, and each
        // "key" line adds one key. End of file before "ready" leaves m_ready false.
        while (ReadLine(l)) {
            if (l == "ready") { m_ready = true; break; }
            auto sp = l.find(' ');
            if (sp == std::string::npos) continue;
            std::string word = l.substr(0, sp), value = l.substr(sp + 1);
            if (word == "files") m_files = std::stoi(value);
            else if (word == "drop") m_drop = std::stoi(value);
            else if (word == "push") m_push = std::stoi(value);
            else if (word == "root") m_root = value;
            else if (word == "key") m_keys.push_back(value);
        }
    }
    ~HttpService() {
        if (m_in) fclose(m_in);
        // The check matters: kill with -1 would signal every process it may reach. waitpid then
        // keeps the child from staying a zombie.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out) fclose(m_out);
    }
    bool ready() const { return m_ready; }
    int filesPort() const { return m_files; }
    int dropPort() const { return m_drop; }
    int pushPort() const { return m_push; }
    const std::string& root() const { return m_root; }
    std::string filesHost() const { return "127.0.0.1:" + std::to_string(m_files); }
    // A key of user 123456 not used before.
    std::string NextKey() {
        // Keys go out in the order received, each once; "" means none are left.
        std::string k = m_keys.empty() ? "" : m_keys.front();
        if (!m_keys.empty()) m_keys.pop_front();
        return k;
    }
    // Sends one command line and waits for its "ok".
    bool Command(const std::string& line) {
        if (!m_in) return false;
        fprintf(m_in, "%s\n", line.c_str());
        fflush(m_in);
        std::string l;
        return ReadLine(l) && l == "ok";
    }

private:
    bool ReadLine(std::string& l) {
        char buf[1024];
        // fgets takes at most 1023 characters, so a longer line would arrive in pieces.
        if (!m_out || !fgets(buf, sizeof(buf), m_out)) return false;
        l = buf;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        return true;
    }
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    bool m_ready = false;
    int m_files = 0, m_drop = 0, m_push = 0;
    std::string m_root;
    std::deque<std::string> m_keys;
};

}  // namespace palvo_test
