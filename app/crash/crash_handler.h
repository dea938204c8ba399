// The crash handler: catches a fatal signal on any thread, writes "Addr" and
// "Type" into the crash record (crash_record.h) and a dump "dump.dmp"
// (crash_dump_format.h) into the data folder's "system" folder, then lets the
// signal take its previous course.
//
// The handler runs on an alternate signal stack, so a stack overflow is caught
// too; every thread that should be covered calls InstallThreadCrashStack once
// at its start. It only makes async-signal-safe calls: the paths are prepared
// when it is installed. A fault inside the handler itself ends the process
// with the signal's default action instead of entering it again.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// The code recorded for a failure the program reports and then goes on after.
inline constexpr uint32_t EXCEPTION_SOFTFAULT = 0xE0000002;

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, with
// the record and dump in strSystemFolder (default: the data folder's "system"
// folder), and gives the calling thread its alternate stack. A second call only
// moves the record. False when the folder cannot be had or the path is too long.
bool InstallCrashHandler();
bool InstallCrashHandler(const std::string& strSystemFolder);

// Gives the calling thread an alternate signal stack, freed when the thread
// ends. Call it first thing in every thread the program starts. Harmless when
// the thread already has one.
bool InstallThreadCrashStack();

// Records EXCEPTION_SOFTFAULT at the caller's address ("Addr"/"Type"); no dump,
// and the caller goes on.
void RecordSoftFault();
// The same for a fault raised at `address` (the sink of util::RaiseSoftFault).
void RecordSoftFaultAt(uintptr_t address);

// The record texts: the address rebased as if the program were loaded at
// 0x00400000, as eight upper-case hex digits, and the type as the Windows
// exception code of the signal (c0000005 for SIGSEGV and SIGBUS).
std::string FormatCrashAddress(uintptr_t address, uintptr_t programBase);
const char* CrashTypeText(int signal);

namespace detail {
// Called by the handler after the record is written and before the dump, so
// tests can fault inside the handler. Not for use elsewhere.
void SetCrashHandlerProbe(void (*probe)(int signal));
}  // namespace detail

}  // namespace app
