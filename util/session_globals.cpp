/*
 * Hands out one heap-built state that stays usable during static destruction.
 */
#include "util/session_globals.h"

namespace util {

ProcessState& Process() {
    static ProcessState* state = new ProcessState();
    return *state;
}

}  // namespace util
