// A small program that installs the crash handler and then fails in the way
// its argument names, so the tests can look at what the handler left behind.
// It prints "base=<hex> fn=<hex> caller=<hex>" first: the program's load
// address and the addresses of the faulting function and of its caller.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/crash/crash_handler.h"

namespace {

const char* g_mode = "";

int ProgramBase(dl_phdr_info* info, size_t, void* data) {
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
            lowest = info->dlpi_phdr[i].p_vaddr;
    *static_cast<uintptr_t*>(data) = info->dlpi_addr + lowest;
    return 1;
}

volatile int g_sink;
volatile int g_stop = -1;
int* volatile g_badAddress = reinterpret_cast<int*>(0x10);
int* volatile g_otherBadAddress = reinterpret_cast<int*>(0x20);

__attribute__((noinline)) int Recurse(int depth) {
    volatile char pad[512];
    pad[0] = char(depth);
    if (depth == g_stop) return 0;
    return Recurse(depth + 1) + pad[0];
}

__attribute__((noinline)) void Fail() {
    if (!std::strcmp(g_mode, "segv") || !std::strcmp(g_mode, "nested")) {
        *g_badAddress = 1;
    } else if (!std::strcmp(g_mode, "overflow")) {
        g_sink = Recurse(0);
    } else if (!std::strcmp(g_mode, "abort")) {
        std::abort();
    } else if (!std::strcmp(g_mode, "fpe")) {
        raise(SIGFPE);
    } else if (!std::strcmp(g_mode, "ill")) {
        raise(SIGILL);
    } else if (!std::strcmp(g_mode, "bus")) {
        // Touching a mapping beyond the end of its file raises SIGBUS.
        char name[] = "/tmp/crash_probe_XXXXXX";
        int fd = mkstemp(name);
        unlink(name);
        auto* p = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        g_sink = p[0];
    } else if (!std::strcmp(g_mode, "softfault")) {
        app::RecordSoftFault();
        std::printf("continued\n");
        std::fflush(stdout);
        return;
    }
    g_sink = 0;
}

__attribute__((noinline)) void Worker() {
    app::InstallThreadCrashStack();
    Fail();
    g_sink = 1;  // keeps the call above from becoming a jump
}

void FaultInHandler(int) { *g_otherBadAddress = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_mode = argv[1];
    rlimit none {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (!app::InstallCrashHandler()) return 3;
    if (!std::strcmp(g_mode, "nested")) app::detail::SetCrashHandlerProbe(FaultInHandler);

    uintptr_t base = 0;
    dl_iterate_phdr(ProgramBase, &base);
    std::printf("base=%zx fn=%zx caller=%zx\n", size_t(base), size_t(reinterpret_cast<uintptr_t>(&Fail)),
                size_t(reinterpret_cast<uintptr_t>(&Worker)));
    std::fflush(stdout);

    std::thread worker(Worker);
    worker.join();
    return 0;
}
