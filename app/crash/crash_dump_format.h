// Layout of "dump.dmp", the crash dump written next to the crash record.
// Every number is little-endian.
//
// Header, kDumpHeaderSize bytes:
//    0  char[4]  kDumpMagic "PVDM"
//    4  u32      kDumpVersion
//    8  u32      signal number
//   12  i32      si_code of the signal
//   16  u64      fault address (si_addr)
//   24  u64      instruction address at the fault (0 when unknown)
//   32  u64      load address of the program
//   40  u32      process id
//   44  u32      thread id of the faulting thread
//
// Then sections to the end of the file, each: u32 type, u32 length, then
// length bytes. A dump cut short by a second fault ends inside a section or
// after its header; readers stop there.
//   kSectionRegisters: u32 machine (ELF e_machine: 62 x86-64, 183 AArch64),
//       u32 count, count x u64. x86-64: the gregs of <sys/ucontext.h> in
//       their order (REG_R8 .. REG_CR2, so REG_RSP = 15, REG_RIP = 16);
//       AArch64: x0..x30, sp, pc, pstate.
//   kSectionStack: u64 address of the first byte (the stack pointer), then
//       the bytes above it, up to kDumpStackBytes or the first unreadable page.
//   kSectionBacktrace: u64 return addresses, innermost first.
//   kSectionMaps: the text of /proc/self/maps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app {

inline constexpr char kDumpMagic[4] = {'P', 'V', 'D', 'M'};
inline constexpr uint32_t kDumpVersion = 1;
inline constexpr size_t kDumpHeaderSize = 4 + 4 + 4 + 4 + 8 + 8 + 8 + 4 + 4;
static_assert(kDumpHeaderSize == 48);
inline constexpr size_t kDumpSectionHeaderSize = 4 + 4;
inline constexpr size_t kDumpStackBytes = 8192;
inline constexpr int kDumpMaxFrames = 64;

enum class DumpSection : uint32_t {
    Registers = 1,
    Stack = 2,
    Backtrace = 3,
    Maps = 4,
};

inline constexpr const char* kExceptionDumpName = "dump.dmp";

}  // namespace app
