#pragma once
// A control socket for the end-to-end tests: only when PALVO_TEST_CONTROL
// names a socket path does the program listen there (the socket made 0600),
// serving one JSON request per line on the main loop:
//   {"cmd":"windows"}                    every page window: kind, key, title,
//                                        X id, place, page loaded, call
//                                        state, a drag under way
//   {"cmd":"eval","win":H,"js":"..."}    a script in window H's page, its
//                                        result as text
//   {"cmd":"shot","win":H}               window H's own pixels (and its call
//                                        screens over it), a PNG in base64
//   {"cmd":"state","contacts":[ids]}     logged in, own id, each contact's
//                                        online and linked flags, sound
//                                        seconds heard, the engine's port
//   {"cmd":"call","win":H}               the call of chat window H: state
//                                        ("idle", "requesting", "ringing",
//                                        "in call", "ending"), pictures
//                                        received and shown, where
//                                        its screen and self view lie
//   {"cmd":"conference"}                 the live conference: attenders
//                                        present, seconds mixed and kept
//                                        early, each tile's pictures and
//                                        place, the desktop kept awake
//   {"cmd":"overlays"}                   where the popup menu being tracked
//                                        and the main window's device set-up
//                                        screens are on the screen
// Each answer is one line: {"ok":true,...} or {"ok":false,"error":"..."}.
// It reads state and runs page script as a click would; it changes nothing
// else, and without the variable nothing of it exists.

namespace app {

// Starts listening when PALVO_TEST_CONTROL is set; once, after the main
// window exists.
void StartTestControl();
// Closes the socket and removes it. At exit.
void StopTestControl();

}  // namespace app
