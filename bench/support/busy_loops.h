// Processes that only spin beside a measured run: the headroom rows.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace bench {

// `n` processes that only spin; killed by the destructor.
struct BusyLoops {
    explicit BusyLoops(int n) {
        for (int i = 0; i < n; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                volatile uint64_t x = 0;
                for (;;) x = x + 1;
            }
            m_pids.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t p : m_pids) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    std::vector<pid_t> m_pids;
};

}  // namespace bench
