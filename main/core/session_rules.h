// Small rules of the main window's session, kept apart from the window so
// they can be checked without a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/globals.h"

namespace mainwnd {

// ---- Window placement ----
inline constexpr int kMainWidth = 271;
inline constexpr int kMainHeight = 516;
struct WindowRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const WindowRect&) const = default;
};
// The contact-list layout at the remembered position, kept on the screen.
WindowRect PlaceMainWindow(int left, int top, int screenW, int screenH);
// The login layout: centred, 60 pixels above the middle.
WindowRect PlaceLoginWindow(int screenW, int screenH);

// ---- Start-up ----
// (tick * pid) as uint32, halved while at least 0x3FFFFFFF.
uint32_t MakeSeqBase(uint32_t tickMs, uint32_t pid);
// The instance tag: the process id then the sequence base, both decimal.
std::string MakeInstanceTag(uint32_t seqBase, uint32_t pid);

// ---- Login view ----
// The account id a clipboard text offers (6 to 11 digits after the leading
// zeros are read away), or "" when it offers none.
std::string ClipboardUserId(const std::string& text);

// The "fnGetCurTime" answer for a time of day.
std::string CurTimeJson(int hour, int minute);

// Replaces a server list from a page's JSON text: an array of
// {"ip": text, "port": number}; anything else leaves the list empty.
void ParseServerList(const std::string& json, std::vector<model::ServerEntry>& out);

// ---- Session start ----
// Argument 21 of fnLoginOK: floor(n / 24), or -1 without contacts.
int32_t CommDataFirstPage(size_t contactCount);
// Nickname, gender, birth date within [year-80, year-15] and an area.
bool IsProfileComplete(const std::string& nickname, int gender, int year, int month, int day, int area,
                       int currentYear);

// ---- Hourly address report (timer 34) ----
enum class AddrReport { None, Arm, Send };
// What the tick at `now` does: only in my second of the hour; the first match
// arms (lastUpdate 0), later matches send.
AddrReport AddrReportAt(int64_t now, int64_t userId, int64_t lastUpdate, bool addrChanging);

// ---- Online status ----
// The page label of a status (有空, 隐身, 忙碌, 离开); online for others.
const char* OnlineStatusLabel(int32_t status);
// The status a loaded value stands for: 1, 2, 3 as they are, else 0.
int32_t NormaliseStatus(int32_t status);
// The tray tip: "tarevo (nickname)", cut to 127 characters.
std::string TrayTip(const std::string& nickname);

// The password-recovery page for the account typed into the login form: the
// account goes along only when it is 6 to 11 digits (anything else opens the
// page without it).
std::string ForgetPasswordUrl(const std::string& host, const std::string& typedId);

}  // namespace mainwnd
