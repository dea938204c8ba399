#include <cstdio>
#include <cstring>

#include "app/palvo_app.h"
#include "main/core/session.h"

#ifdef PALVO_TEST_HOOKS
#include "tests/app/test_hooks.h"
#endif

namespace {

// The program reads no arguments: only these two answer and end it before
// any display, data folder or network is touched. Anything else is ignored.
bool AnswerCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "Usage: palvo [--help] [--version]\n"
                "Tarevo, the desktop messenger. It starts with its login window and takes no\n"
                "arguments; its settings are in system/settings.ini of its data folder.\n"
                "  --help     show this text and exit\n"
                "  --version  show the version and exit\n");
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Tarevo %s\n", mainwnd::kAppVersion);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (AnswerCommandLine(argc, argv)) return 0;
#ifdef PALVO_TEST_HOOKS
    app::theApp.m_pObserver = palvo_test::InstallTestHooks();
#endif
    app::theApp.InitInstance();
    return app::theApp.DisplayOpened() ? 0 : 1;
}
