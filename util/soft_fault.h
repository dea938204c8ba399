// A failure a worker has already told the user about, noted for the next
// login's crash report ("Addr"/"Type" of the crash record): the program goes
// on. The shell sets the sink at start-up; until then nothing is noted.
#pragma once

#include <cstdint>

namespace util {

// `sink` receives the address the failure was raised at. Set once, before
// the workers start.
void SetSoftFaultSink(void (*sink)(uintptr_t address));

// Notes a soft fault at the caller's address.
void RaiseSoftFault();

}  // namespace util
