#pragma once
// Every page window that exists (the test control lists them). UI thread only.
#include <vector>

namespace ui {

class CPalvoBaseHtml;

// In the order of their handles.
std::vector<CPalvoBaseHtml*> AllPageWindows();

}  // namespace ui
