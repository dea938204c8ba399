#pragma once
// Worker threads. Every thread the program starts goes through StartThread,
// which keeps it in one registry, so that the exit path can join every worker
// before the globals they use are torn down. Threads that end by themselves
// leave the registry on their own; nobody has to join them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Identifies a started thread. 0 is none. Ids are never reused.
using ThreadId = uint64_t;
inline constexpr ThreadId kNoThread = 0;

// Starts `fn` on a new thread named `name` (the system keeps the first 15
// bytes, shown by debuggers and `top -H`). An exception that escapes `fn` is
// reported on stderr and ends only that thread. Returns kNoThread when the
// system refuses a thread.
ThreadId StartThread(std::string name, std::function<void()> fn);

// True while the thread `id` has not finished its function.
bool IsThreadRunning(ThreadId id);

// Waits up to `timeout` for thread `id` to finish. True when it has finished
// (or never existed). Must not be called from that thread itself.
bool JoinThread(ThreadId id, std::chrono::milliseconds timeout);
// Waits for thread `id` to finish, however long it takes (an owner that must
// outlive its worker). Must not be called from that thread itself.
void JoinThread(ThreadId id);

// Waits up to `timeout` for every registered thread to finish and joins them.
// Threads still running after that are detached and false is returned; the
// caller should then not tear down what they use. Not from a registered
// thread.
bool JoinAllThreads(std::chrono::milliseconds timeout);

// A function every thread started here runs first, on itself (the crash
// handler gives each thread its alternate signal stack this way). Set once at
// start-up, before the first thread; nullptr for none.
void SetThreadStartHook(void (*hook)());

// Number of registered threads that have not finished.
size_t RunningThreadCount();

// The name given to StartThread for the calling thread, "" elsewhere.
const std::string& CurrentThreadName();

}  // namespace platform
