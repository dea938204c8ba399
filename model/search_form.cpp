/*
 * Builds the markup of the contact search dialog as one string, with the kept search conditions
 * preselected. Small helpers wrap option lists into selects and selects into labelled rows.
 * Gender, age, region and marriage write their options here; the other fields get theirs from
 * builder functions that take the dictionary and the chosen position. Two tables describe the
 * plain list rows, one for those above the height and weight rows and one for those below.
 * BuildSearchDialogHtml joins the pieces in display order, and its literals open and close
 * elements across several appends.
 */
#include "model/search_form.h"

#include <functional>

#include "model/option_lists.h"

namespace model {

namespace {

using Builder = std::string (*)(const ProfileDictionary&, int32_t);

// The options argument is inserted as finished markup, so it must already hold complete option
// elements.
std::string Select(const char* liClass, const char* id, const char* selectClass,
                   const std::string& options) {
    return std::string("<li class=\"") + liClass + "\"><select id=\"" + id + "\" class=\"" +
           selectClass + "\">" + options + "</select></li>";
}

// Without a rowId the ul gets no id attribute at all. Label and fields must already be li
// elements.
std::string Row(const std::string& label, const std::string& fields, const char* rowId = nullptr) {
    std::string html = "<ul class=\"sc_cond_row\"";
    if (rowId) html += std::string(" id=\"") + rowId + "\"";
    return html + ">" + label + fields + "</ul>";
}

std::string Label(const char* text) { return std::string("<li class=\"sc_label\">") + text + "</li>"; }

// The values are 0 for no choice, 1 for 女 and 2 for 男.
std::string GenderField(int32_t gender) {
    return std::string("<li class=\"sc_field\"><select id=\"sc_item_gender\" class=\"sc_field_long\">") +
           "<option value=\"0\" " + OptionMark(0, gender) + ">不限</option>\t\t\t      " +
           "<option value=\"1\" " + OptionMark(1, gender) + ">女" + Nbsp(13) + "</option>" +
           "<option value=\"2\" " + OptionMark(2, gender) + ">男</option></select></li>";
}

// `stored` is the kept condition, 14 above the age chosen (14 for "不限";
// the zeroed conditions of a fresh start or a reset mark "不限" as well).
std::string AgeSelect(const char* id, int32_t stored) {
    // With a base of 14, a stored 39 marks age 25, while a stored 14 or 0 gives 0 and marks "不限".
    // The ages offered, 15 to 80, correspond to stored values 29 to 94.
    const int32_t chosen = stored > kSearchAgeBase ? stored - kSearchAgeBase : 0;
    std::string options = std::string("<option value=\"0\" ") + OptionMark(0, chosen) + ">不限</option>";
    for (int32_t v = 15; v <= 80; ++v) {
        options += "<option value=\"" + std::to_string(v) + "\" " + OptionMark(v, chosen) + ">" +
                   std::to_string(v) + Nbsp(4) + "</option>";
    }
    return Select("sc_field_box", id, "sc_field_short", options);
}

// Option values are positions in m_vecProvinces, which must hold at least 36 texts. Position 0 is
// empty there, so "不限" is written by hand.
std::string AreaSelect(const ProfileDictionary& dict, int32_t area) {
    std::string options = std::string("<option value=\"0\" ") + OptionMark(0, area) + ">不限</option>";
    for (int32_t i = 1; i <= 35; ++i) {
        options += "<option value=\"" + std::to_string(i) + "\" " + OptionMark(i, area) + ">" +
                   dict.m_vecProvinces[i] + Nbsp(12) + "</option>";
    }
    return Select("sc_field_box", "sc_item_area", "sc_field_long", options);
}

// Not a plain yes or no flag: 0 means no choice, 1 means 否 and 2 means 是.
std::string MarriedField(int32_t married) {
    const std::string options = std::string("<option value=\"0\" ") + OptionMark(0, married) +
                                ">不限</option>\t\t\t      <option value=\"1\" " +
                                OptionMark(1, married) + ">否" + Nbsp(13) +
                                "</option><option value=\"2\" " + OptionMark(2, married) + ">是" +
                                Nbsp(13) + "</option>";
    return Select("sc_field", "sc_item_married", "sc_field_long", options);
}

// One row with a single select. The builder and the member pointer belong together: ListRows
// passes the condition the pointer names to that builder, so a mismatched pair would mark the
// wrong option.
struct ListRow {
    const char* label;
    const char* id;
    // Every builder put here must have the signature (dictionary, chosen position), which is why
    // the city list, needing the area too, is not a table row.
    Builder build;
    int32_t SearchConditions::*field;
    // Becomes the id of the whole row; null leaves it out.
    const char* rowId;
};

const ListRow kListRowsBeforeMeasures[] = {
    {"学历:", "sc_item_education", BuildEducationOptions, &SearchConditions::education, nullptr},
    {"收入:", "sc_item_salary", BuildSalaryOptions, &SearchConditions::salary, nullptr},
};

// Table order is display order. The constellation row is the one with a row id, and its spelling
// goes into the page as it stands, so page code or styles using that id must match it.
const ListRow kListRowsAfterMeasures[] = {
    {"籍贯:", "sc_item_native", BuildNativeOptions, &SearchConditions::native, nullptr},
    {"民族:", "sc_item_nation", BuildNationOptions, &SearchConditions::nation, nullptr},
    {"生肖:", "sc_item_shengxiao", BuildShengxiaoOptions, &SearchConditions::shengxiao, nullptr},
    {"星座:", "sc_item_constellation", BuildConstellationOptions, &SearchConditions::constellation,
     "search_cond_contellation"},
    {"血型:", "sc_item_bloodtype", BuildBloodTypeOptions, &SearchConditions::bloodtype, nullptr},
    {"信仰:", "sc_item_belief", BuildBeliefOptions, &SearchConditions::belief, nullptr},
    {"体型:", "sc_item_form", BuildFormOptions, &SearchConditions::form, nullptr},
    {"孩子:", "sc_item_child", BuildChildOptions, &SearchConditions::child, nullptr},
    {"住房:", "sc_item_house", BuildHouseOptions, &SearchConditions::house, nullptr},
    {"汽车:", "sc_item_car", BuildCarOptions, &SearchConditions::car, nullptr},
    {"兄妹:", "sc_item_brothers", BuildBrothersOptions, &SearchConditions::brothers, nullptr},
    {"职业:", "sc_item_career", BuildCareerOptions, &SearchConditions::career, nullptr},
    {"单位:", "sc_item_unit", BuildUnitOptions, &SearchConditions::unit, nullptr},
    {"语言:", "sc_item_languages", BuildLanguagesOptions, &SearchConditions::languages, nullptr},
    {"吸烟:", "sc_item_smoking", BuildSmokingOptions, &SearchConditions::smoking, nullptr},
    {"喝酒:", "sc_item_drinking", BuildDrinkingOptions, &SearchConditions::drinking, nullptr},
};

// The count is passed along because the array arrives as a bare pointer; both callers take it from
// std::size, so rows added to a table are picked up by themselves.
std::string ListRows(const ProfileDictionary& dict, const SearchConditions& cond,
                     const ListRow* rows, size_t count) {
    std::string html;
    for (size_t i = 0; i < count; ++i) {
        const auto& row = rows[i];
        html += Row(Label(row.label),
                    Select("sc_field", row.id, "sc_field_long", row.build(dict, cond.*row.field)),
                    row.rowId);
    }
    return html;
}

// Puts the lower and upper limit side by side in one row. Both selects come from the same builder
// and differ only in their id and the position marked.
std::string MeasureRow(const ProfileDictionary& dict, const char* label, const char* minId,
                       const char* maxId, Builder build, int32_t min, int32_t max) {
    return Row(Label(label), Select("sc_field_box", minId, "sc_field_short", build(dict, min)) +
                                 Select("sc_field_box", maxId, "sc_field_short", build(dict, max)));
}

}  // namespace

std::string BuildSearchDialogHtml(const ProfileDictionary& dict, const SearchConditions& cond) {
    // Four elements stay open after this literal: the dialog, sc_conditions, the scroll list with
    // its item, and sc_base, which the rows below go into.
    std::string html =
        "<div id=\"dlg_search\" class=\"inline_dlg\">"
        "<div class=\"inline_dlg_title\" style=\"display:none;\">搜索结果</div>"
        "<div id=\"inline_dlg_page_num\" style=\"display:none;\"></div>"
        "<div id=\"sc_conditions\"><ul id=\"sc_scroll_box\"><li><div id=\"sc_base\">";
    html += Row(Label("性别:"), GenderField(cond.gender));
    html += Row(Label("年龄:"), AgeSelect("sc_item_agemin", cond.agemin) +
                                    AgeSelect("sc_item_agemax", cond.agemax));
    html += Row(Label("区域:"), AreaSelect(dict, cond.area));
    // The label is written out instead of using Label because it needs an id of its own.
    html += Row("<li class=\"sc_label\" id=\"reg_city_label\">城市:</li>",
                Select("sc_field_box", "sc_item_city", "sc_field_long",
                       BuildCityOptions(dict, cond.area, cond.city, CityOptionsFor::Search)));
    // Closes sc_base and opens sc_adv, so rows appended from here on belong to the advanced part.
    // Moving a row across this line moves it to the other section.
    html += "</div><div id=\"sc_adv_option\" class=\"option_unsel\">高级</div><div id=\"sc_adv\">";
    html += Row(Label("已婚:"), MarriedField(cond.married));
    html += ListRows(dict, cond, kListRowsBeforeMeasures, std::size(kListRowsBeforeMeasures));
    html += MeasureRow(dict, "身高:", "sc_item_heightmin", "sc_item_heightmax", BuildHeightOptions,
                       cond.heightmin, cond.heightmax);
    html += MeasureRow(dict, "体重:", "sc_item_weightmin", "sc_item_weightmax", BuildWeightOptions,
                       cond.weightmin, cond.weightmax);
    html += ListRows(dict, cond, kListRowsAfterMeasures, std::size(kListRowsAfterMeasures));
    // The first closing tag ends sc_adv. After the account number box, the item, the scroll list
    // and sc_conditions are closed, so the results, the action buttons and the page panels are
    // siblings of the conditions. The last tag closes the dialog itself. The result area and both
    // page panels start hidden.
    html +=
        "</div><div id=\"cond_others\" class=\"option_unsel\">只按账号查询</div>"
        "<div id=\"number_box\"><ul class=\"sc_cond_row\"><li class=\"sc_label\">账号:</li>"
        "<li class=\"sc_field\"><input id=\"number\"  pastetype_num=\"1\" type=\"text\" "
        "maxlength=\"11\" title=\"账号\"/></li></ul></div>"
        "</li></ul></div>"
        "<div id=\"sr_result\" style=\"display:none;\"><div id=\"sr_slideInner\"></div></div>"
        "<ul id=\"sc_action_box\"><li><img id=\"sc_action_exit\" class=\"status\" "
        "src=\"res:/png/#1385\" title=\"退出\"/></li><li><img id=\"sc_action_reset\" "
        "class=\"status\" src=\"res:/png/#1462\" title=\"重置\"/></li><li><div "
        "id=\"sc_action_action\" class=\"status sc_action_action_search\" "
        "title=\"搜索\"></div></li></ul>"
        "<div id=\"sr_leftpage_panel\" style=\"display:none;\"><div class=\"status\"></div></div>"
        "<div id=\"sr_rightpage_panel\" style=\"display:none;\"><div class=\"status\"></div></div>"
        "</div>";
    return html;
}

}  // namespace model
