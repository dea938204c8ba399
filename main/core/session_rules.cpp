/*
 * Calculations and small decisions of the session: window placement, start-up identifiers, reading
 * of typed or received text, and the labels and addresses built from them. Each function works
 * from its arguments alone and keeps nothing between calls, so they can be called in any order.
 */
#include "main/core/session_rules.h"

#include <cstdio>

#include <json/json.h>

#include "model/settings.h"
#include "util/json.h"
#include "util/text.h"

namespace mainwnd {

WindowRect PlaceMainWindow(int left, int top, int screenW, int screenH) {
    WindowRect r;
    r.left = left < 0 ? 0 : left;
    r.top = top < 0 ? 0 : top;
    // On a screen 1024 wide a left of 900 would need 1171, so it becomes 1024 - 321 = 703 and 50
    // pixels stay free at the right.
    if (screenW < r.left + kMainWidth) r.left = screenW - (kMainWidth + 50);
    if (screenH < r.top + kMainHeight) r.top = screenH - (kMainHeight + 50);
    r.right = r.left + kMainWidth;
    r.bottom = r.top + kMainHeight;
    return r;
}

WindowRect PlaceLoginWindow(int screenW, int screenH) {
    WindowRect r;
    r.left = (screenW - kMainWidth) / 2;
    // A 1920 by 1080 screen gives left 824 and top 282 - 60 = 222.
    r.top = (screenH - kMainHeight) / 2 - 60;
    r.right = r.left + kMainWidth;
    r.bottom = r.top + kMainHeight;
    return r;
}

uint32_t MakeSeqBase(uint32_t tickMs, uint32_t pid) {
    // The product wraps modulo 2^32, as unsigned arithmetic does. Three halvings are the most that
    // can follow: 0xFFFFFFFF, 0x7FFFFFFF, 0x3FFFFFFF, 0x1FFFFFFF.
    uint32_t n = tickMs * pid;
    while (n >= 0x3FFFFFFFu) n /= 2;
    return n;
}

std::string MakeInstanceTag(uint32_t seqBase, uint32_t pid) { return std::to_string(pid) + std::to_string(seqBase); }

std::string ClipboardUserId(const std::string& text) {
    // The limit counts the whole text, leading zeros included, before anything is parsed.
    if (util::Utf16Length(text) > 11) return "";
    const int64_t n = model::ParseLeadingInt64(text);
    if (n <= 0) return "";
    std::string digits = std::to_string(n);
    return digits.size() >= 6 && digits.size() <= 11 ? digits : "";
}

std::string CurTimeJson(int hour, int minute) {
    char buf[96];
    // 9:05 gives the digits 0, 9, 0 and 5, so the leading zeros are kept.
    std::snprintf(buf, sizeof buf, "{\"hour_0\":\"%d\",\"hour_1\":\"%d\",\"minute_0\":\"%d\",\"minute_1\":\"%d\"}",
                  hour / 10, hour % 10, minute / 10, minute % 10);
    return buf;
}

void ParseServerList(const std::string& json, std::vector<model::ServerEntry>& out) {
    out.clear();
    out.shrink_to_fit();
    Json::Value root;
    if (!util::ParseJson(json, root) || !root.isArray()) return;
    for (const Json::Value& e : root) {
        // A bad entry is skipped and costs the others nothing.
        if (!e.isObject()) continue;
        out.push_back({util::JsonToString(e["ip"]), util::JsonToInt(e["port"])});
    }
}

int32_t CommDataFirstPage(size_t contactCount) {
    return contactCount == 0 ? -1 : static_cast<int32_t>(contactCount / 24);
}

bool IsProfileComplete(const std::string& nickname, int gender, int year, int month, int day, int area,
                       int currentYear) {
    return !nickname.empty() && gender != 0 && year >= currentYear - 80 && year <= currentYear - 15 && month >= 1 &&
           month <= 12 && day >= 1 && day <= 31 && area > 0;
}

AddrReport AddrReportAt(int64_t now, int64_t userId, int64_t lastUpdate, bool addrChanging) {
    if (addrChanging) return AddrReport::None;
    // User 360061 has remainder 61, so the report falls 1 minute and 1 second into each hour of
    // `now`. A tick that misses that second waits for the next hour.
    if (now % 3600 != userId % 3600) return AddrReport::None;
    return lastUpdate == 0 ? AddrReport::Arm : AddrReport::Send;
}

const char* OnlineStatusLabel(int32_t status) {
    switch (status) {
    case 1: return "隐身";
    case 2: return "忙碌";
    case 3: return "离开";
    default: return "有空";
    }
}

int32_t NormaliseStatus(int32_t status) { return status >= 1 && status <= 3 ? status : 0; }

std::string ForgetPasswordUrl(const std::string& host, const std::string& typedId) {
    const std::string page = "http://" + host + "/fetch-password";
    const bool digits = typedId.size() >= 6 && typedId.size() <= 11 &&
                        typedId.find_first_not_of("0123456789") == std::string::npos;
    // Digits need no escaping: nothing else reaches the address.
    return digits ? page + "?fetchpwd_userid=" + typedId : page;
}

std::string TrayTip(const std::string& nickname) {
    std::string tip = "tarevo (" + nickname + ")";
    if (util::Utf16Length(tip) <= 127) return tip;
    // Cut at a character boundary to 127 UTF-16 units.
    std::string out;
    size_t units = 0;
    for (size_t i = 0; i < tip.size();) {
        const unsigned char c = static_cast<unsigned char>(tip[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A four-byte character takes two UTF-16 units. With 126 units used it no longer fits, and
        // the tip ends at 126 rather than with half a character.
        const size_t u = len == 4 ? 2 : 1;
        if (units + u > 127) break;
        out.append(tip, i, len);
        units += u;
        i += len;
    }
    return out;
}

}  // namespace mainwnd
