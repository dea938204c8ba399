// main() for test binaries with real windows: they need an X display, and
// without one the binary runs itself again under xvfb-run. Listing the tests
// needs none.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <vector>

#include "platform/message_queue.h"

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    const char* display = std::getenv("DISPLAY");
    if (!listing && (!display || !*display) && !std::getenv("PALVO_NO_XVFB_REEXEC")) {
        setenv("PALVO_NO_XVFB_REEXEC", "1", 1);
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1280x800x24")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
    }
    testing::InitGoogleTest(&argc, argv);
    if (!listing) {
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) {
            fprintf(stderr, "no display\n");
            return 1;
        }
        platform::AttachToMainContext();
    }
    return RUN_ALL_TESTS();
}
