#include "app/crash/crash_handler.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "app/crash/crash_dump_format.h"
#include "app/crash/crash_record.h"
#include "util/paths.h"

namespace app {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr uintptr_t kImageBase = 0x00400000;

// Prepared at install time; the handler only reads them.
struct sigaction g_previous[NSIG];
char g_recordPath[PATH_MAX];
char g_recordTmpPath[PATH_MAX];
char g_dumpPath[PATH_MAX];
uintptr_t g_programBase = 0;
std::atomic<bool> g_installed{false};
void (*g_probe)(int) = nullptr;

// The thread currently inside the handler (0: none).
std::atomic<pid_t> g_owner{0};

// The handler's only memory.
char g_recordBuffer[64 * 1024];
unsigned char g_ioBuffer[4096];
void* g_frames[kDumpMaxFrames];

// Lowest mapped address of the program itself: what Windows calls the module handle.
int FindProgramBase(dl_phdr_info* info, size_t, void* data) {
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
            lowest = info->dlpi_phdr[i].p_vaddr;
    *static_cast<uintptr_t*>(data) = info->dlpi_addr + (lowest == UINTPTR_MAX ? 0 : lowest);
    return 1;  // the first entry is the program
}

uintptr_t ProgramBase() {
    if (g_programBase == 0) dl_iterate_phdr(FindProgramBase, &g_programBase);
    return g_programBase;
}

void FormatAddress(uintptr_t address, uintptr_t base, char out[9]) {
    static const char kHex[] = "0123456789ABCDEF";
    uint32_t v = static_cast<uint32_t>(address - base + kImageBase);
    for (int i = 7; i >= 0; --i) {
        out[i] = kHex[v & 0xF];
        v >>= 4;
    }
    out[8] = 0;
}

uintptr_t InstructionAddress(const void* context) {
    if (!context) return 0;
    auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

uintptr_t StackPointer(const void* context) {
    if (!context) return 0;
    auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
    return 0;
#endif
}

// Little-endian writes straight to the dump file, with a running offset so
// that sections of unknown length can be patched afterwards.
class DumpWriter {
public:
    explicit DumpWriter(int fd) : m_fd(fd) {}

    void Bytes(const void* p, size_t n) {
        const char* c = static_cast<const char*>(p);
        while (n > 0 && m_ok) {
            ssize_t w = write(m_fd, c, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                m_ok = false;
                return;
            }
            c += w;
            n -= size_t(w);
            m_pos += w;
        }
    }
    void U32(uint32_t v) {
        unsigned char b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        Bytes(b, 4);
    }
    void U64(uint64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        Bytes(b, 8);
    }

    // Copies memory that may be unreadable, a page at a time: write() reports
    // EFAULT where a plain copy would fault. Returns the bytes written.
    size_t Memory(uintptr_t from, size_t n) {
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        size_t done = 0;
        while (done < n && m_ok) {
            uintptr_t at = from + done;
            size_t chunk = size_t(((at / page) + 1) * page - at);
            if (chunk > n - done) chunk = n - done;
            ssize_t w = write(m_fd, reinterpret_cast<const void*>(at), chunk);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += size_t(w);
            m_pos += w;
            if (size_t(w) < chunk) break;
        }
        return done;
    }

    off_t BeginSection(DumpSection type) {
        U32(static_cast<uint32_t>(type));
        off_t lengthAt = m_pos;
        U32(0);
        return lengthAt;
    }
    void EndSection(off_t lengthAt) {
        if (!m_ok) return;
        off_t end = m_pos;
        uint32_t length = static_cast<uint32_t>(end - lengthAt - 4);
        if (lseek(m_fd, lengthAt, SEEK_SET) != lengthAt) {
            m_ok = false;
            return;
        }
        m_pos = lengthAt;
        U32(length);
        if (lseek(m_fd, end, SEEK_SET) != end) m_ok = false;
        m_pos = end;
    }

private:
    int m_fd;
    off_t m_pos = 0;
    bool m_ok = true;
};

void WriteRegisters(DumpWriter& w, const void* context) {
    off_t at = w.BeginSection(DumpSection::Registers);
#if defined(__x86_64__)
    auto* uc = static_cast<const ucontext_t*>(context);
    w.U32(62);
    w.U32(context ? NGREG : 0);
    if (context)
        for (int i = 0; i < NGREG; ++i) w.U64(static_cast<uint64_t>(uc->uc_mcontext.gregs[i]));
#elif defined(__aarch64__)
    auto* uc = static_cast<const ucontext_t*>(context);
    w.U32(183);
    w.U32(context ? 34 : 0);
    if (context) {
        for (int i = 0; i < 31; ++i) w.U64(uc->uc_mcontext.regs[i]);
        w.U64(uc->uc_mcontext.sp);
        w.U64(uc->uc_mcontext.pc);
        w.U64(uc->uc_mcontext.pstate);
    }
#else
    w.U32(0);
    w.U32(0);
#endif
    w.EndSection(at);
}

void WriteDump(int sig, const siginfo_t* info, const void* context, uintptr_t pc) {
    int fd = open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;  // no dump, as when the file cannot be created
    DumpWriter w(fd);
    w.Bytes(kDumpMagic, 4);
    w.U32(kDumpVersion);
    w.U32(static_cast<uint32_t>(sig));
    w.U32(static_cast<uint32_t>(info ? info->si_code : 0));
    w.U64(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    w.U64(pc);
    w.U64(g_programBase);
    w.U32(static_cast<uint32_t>(getpid()));
    w.U32(static_cast<uint32_t>(gettid()));

    WriteRegisters(w, context);

    off_t at = w.BeginSection(DumpSection::Stack);
    uintptr_t sp = StackPointer(context);
    w.U64(sp);
    if (sp) w.Memory(sp, kDumpStackBytes);
    w.EndSection(at);

    // backtrace() was called once at install time, so it does not load
    // libgcc (and allocate) here.
    int frames = backtrace(g_frames, kDumpMaxFrames);
    at = w.BeginSection(DumpSection::Backtrace);
    for (int i = 0; i < frames; ++i) w.U64(reinterpret_cast<uintptr_t>(g_frames[i]));
    w.EndSection(at);

    at = w.BeginSection(DumpSection::Maps);
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        for (;;) {
            ssize_t n = read(maps, g_ioBuffer, sizeof g_ioBuffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            w.Bytes(g_ioBuffer, size_t(n));
        }
        close(maps);
    }
    w.EndSection(at);
    close(fd);
}

[[noreturn]] void DieWithDefault(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void CrashFilter(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const pid_t self = gettid();
    for (;;) {
        pid_t owner = 0;
        if (g_owner.compare_exchange_strong(owner, self)) break;
        // A fault inside the handler: never enter it again.
        if (owner == self) DieWithDefault(sig);
        // Another thread is recording its crash and will end the process;
        // should it carry on instead, record this one after it.
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }

    const uintptr_t pc = InstructionAddress(context);
    char addr[9];
    FormatAddress(pc, g_programBase, addr);
    const char* kv[] = {"Addr", addr, "Type", CrashTypeText(sig)};
    detail::UpdateRecordFile(g_recordPath, g_recordTmpPath, g_recordBuffer, sizeof g_recordBuffer,
                             kv, 2);
    if (g_probe) g_probe(sig);
    WriteDump(sig, info, context, pc);

    // Hand the signal back to whoever had it before us: a fault returns to the
    // faulting instruction and faults again, a sent signal is sent again.
    sigaction(sig, &g_previous[sig], nullptr);
    g_owner.store(0);
    errno = savedErrno;
    if (!info || info->si_code <= 0 || sig == SIGABRT) raise(sig);
}

bool PreparePaths(const std::string& folder) {
    std::string record = folder + "/" + kExceptionRecordName;
    std::string tmp = record + ".crash";
    std::string dump = folder + "/" + kExceptionDumpName;
    if (folder.empty() || tmp.size() >= PATH_MAX || dump.size() >= PATH_MAX) return false;
    std::memcpy(g_recordPath, record.c_str(), record.size() + 1);
    std::memcpy(g_recordTmpPath, tmp.c_str(), tmp.size() + 1);
    std::memcpy(g_dumpPath, dump.c_str(), dump.size() + 1);
    return true;
}

// One per thread; the destructor runs when the thread ends.
class ThreadCrashStack {
public:
    bool Install() {
        if (m_base) return true;
        stack_t current {};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        long minimum = sysconf(_SC_MINSIGSTKSZ);
        size_t size = 64 * 1024;
        if (minimum > 0 && size_t(minimum) * 4 > size) size = (size_t(minimum) * 4 + page - 1) / page * page;
        // One guard page below, so an overflow of the handler faults rather
        // than writing over other memory.
        void* p = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        mprotect(p, page, PROT_NONE);
        stack_t ss {};
        ss.ss_sp = static_cast<char*>(p) + page;
        ss.ss_size = size;
        if (sigaltstack(&ss, nullptr) != 0) {
            munmap(p, size + page);
            return false;
        }
        m_base = p;
        m_length = size + page;
        return true;
    }
    ~ThreadCrashStack() {
        if (!m_base) return;
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(m_base, m_length);
    }

private:
    void* m_base = nullptr;
    size_t m_length = 0;
};

thread_local ThreadCrashStack t_crashStack;

}  // namespace

std::string FormatCrashAddress(uintptr_t address, uintptr_t programBase) {
    char text[9];
    FormatAddress(address, programBase, text);
    return text;
}

const char* CrashTypeText(int signal) {
    switch (signal) {
    case SIGSEGV:
    case SIGBUS: return "c0000005";   // access violation
    case SIGFPE: return "c0000094";   // integer divide by zero
    case SIGILL: return "c000001d";   // illegal instruction
    case SIGABRT: return "c0000409";  // what abort() raises there (fail-fast)
    default: return "c0000005";
    }
}

bool InstallThreadCrashStack() { return t_crashStack.Install(); }

bool InstallCrashHandler() { return InstallCrashHandler(util::GetAppSubFolder("system")); }

bool InstallCrashHandler(const std::string& strSystemFolder) {
    if (!PreparePaths(strSystemFolder)) return false;
    InstallThreadCrashStack();
    if (g_installed.exchange(true)) return true;

    ProgramBase();
    void* warm[2];
    backtrace(warm, 2);

    struct sigaction sa {};
    sa.sa_sigaction = CrashFilter;
    sigemptyset(&sa.sa_mask);
    // SA_NODEFER: a fault inside the handler comes back to it at once, and it
    // then ends the process instead of looping or hanging.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    for (int sig : kCrashSignals) sigaction(sig, &sa, &g_previous[sig]);
    return true;
}

void RecordSoftFaultAt(uintptr_t address) {
    WriteExceptionRecord(FormatCrashAddress(address, ProgramBase()), "e0000002");
}

void RecordSoftFault() { RecordSoftFaultAt(reinterpret_cast<uintptr_t>(__builtin_return_address(0))); }

namespace detail {
void SetCrashHandlerProbe(void (*probe)(int)) { g_probe = probe; }
}  // namespace detail

}  // namespace app
