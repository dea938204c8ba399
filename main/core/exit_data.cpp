/*
 * Compares the session's values at exit with those at login and lays them out as string arguments
 * for the page. BuildExitArgs drives the other functions: the desktop view and the options come
 * back empty when there is nothing to report, and their flags follow from that. The other flagged
 * values are passed even when unchanged, with a flag from a direct comparison. No state is shared;
 * everything comes in through the arguments.
 */
#include "main/core/exit_data.h"

#include <json/json.h>

#include "util/json.h"

namespace mainwnd {

namespace {

template <class T>
void AddIfChanged(Json::Value& arr, const char* key, const T& now, const T& atLogin) {
    // An unchanged option adds no entry, so an empty array means that nothing changed, which
    // ChangedOptionsJson turns into the empty string.
    if (now == atLogin) return;
    Json::Value o(Json::objectValue);
    o["field"] = key;
    o["value"] = now;
    arr.append(o);
}

const char* Flag(bool b) { return b ? "1" : "0"; }

}  // namespace

std::string ChangedOptionsJson(const model::UserOptions& n, const model::UserOptions& a) {
    Json::Value arr(Json::arrayValue);
    // The order of these calls is the order of the array. Each call must name the same option
    // three times, in the key and in both members; an option without a call here is not reported.
    AddIfChanged(arr, "palvo_opt_idleminutes", n.palvo_opt_idleminutes, a.palvo_opt_idleminutes);
    AddIfChanged(arr, "palvo_opt_idleswitchstatus", n.palvo_opt_idleswitchstatus, a.palvo_opt_idleswitchstatus);
    AddIfChanged(arr, "palvo_opt_autoreplycustmsg", n.palvo_opt_autoreplycustmsg, a.palvo_opt_autoreplycustmsg);
    AddIfChanged(arr, "palvo_opt_font_size", n.palvo_opt_font_size, a.palvo_opt_font_size);
    AddIfChanged(arr, "palvo_opt_font_color", n.palvo_opt_font_color, a.palvo_opt_font_color);
    AddIfChanged(arr, "palvo_opt_font_colorpeer", n.palvo_opt_font_colorpeer, a.palvo_opt_font_colorpeer);
    AddIfChanged(arr, "palvo_opt_font_bold", n.palvo_opt_font_bold, a.palvo_opt_font_bold);
    AddIfChanged(arr, "palvo_opt_quickreplymsg", n.palvo_opt_quickreplymsg, a.palvo_opt_quickreplymsg);
    AddIfChanged(arr, "palvo_opt_skin", n.palvo_opt_skin, a.palvo_opt_skin);
    AddIfChanged(arr, "palvo_opt_skin_sys", n.palvo_opt_skin_sys, a.palvo_opt_skin_sys);
    AddIfChanged(arr, "palvo_opt_msg_sound", n.palvo_opt_msg_sound, a.palvo_opt_msg_sound);
    AddIfChanged(arr, "palvo_opt_alwaystopmost", n.palvo_opt_alwaystopmost, a.palvo_opt_alwaystopmost);
    AddIfChanged(arr, "palvo_opt_min_lock", n.palvo_opt_min_lock, a.palvo_opt_min_lock);
    AddIfChanged(arr, "palvo_opt_autohidenav", n.palvo_opt_autohidenav, a.palvo_opt_autohidenav);
    AddIfChanged(arr, "palvo_opt_videofullsize", n.palvo_opt_videofullsize, a.palvo_opt_videofullsize);
    AddIfChanged(arr, "palvo_opt_classic_chat_ui", n.palvo_opt_classic_chat_ui, a.palvo_opt_classic_chat_ui);
    AddIfChanged(arr, "palvo_opt_classic_chat_time", n.palvo_opt_classic_chat_time, a.palvo_opt_classic_chat_time);
    return arr.empty() ? std::string() : util::JsonToStyledText(arr);
}

std::string ReportedDesktopView(int32_t view, int32_t viewBeforeNav, int32_t viewAtLogin) {
    // The swap comes before the range and login checks, so both judge the view behind the
    // navigation view. View 5 with 3 before it gives "3" after a login at view 1, but "" after a
    // login at view 3.
    if (view == 5) view = viewBeforeNav;
    if (view < 1 || view > 5 || view == viewAtLogin) return "";
    return std::to_string(view);
}

std::vector<std::string> BuildExitArgs(const ExitInputs& in) {
    const std::string desktop = ReportedDesktopView(in.desktopView, in.desktopViewBeforeNav, in.desktopViewAtLogin);
    const std::string options = ChangedOptionsJson(in.options, in.optionsAtLogin);
    // The page reads these by position: six pairs of value and flag, then two values without a
    // flag. A default group of 4 both now and at login gives "4" and "0" in the third and fourth
    // places.
    return {desktop,
            Flag(!desktop.empty()),
            std::to_string(in.defaultGroupId),
            Flag(in.defaultGroupId != in.defaultGroupIdAtLogin),
            in.recentContacts,
            Flag(in.recentContacts != in.recentContactsAtLogin),
            in.crowdNoticesRead,
            Flag(in.crowdNoticesRead != in.crowdNoticesReadAtLogin),
            in.statusInfo,
            Flag(in.statusInfo != in.statusInfoAtLogin),
            options,
            Flag(!options.empty()),
            in.pendingMessages,
            std::to_string(in.hasPublicAddress)};
}

}  // namespace mainwnd
