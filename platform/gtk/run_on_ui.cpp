#include "platform/gtk/run_on_ui.h"

#include <glib.h>
#include <vector>

#include "platform/message_queue.h"

namespace platform {

namespace {

using Closure = std::function<void()>;

// Closures that came due inside a wait for a page, in order.
std::vector<Closure*>& Held() {
    static std::vector<Closure*> held;
    return held;
}

void Add(Closure* fn, int priority = G_PRIORITY_DEFAULT);

// Posts the held closures again, in their order, ahead of everything else:
// otherwise the next handler's wait for a page could hold them once more.
void ResumeHeld() {
    std::vector<Closure*> held;
    held.swap(Held());
    for (Closure* c : held) Add(c, G_PRIORITY_HIGH);
}

gboolean RunClosure(gpointer p) {
    auto* fn = static_cast<Closure*>(p);
    if (InPageWait()) {
        // Kept, not left ready: a ready idle would starve WebKit's own work.
        static const bool hooked = (OnPageWaitsEnded(ResumeHeld), true);
        (void)hooked;
        Held().push_back(new Closure(std::move(*fn)));
        return G_SOURCE_REMOVE;
    }
    (*fn)();
    return G_SOURCE_REMOVE;
}

void Add(Closure* fn, int priority) {
    g_idle_add_full(priority, RunClosure, fn, [](gpointer p) { delete static_cast<Closure*>(p); });
}

}  // namespace

void RunOnUi(std::function<void()> fn) { Add(new Closure(std::move(fn))); }

}  // namespace platform
