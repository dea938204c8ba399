#include "app/palvo_app.h"

#ifdef PALVO_TEST_HOOKS
#include "tests/app/test_hooks.h"
#endif

// The program reads no arguments: whatever it is started with, it starts
// with its login window.
int main() {
#ifdef PALVO_TEST_HOOKS
    app::theApp.m_pObserver = palvo_test::InstallTestHooks();
#endif
    app::theApp.InitInstance();
    return app::theApp.DisplayOpened() ? 0 : 1;
}
