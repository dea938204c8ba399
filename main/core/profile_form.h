// The own profile form: the select lists of the profile dialog and the
// options the page hands back. Display-free.
#pragma once

#include <cstdint>
#include <string>

#include "model/globals.h"
#include "model/profile_dictionary.h"

namespace mainwnd {

// A run of number options from `first` to `last` (either direction). With
// chosen 0 the run starts with the selected "未设置" entry of value 0;
// otherwise the entry equal to chosen is marked (none when it is outside).
std::string BuildNumberOptions(int32_t first, int32_t last, int32_t chosen);
// Regions 1 to 35 by name, the same rule for "未设置".
std::string BuildAreaOptions(const model::ProfileDictionary& dict, int32_t chosen);

struct ProfileFormLists {
    std::string years, months, days, areas, cities;
};
// Years run from currentYear-15 down to currentYear-80.
ProfileFormLists BuildProfileFormLists(const model::ProfileDictionary& dict, int32_t year, int32_t month, int32_t day,
                                       int32_t area, int32_t city, int32_t currentYear);

// The options page's values, in the order the page hands them over.
struct OptionsChange {
    int32_t addcontact_type = 0;
    std::string addcontact_question, addcontact_answer;
    int32_t idle_minutes = 0, idle_switchstatus = 0;
    std::string autoreply_msg;
    int32_t openscope = 0;
    std::string quickreply_msg;
    int32_t b_msgsound = 0, b_classicchatui = 0, b_classicchattime = 0, b_alwaystopmost = 0, b_minlock = 0,
            b_autohidenav = 0, b_videofullsize = 0;
};
struct OptionsApplied {
    bool layoutChanged = false;   // chat layout or time format: the open chat pages switch
    bool topmostChanged = false;  // the windows' z-order follows
};
// The chat font size one step up (+1) or down (-1), within 0 to 7.
constexpr int32_t kFontSizeIndexMax = 7;
int32_t FontSizeStep(int32_t size, int step);
// Stores the change into the options (the caller holds g_csGlobal).
OptionsApplied ApplyOptionsChange(model::UserOptions& o, const OptionsChange& c);

}  // namespace mainwnd

namespace mainwnd {

// A picture of ours to throw away: a regular file named "~p_..." directly in
// the data folder's temp folder or the system temporary folder. Anything else
// a page names stays.
bool IsOwnTempPicture(const std::string& path);

}  // namespace mainwnd
