#include "platform/gtk/run_on_ui.h"

#include <glib.h>

namespace platform {

void RunOnUi(std::function<void()> fn) {
    using Closure = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<Closure*>(p))();
            return G_SOURCE_REMOVE;
        },
        new Closure(std::move(fn)), [](gpointer p) { delete static_cast<Closure*>(p); });
}

}  // namespace platform
