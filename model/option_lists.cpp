/*
 * Builds runs of HTML option elements from the profile dictionary, to be placed inside a select
 * box. The profile and search builders share ListOptions or MeasureOptions, or loop in the same
 * way, and lead with an option of value 0 that stands for no choice. The crowd builders use
 * PlainOption and mark nothing as chosen. Option values are positions in the dictionary lists,
 * except for height and weight, where the value is the measure itself, so reordering a list
 * changes what a stored number means.
 */
#include "model/option_lists.h"

namespace model {

namespace {

constexpr const char* kAny = "不限";
constexpr const char* kNotSet = "未设置";

// An empty mark still leaves its space: value 3 gives <option value="3" >. Text and padding are
// inserted as they are, without HTML escaping, so callers pass text that is ready for markup.
std::string Option(int32_t value, const char* mark, const std::string& text,
                   const std::string& padding = {}) {
    return "<option value=\"" + std::to_string(value) + "\" " + mark + ">" + text + padding +
           "</option>";
}

std::string PlainOption(int32_t value, const std::string& text) {
    return "<option value=\"" + std::to_string(value) + "\">" + text + "</option>";
}

// Entry 0 of the list is never shown; the fixed first option takes its place. A list of three
// entries gives the values 0, 1 and 2, and an empty list gives just 0. If `chosen` lies outside
// the list, no option is marked.
std::string ListOptions(const std::vector<std::string>& list, int32_t chosen,
                        const std::string& padding = {}) {
    std::string html = Option(0, OptionMark(0, chosen), kAny);
    for (size_t i = 1; i < list.size(); ++i) {
        const auto value = static_cast<int32_t>(i);
        html += Option(value, OptionMark(value, chosen), list[i], padding);
    }
    return html;
}

// Both ends are included, so 150 to 195 gives 46 measures after the leading 0. A chosen value
// outside the range marks nothing.
std::string MeasureOptions(int32_t from, int32_t to, int32_t chosen) {
    std::string html = Option(0, OptionMark(0, chosen), kAny);
    for (int32_t v = from; v <= to; ++v) html += Option(v, OptionMark(v, chosen), std::to_string(v));
    return html;
}

}  // namespace

// The result is a string literal, so the pointer stays valid and nobody frees it.
const char* OptionMark(int32_t value, int32_t chosen) {
    return value == chosen ? "selected=\"selected\"" : "";
}

// A count of zero or less gives an empty string.
std::string Nbsp(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "&nbsp;";
    return out;
}

std::string BuildEducationOptions(const ProfileDictionary& d, int32_t c) {
    // The padding follows each listed entry but not the leading option.
    return ListOptions(d.m_vecEducation, c, Nbsp(11));
}
std::string BuildSalaryOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecSalary, c); }
std::string BuildNationOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecNation, c); }
std::string BuildShengxiaoOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecShengxiao, c); }
std::string BuildConstellationOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecConstellation, c); }
std::string BuildBloodTypeOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecBloodType, c); }
std::string BuildBeliefOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecBelief, c); }
std::string BuildFormOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecForm, c); }
std::string BuildChildOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecChild, c); }
std::string BuildHouseOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecHouse, c); }
std::string BuildCarOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecCar, c); }
std::string BuildBrothersOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecBrothers, c); }
std::string BuildCareerOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecCareer, c); }
std::string BuildUnitOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecUnit, c); }
std::string BuildLanguagesOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecLanguages, c); }
std::string BuildSmokingOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecSmoking, c); }
std::string BuildDrinkingOptions(const ProfileDictionary& d, int32_t c) { return ListOptions(d.m_vecDrinking, c); }

std::string BuildNativeOptions(const ProfileDictionary& d, int32_t chosen) {
    std::string html = Option(0, OptionMark(0, chosen), kAny);
    // Reads entries 1 to 35, so the dictionary must hold at least 36 regions; entry 0 is skipped.
    for (int32_t i = 1; i <= 35; ++i) html += Option(i, OptionMark(i, chosen), d.m_vecRegions[i].m_strName);
    return html;
}

std::string BuildHeightOptions(const ProfileDictionary&, int32_t chosen) {
    return MeasureOptions(150, 195, chosen);
}

std::string BuildWeightOptions(const ProfileDictionary&, int32_t chosen) {
    return MeasureOptions(30, 100, chosen);
}

std::string BuildCityOptions(const ProfileDictionary& d, int32_t area, int32_t chosenCity,
                             CityOptionsFor use) {
    // The cast turns a negative area into a large unsigned number, -1 into 4294967295, so one
    // comparison rejects both ends before the list is indexed.
    if (static_cast<uint32_t>(area) >= d.m_vecRegions.size()) return {};
    const auto& cities = d.m_vecRegions[area].m_vecChildren;
    // City 0 is never listed, so a region needs at least two children to have something to offer.
    if (cities.size() < 2) return {};
    std::string html =
        Option(0, OptionMark(0, chosenCity), use == CityOptionsFor::Profile ? kNotSet : kAny);
    for (size_t i = 1; i < cities.size(); ++i) {
        const auto value = static_cast<int32_t>(i);
        html += Option(value, OptionMark(value, chosenCity), d.GetCityName(area, value), Nbsp(14));
    }
    return html;
}

std::string BuildCrowdCategoryOptions(const ProfileDictionary& d, CategorySpacing spacing) {
    const std::string padding = spacing == CategorySpacing::Padded ? Nbsp(9) : std::string();
    std::string html;
    // Unlike the profile lists, categories count from 0 and entry 0 is a real choice, with no
    // leading option.
    for (size_t i = 0; i < d.m_vecCrowdCategories.size(); ++i)
        html += PlainOption(static_cast<int32_t>(i), d.m_vecCrowdCategories[i].m_strName + padding);
    return html;
}

std::string BuildCrowdSubclassOptions(const ProfileDictionary& d, int32_t category) {
    if (static_cast<uint32_t>(category) >= d.m_vecCrowdCategories.size()) return {};
    std::string html;
    // Region categories offer the provinces in place of their own children, with 0 for any
    // province. This reads entries 1 to 35, so m_vecProvinces must hold at least 36.
    if (IsRegionCrowdCategory(category)) {
        html = PlainOption(0, kAny);
        for (int32_t i = 1; i <= 35; ++i) html += PlainOption(i, d.m_vecProvinces[i]);
        return html;
    }
    const auto& subs = d.m_vecCrowdCategories[category].m_vecChildren;
    // Subclasses also count from 0, so here value 0 is the first real subclass, whereas in a
    // region category it means no restriction.
    for (size_t j = 0; j < subs.size(); ++j) html += PlainOption(static_cast<int32_t>(j), subs[j]);
    return html;
}

}  // namespace model
