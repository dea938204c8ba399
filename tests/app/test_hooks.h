#pragma once
// Steers and watches the real program in test builds only, from PALVO_TEST_*
// environment variables (the program itself reads none):
//   PALVO_TEST_PAGE        resource path of the main window's page
//   PALVO_TEST_EXIT_MS     ask the main window to end the program after N ms
//   PALVO_TEST_SCREENSHOT  PNG file for a picture of the shown main window
//   PALVO_TEST_USER, PALVO_TEST_PWD  log in with these once the login page
//                          is up; "logged-in" is reported when it succeeded
//   PALVO_TEST_HANG_FILE   once a file of this path exists the main thread
//                          stops for good, inside a handler of its loop
//                          ("main-thread-stuck" is reported first)
// Events go to stdout as "event: ..." lines.

#include "app/palvo_app.h"

namespace palvo_test {

app::StartupObserver* InstallTestHooks();

}  // namespace palvo_test
