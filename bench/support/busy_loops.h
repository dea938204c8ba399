// Processes that only spin beside a measured run: the headroom rows.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace bench {

// `n` processes that only spin; killed by the destructor, and with the
// benchmark when it ends without it (killed, or a reader that stopped
// reading its output ended it). Made on the benchmark's main thread: they end
// with the thread that made them.
struct BusyLoops {
    explicit BusyLoops(int n) {
        const pid_t bench = getpid();
        for (int i = 0; i < n; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                // The benchmark may have ended before the wish was made.
                if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != bench) _exit(0);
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
