#pragma once
// The remembered accounts of this run (settings.ini in the data folder, the
// login token sealed in the secret service). UI thread only.

#include "model/settings.h"

namespace mainwnd {

model::AccountSettings& Accounts();
// The path of settings.ini ("" when the data folder cannot be had).
std::string SettingsIniPath();
// The primary screen's work area size.
void PrimaryScreenSize(int* width, int* height);

}  // namespace mainwnd
