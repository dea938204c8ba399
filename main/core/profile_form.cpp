/*
 * Builds the HTML option lists of the own profile form, stores the values of the options page and
 * decides whether a picture file may be thrown away. The number and region lists share one
 * generator, and BuildProfileFormLists gathers them with the city list from the model.
 * ApplyOptionsChange takes no lock itself; its result tells the caller which follow-up work a
 * changed setting needs.
 */
#include "main/core/profile_form.h"

#include "model/option_lists.h"

namespace mainwnd {

namespace {

constexpr const char* kNotSet = "未设置";

std::string Entry(int32_t value, const std::string& text, bool selected) {
    return std::string(selected ? "<option selected=\"selected\" value=\"" : "<option value=\"") +
           std::to_string(value) + "\">" + text + "</option>";
}

// Both ends are included and their order gives the direction: 1 to 12 counts up, while a
// currentYear of 2024 runs from 2009 down to 1944. The end test follows the append, so equal ends
// yield one entry.
template <typename Name>
std::string Run(int32_t first, int32_t last, int32_t chosen, Name name) {
    std::string html;
    if (chosen == 0) html = Entry(0, kNotSet, true);
    const int32_t step = first <= last ? 1 : -1;
    for (int32_t v = first;; v += step) {
        html += Entry(v, name(v), chosen != 0 && v == chosen);
        if (v == last) break;
    }
    return html;
}

}  // namespace

std::string BuildNumberOptions(int32_t first, int32_t last, int32_t chosen) {
    return Run(first, last, chosen, [](int32_t v) { return std::to_string(v); });
}

std::string BuildAreaOptions(const model::ProfileDictionary& dict, int32_t chosen) {
    return Run(1, 35, chosen, [&](int32_t v) {
        // The region number is itself the index, so slot 0 is not listed. A shorter dictionary
        // gives entries without a name instead of a read past its end.
        return static_cast<size_t>(v) < dict.m_vecRegions.size() ? dict.m_vecRegions[v].m_strName : std::string();
    });
}

ProfileFormLists BuildProfileFormLists(const model::ProfileDictionary& dict, int32_t year, int32_t month, int32_t day,
                                       int32_t area, int32_t city, int32_t currentYear) {
    ProfileFormLists l;
    l.years = BuildNumberOptions(currentYear - 15, currentYear - 80, year);
    l.months = BuildNumberOptions(1, 12, month);
    l.days = BuildNumberOptions(1, 31, day);
    l.areas = BuildAreaOptions(dict, area);
    l.cities = model::BuildCityOptions(dict, area, city, model::CityOptionsFor::Profile);
    return l;
}

int32_t FontSizeStep(int32_t size, int step) {
    // Added in 64 bits so an extreme size cannot overflow before the clamp; 7 with +1 stays 7.
    const int64_t next = static_cast<int64_t>(size) + step;
    return static_cast<int32_t>(next < 0 ? 0 : next > kFontSizeIndexMax ? kFontSizeIndexMax : next);
}

OptionsApplied ApplyOptionsChange(model::UserOptions& o, const OptionsChange& c) {
    OptionsApplied r;
    o.privacy_addascontact_type = c.addcontact_type;
    o.privacy_beforeadd_question = c.addcontact_question;
    o.privacy_beforeadd_answer = c.addcontact_answer;
    o.palvo_opt_idleminutes = c.idle_minutes;
    o.palvo_opt_idleswitchstatus = c.idle_switchstatus;
    o.palvo_opt_autoreplycustmsg = c.autoreply_msg;
    o.privacy_openscope = c.openscope;
    o.palvo_opt_quickreplymsg = c.quickreply_msg;
    o.palvo_opt_msg_sound = c.b_msgsound;
    // Compare before assigning: once overwritten, a change could not be told from a repeat.
    if (c.b_classicchatui != o.palvo_opt_classic_chat_ui || c.b_classicchattime != o.palvo_opt_classic_chat_time) {
        o.palvo_opt_classic_chat_ui = c.b_classicchatui;
        o.palvo_opt_classic_chat_time = c.b_classicchattime;
        r.layoutChanged = true;
    }
    o.palvo_opt_min_lock = c.b_minlock;
    o.palvo_opt_autohidenav = c.b_autohidenav;
    o.palvo_opt_videofullsize = c.b_videofullsize;
    if (c.b_alwaystopmost != o.palvo_opt_alwaystopmost) {
        o.palvo_opt_alwaystopmost = c.b_alwaystopmost;
        r.topmostChanged = true;
    }
    return r;
}

}  // namespace mainwnd

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <glib.h>

#include "util/paths.h"

namespace mainwnd {

bool IsOwnTempPicture(const std::string& path) {
    namespace fs = std::filesystem;
    if (path.empty() || path[0] != '/') return false;
    struct stat st {};
    // lstat does not follow a final symbolic link, so a link is refused even when its target is a
    // regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const fs::path p(path);
    if (p.filename().string().rfind("~p_", 0) != 0) return false;
    std::error_code ec;
    // Resolves ".." and linked directories, so real locations are compared below; a subfolder of a
    // temporary folder does not match.
    const fs::path parent = fs::canonical(p.parent_path(), ec);
    if (ec) return false;
    for (const std::string& folder : {util::GetDataSubFolder("temp", true), std::string(g_get_tmp_dir())}) {
        if (folder.empty()) continue;
        const fs::path f = fs::canonical(folder, ec);
        if (!ec && f == parent) return true;
    }
    return false;
}

}  // namespace mainwnd
