// Whether a page has put on the screen what a script changed: the event a
// picture of a window waits for, in place of a guessed moment.
#pragma once

#include <string>

#include "ui/base_html.h"

namespace testsupport {

// True once the page has drawn two frames since the first call: what a
// script changed before that call is on the screen, ready for a picture.
// ForgetPainted starts the count afresh for the next picture.
inline bool PagePainted(ui::CPalvoBaseHtml* w) {
    return w && w->CallScriptFunction(
                    "eval", {"(function(){var p=window.__e2ePainted;if(!p){p=window.__e2ePainted={frames:0};"
                             "var f=function(){if(++p.frames<2)requestAnimationFrame(f);};requestAnimationFrame(f);}"
                             "return String(p.frames>=2);})()"})
                        .AsText() == "true";
}

inline void ForgetPainted(ui::CPalvoBaseHtml* w) {
    if (w) w->CallScriptFunction("eval", {"delete window.__e2ePainted;1"});
}

}  // namespace testsupport
