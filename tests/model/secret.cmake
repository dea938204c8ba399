# The credential-store tests run again inside a private keyring session.
find_program(DBUS_RUN_SESSION dbus-run-session)
find_program(GNOME_KEYRING_DAEMON gnome-keyring-daemon)
if(TARGET model_tests AND DBUS_RUN_SESSION AND GNOME_KEYRING_DAEMON)
  add_test(NAME model_tests.secret_service
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_with_keyring.sh
                   $<TARGET_FILE:model_tests> --gtest_filter=LibsecretStoreTest.*)
  set_tests_properties(model_tests.secret_service PROPERTIES LABELS model TIMEOUT 120)
endif()
