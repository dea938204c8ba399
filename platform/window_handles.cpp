#include "platform/window_handles.h"

namespace platform {

WindowHandles& Windows() {
    static WindowHandles* handles = new WindowHandles();
    return *handles;
}

}  // namespace platform
