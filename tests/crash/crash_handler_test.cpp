/*
 * Crashes a separate probe process in several ways and checks what its handler leaves in the data
 * folder. RunProbe starts the program, collects its output and reports how it ended; ReadRecord
 * and ParseDump then turn the text record and the binary dump into structs the tests compare. The
 * addresses the probe prints before failing let a test place the recorded fault inside the probe's
 * own code. Each run gets a temporary data folder through XDG_DATA_HOME. The last test calls the
 * address formatter directly, without a probe.
 */
#include "app/crash/crash_handler.h"

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/crash/crash_dump_format.h"
#include "app/crash/crash_record.h"
#include "crash_test_support.h"
#include "tests/support/whole_match.h"

extern char** environ;

using crash_test::ReadFile;
using crash_test::TempDir;

namespace {

// At most one of exitCode and signal is set, and the other keeps its default. The addresses stay 0
// when the probe's first line could not be parsed.
struct ProbeRun {
    bool finished = false;  // false: still running after the time-out (killed)
    int exitCode = -1;      // when it exited
    int signal = 0;         // when a signal ended it
    std::string out;
    uintptr_t base = 0, fn = 0, caller = 0;
};

// Runs the probe program with the data folder under dataHome.
ProbeRun RunProbe(const std::string& mode, const std::string& dataHome) {
    ProbeRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);

    std::vector<std::string> env;
    // The inherited value is left out so that the probe sees a single XDG_DATA_HOME, the one added
    // below.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + dataHome);
    // Pointers are taken only once env is complete: growing the vector could move its strings and
    // leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = CRASH_PROBE_PATH;
    char* argv[] = {path.data(), const_cast<char*>(mode.c_str()), nullptr};

    pid_t pid;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end, or the read loop would never see the end of the
    // output, even after the probe has gone.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return run;
    }
    char chunk[512];
    ssize_t n;
    while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0) run.out.append(chunk, size_t(n));
    close(pipeFds[0]);

    // The pipe closes when the probe ends or hangs with the pipe closed; wait
    // with a time-out so that a handler that loops fails the test instead of
    // blocking it.
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child so that it does not stay a zombie; finished is still false,
            // which the tests report as a hang.
            waitpid(pid, &status, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.finished = true;
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    std::sscanf(run.out.c_str(), "base=%" SCNxPTR " fn=%" SCNxPTR " caller=%" SCNxPTR, &run.base,
                &run.fn, &run.caller);
    return run;
}

struct Record {
    std::string addr, type, addrJ, typeJ;
    bool found = false;
};

// Reading uses the record up: the reader deletes log.txt, so a second call on the same folder
// finds nothing. Tests therefore keep the returned struct when they check several fields.
Record ReadRecord(const std::string& systemFolder) {
    Record r;
    r.found = app::ReadExceptionRecordIn(systemFolder, r.addr, r.type, r.addrJ, r.typeJ);
    return r;
}

// The dump, read back by its documented layout.
struct Dump {
    bool valid = false;
    uint32_t version = 0, signal = 0, pid = 0, tid = 0;
    int32_t code = 0;
    uint64_t faultAddress = 0, pc = 0, base = 0;
    uint32_t machine = 0;
    std::vector<uint64_t> registers;
    uint64_t stackStart = 0;
    std::string stack;
    std::vector<uint64_t> frames;
    std::string maps;
};

// Reads a little-endian number by starting at its highest byte: for 34 12 it takes 0x12, shifts it
// and adds 0x34, giving 0x1234. The cast to unsigned char matters because a signed char of 0x80 or
// more would set all the upper bits.
uint64_t Le(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Reads the fixed header, then sections of type, length and body until too few bytes remain for
// another section header. An early return leaves valid false while the fields read so far stay
// filled, so tests check valid first.
Dump ParseDump(const std::string& s) {
    Dump d;
    if (s.size() < app::kDumpHeaderSize || s.compare(0, 4, "PVDM") != 0) return d;
    d.version = uint32_t(Le(s, 4, 4));
    d.signal = uint32_t(Le(s, 8, 4));
    d.code = int32_t(Le(s, 12, 4));
    d.faultAddress = Le(s, 16, 8);
    d.pc = Le(s, 24, 8);
    d.base = Le(s, 32, 8);
    d.pid = uint32_t(Le(s, 40, 4));
    d.tid = uint32_t(Le(s, 44, 4));
    size_t at = app::kDumpHeaderSize;
    while (at + app::kDumpSectionHeaderSize <= s.size()) {
        auto type = static_cast<app::DumpSection>(Le(s, at, 4));
        size_t length = size_t(Le(s, at + 4, 4));
        at += app::kDumpSectionHeaderSize;
        if (at + length > s.size()) return d;
        std::string body = s.substr(at, length);
        at += length;
        switch (type) {
        case app::DumpSection::Registers: {
            d.machine = uint32_t(Le(body, 0, 4));
            uint32_t count = uint32_t(Le(body, 4, 4));
            // The body is a machine number, a count and 8 bytes per register, so 23 registers need
            // exactly 8 + 184 = 192 bytes.
            if (8 + size_t(count) * 8 != body.size()) return d;
            for (uint32_t i = 0; i < count; ++i) d.registers.push_back(Le(body, 8 + i * 8, 8));
            break;
        }
        case app::DumpSection::Stack:
            d.stackStart = Le(body, 0, 8);
            d.stack = body.substr(8);
            break;
        case app::DumpSection::Backtrace:
            if (body.size() % 8) return d;
            for (size_t i = 0; i < body.size(); i += 8) d.frames.push_back(Le(body, i, 8));
            break;
        case app::DumpSection::Maps: d.maps = body; break;
        }
    }
    // Leftover bytes too short for a section header also make the dump invalid.
    d.valid = at == s.size();
    return d;
}

// The framework builds a new fixture for each test, so m_home starts empty and is removed with it.
class CrashHandlerTest : public ::testing::Test {
protected:
    std::string System() const { return m_home.path() + "/tarevo/system"; }
    std::string DumpPath() const { return System() + "/dump.dmp"; }
    TempDir m_home;
};

TEST_F(CrashHandlerTest, WorkerThreadFaultLeavesRecordAndDump) {
    ProbeRun run = RunProbe("segv", m_home.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.signal, SIGSEGV);
    ASSERT_NE(run.fn, 0u) << run.out;

    Record r = ReadRecord(System());
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.type, "c0000005");
    ASSERT_TRUE(WholeMatch(r.addr, "[0-9A-F]{8}")) << r.addr;
    // Rebased as if the program were loaded at 0x00400000, wherever it was.
    uint64_t rebased = std::stoull(r.addr, nullptr, 16);
    // With base 0x555555554000 and fn 0x555555555234 this gives 0x401234. The faulting instruction
    // lies somewhere in the function, so the checks allow a range of 0x400 bytes from its start.
    uint64_t fnRebased = run.fn - run.base + 0x400000;
    EXPECT_GE(rebased, fnRebased);
    EXPECT_LT(rebased, fnRebased + 0x400);

    Dump d = ParseDump(ReadFile(DumpPath()));
    ASSERT_TRUE(d.valid);
    EXPECT_EQ(d.version, app::kDumpVersion);
    EXPECT_EQ(d.signal, uint32_t(SIGSEGV));
    // The address the probe's "segv" mode writes to, through g_badAddress.
    EXPECT_EQ(d.faultAddress, 0x10u);
    EXPECT_EQ(d.base, run.base);
    EXPECT_EQ(d.pc - d.base + 0x400000, rebased);
    // On Linux the main thread's id equals the process id, so different values mean another
    // thread.
    EXPECT_NE(d.tid, d.pid) << "the fault was on the worker thread";
#if defined(__x86_64__)
    EXPECT_EQ(d.machine, 62u);
    ASSERT_EQ(d.registers.size(), 23u);
    EXPECT_EQ(d.registers[16], d.pc);          // REG_RIP
    EXPECT_EQ(d.stackStart, d.registers[15]);  // REG_RSP
#endif
    EXPECT_GT(d.stack.size(), 0u);
    EXPECT_LE(d.stack.size(), app::kDumpStackBytes);
    // The walk goes through the signal frame into the worker that called Fail.
    bool callerSeen = false;
    // The frame holds a return address, which lies after the call and so strictly above the
    // caller's first byte.
    for (uint64_t f : d.frames) callerSeen |= f > run.caller && f < run.caller + 0x100;
    EXPECT_TRUE(callerSeen);
    EXPECT_NE(d.maps.find("crash_probe"), std::string::npos);
}

TEST_F(CrashHandlerTest, EachSignalGetsItsType) {
    struct Case {
        const char* mode;
        int signal;
        const char* type;
    } cases[] = {
        {"overflow", SIGSEGV, "c0000005"},  // needs the alternate stack
        {"bus", SIGBUS, "c0000005"},
        {"fpe", SIGFPE, "c0000094"},
        {"ill", SIGILL, "c000001d"},
        {"abort", SIGABRT, "c0000409"},
    };
    for (const Case& c : cases) {
        // A folder per case keeps a record or dump left by the previous signal from satisfying
        // this one.
        TempDir home;
        ProbeRun run = RunProbe(c.mode, home.path());
        ASSERT_TRUE(run.finished) << c.mode;
        EXPECT_EQ(run.signal, c.signal) << c.mode;
        std::string system = home.path() + "/tarevo/system";
        Record r = ReadRecord(system);
        EXPECT_EQ(r.type, c.type) << c.mode;
        Dump d = ParseDump(ReadFile(system + "/dump.dmp"));
        EXPECT_TRUE(d.valid) << c.mode;
        EXPECT_EQ(d.signal, uint32_t(c.signal)) << c.mode;
    }
}

// The probe installs a hook that writes to a second bad address while the first fault is being
// handled. The process must still die of SIGSEGV instead of entering the handler again and again.
TEST_F(CrashHandlerTest, FaultInsideTheHandlerEndsTheProcess) {
    ProbeRun run = RunProbe("nested", m_home.path());
    ASSERT_TRUE(run.finished) << "the handler looped or hung";
    EXPECT_EQ(run.signal, SIGSEGV);
    // The record was written before the second fault.
    EXPECT_EQ(ReadRecord(System()).type, "c0000005");
}

TEST_F(CrashHandlerTest, CrashKeepsTheScriptErrorKeys) {
    std::filesystem::create_directories(System());
    app::LogScriptErrorIn(System(), "fnInit", "x is not defined");
    // Puts a non-crash entry in Addr and Type first, so the test can tell that the crash replaces
    // these two keys while the script error's AddrJ and TypeJ survive.
    app::WriteExceptionRecordIn(System(), "#OLS,2", "Cust");
    ProbeRun run = RunProbe("segv", m_home.path());
    ASSERT_TRUE(run.finished);
    Record r = ReadRecord(System());
    EXPECT_EQ(r.type, "c0000005");
    EXPECT_NE(r.addr, "#OLS,2");
    EXPECT_EQ(r.addrJ, "fnInit");
    EXPECT_EQ(r.typeJ, "x is not defined");
}

TEST_F(CrashHandlerTest, SoftFaultIsRecordedAndTheThreadGoesOn) {
    ProbeRun run = RunProbe("softfault", m_home.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("continued"), std::string::npos);
    Record r = ReadRecord(System());
    EXPECT_EQ(r.type, "e0000002");
    ASSERT_TRUE(WholeMatch(r.addr, "[0-9A-F]{8}")) << r.addr;
    uint64_t rebased = std::stoull(r.addr, nullptr, 16);
    uint64_t fnRebased = run.fn - run.base + 0x400000;
    EXPECT_GE(rebased, fnRebased);
    EXPECT_LT(rebased, fnRebased + 0x400);
    // A soft fault writes only the text record; a dump here would mean it had been handled as a
    // crash.
    EXPECT_FALSE(std::filesystem::exists(DumpPath()));
}

// The text is the low 32 bits of address - base + 0x400000 in hex. For the third case 0x1000 -
// 0x2000 + 0x400000 is 0x3FF000; for the last the sum is 0x29AABD1F1678, of which BD1F1678
// remains.
TEST(CrashTexts, AddressIsRebasedToTheWindowsImageBase) {
    struct Case {
        uintptr_t address, base;
        const char* text;
    } cases[] = {
        {0x555555554000 + 0x1234, 0x555555554000, "00401234"},
        {0x400000 + 0xABCDE, 0x400000, "004ABCDE"},
        {0x1000, 0x2000, "003FF000"},           // below the program: wraps like the original
        {0x7F0012345678, 0x555555554000, "BD1F1678"},  // another module: low 32 bits only
    };
    for (const Case& c : cases) EXPECT_EQ(app::FormatCrashAddress(c.address, c.base), c.text);
}

}  // namespace
