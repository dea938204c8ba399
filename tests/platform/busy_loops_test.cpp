// The benchmarks' busy loops end with the benchmark, also when it is ended
// without its destructors (killed, or a reader that stopped reading its
// output ended it with SIGPIPE).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "bench/support/busy_loops.h"

namespace {

TEST(BusyLoops, EndWithABenchmarkThatWasKilled) {
    // The loops left behind come to this process, which can wait for them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t benchmark = fork();
    ASSERT_GE(benchmark, 0);
    if (benchmark == 0) {
        close(fds[0]);
        bench::BusyLoops loops(2);
        for (pid_t p : loops.m_pids)
            if (write(fds[1], &p, sizeof(p)) != static_cast<ssize_t>(sizeof(p))) _exit(1);
        close(fds[1]);
        for (;;) pause();
    }
    close(fds[1]);
    // The two pids come in two writes: read until both are in (or the
    // benchmark ended early), and end the benchmark whatever was read.
    pid_t loops[2] = {0, 0};
    size_t got_bytes = 0;
    while (got_bytes < sizeof(loops)) {
        const ssize_t n = read(fds[0], reinterpret_cast<char*>(loops) + got_bytes, sizeof(loops) - got_bytes);
        if (n <= 0) break;
        got_bytes += static_cast<size_t>(n);
    }
    close(fds[0]);
    kill(benchmark, SIGKILL);
    ASSERT_EQ(got_bytes, sizeof(loops));
    ASSERT_EQ(waitpid(benchmark, nullptr, 0), benchmark);
    for (pid_t loop : loops) {
        // A deadline only for the fault: a loop ends at once with its benchmark.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pid_t got = 0;
        while ((got = waitpid(loop, nullptr, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(got, loop) << "busy loop " << loop << " outlived its benchmark";
        if (got == 0) {
            kill(loop, SIGKILL);
            waitpid(loop, nullptr, 0);
        }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
