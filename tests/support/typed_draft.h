// A draft in a chat window's input box as typing leaves it: the text, and the
// caret after its last character. Setting the text alone leaves the caret
// where the focus had put it: at the start, in a box that was empty.
#pragma once

#include <string>

namespace testsupport {

// `jsText` is a script expression for the text ("'mine'").
inline std::string TypedDraftJs(const std::string& jsText) {
    return "(function(t){var b=document.getElementById('local_textbox');b.textContent=t;b.focus();"
           "var r=document.createRange();r.selectNodeContents(b);r.collapse(false);"
           "var s=getSelection();s.removeAllRanges();s.addRange(r);})(" +
           jsText + ");";
}

}  // namespace testsupport
