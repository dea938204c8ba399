// The generated tables against rows read by hand from the reference, and the
// lookups, option runs and search form built on them.
#include <gtest/gtest.h>

#include "model/option_lists.h"
#include "model/profile_dictionary.h"
#include "model/search_form.h"

using namespace model;

namespace {

// The search resumes one character after each hit, so overlapping matches would count as well. The
// tests pass tag and attribute text, which cannot overlap itself.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The options inside one select of the form.
std::string SelectBody(const std::string& html, const std::string& id) {
    // The closing quote is part of the search text, so an id that is merely the start of a longer
    // one does not match. The id must be in the form: find gives npos for a miss, and the +1 on
    // the next line would wrap that to 0.
    const auto open = html.find("<select id=\"" + id + "\"");
    const auto start = html.find('>', open) + 1;
    return html.substr(start, html.find("</select>", start) - start);
}

const ProfileDictionary& Dict() { return GetProfileDictionary(); }

}  // namespace

// Each case names a list, its full size, one index and the text there. Slot 0 is blank in these
// lists and counts towards the size, so m_vecDrinking with size 4 holds three real choices at 1 to
// 3. Several lists appear twice, to pin a middle row as well as the last one.
TEST(ProfileDictionaryTest, SimpleListsMatchHandReadRows) {
    const auto& d = Dict();
    struct Case { const std::vector<std::string>* list; size_t size; size_t at; const char* text; };
    const Case cases[] = {
        {&d.m_vecDrinking, 4, 3, "略沾一点"},   {&d.m_vecSmoking, 4, 1, "否"},
        {&d.m_vecLanguages, 7, 3, "其它汉语方言"}, {&d.m_vecUnit, 9, 7, "自有公司"},
        {&d.m_vecCareer, 29, 28, "其它"},      {&d.m_vecCareer, 29, 14, "金融/银行/保险"},
        {&d.m_vecBrothers, 5, 2, "2"},         {&d.m_vecBrothers, 5, 3, "3"},
        {&d.m_vecCar, 3, 1, "已购"},           {&d.m_vecHouse, 6, 2, "已购"},
        {&d.m_vecChild, 5, 2, "有,住在一起"},   {&d.m_vecForm, 6, 5, "高大"},
        {&d.m_vecBelief, 8, 4, "伊斯兰教"},     {&d.m_vecBloodType, 6, 5, "不确定"},
        {&d.m_vecConstellation, 13, 12, "双鱼"}, {&d.m_vecShengxiao, 13, 5, "龙"},
        {&d.m_vecNation, 16, 15, "其它"},       {&d.m_vecNation, 16, 6, "维吾尔"},
        {&d.m_vecSalary, 18, 1, "< 1000  元/月"}, {&d.m_vecSalary, 18, 2, "1000 - 2000 元/月"},
        {&d.m_vecSalary, 18, 17, "> 50000 元/月"}, {&d.m_vecEducation, 7, 6, "博士"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The size is asserted before at() is called, since at() throws on an index past the end
        // and would hide which list is short.
        ASSERT_EQ(c.list->size(), c.size);
        EXPECT_EQ(c.list->front(), "");
        EXPECT_EQ(c.list->at(c.at), c.text);
    }
    // The two lists are equal as a whole, so one index reads the same in both.
    EXPECT_EQ(d.m_vecDrinking, d.m_vecSmoking);
}

TEST(ProfileDictionaryTest, RegionsAndCities) {
    const auto& d = Dict();
    ASSERT_EQ(d.m_vecProvinces.size(), 36u);
    ASSERT_EQ(d.m_vecRegions.size(), 36u);
    EXPECT_EQ(d.m_vecProvinces[14], "黑龙江");
    EXPECT_EQ(d.m_vecRegions[35].m_strName, "国外");
    // The total over all regions catches a row lost or doubled in a region that the cases below do
    // not sample.
    size_t entries = 0;
    for (const auto& region : d.m_vecRegions) entries += region.m_vecChildren.size();
    EXPECT_EQ(entries, 2191u);
    struct Case { int32_t area, city; const char* name; };
    // City ids count from 1 within their area. Area 1 ends at 18, so 19 gives an empty name, as do
    // city 0, negative ids and area 36, one past the last. Area 32 has no cities at all. 绛县 stands
    // under both 27 and 25, so a city name alone does not tell the area.
    const Case cases[] = {
        {1, 1, "东城"}, {1, 18, "延庆"}, {1, 19, ""}, {1, 0, ""},
        {27, 39, "合江"}, {27, 29, "绛县"}, {25, 30, "绛县"}, {21, 5, "阿拉善"}, {21, 6, "阿荣"},
        {32, 0, ""}, {32, 1, ""}, {0, 0, ""}, {36, 1, ""}, {-1, 1, ""}, {1, -1, ""},
        {35, 29, "其它"}, {28, 3, "日喀则"}, {3, 10, "河北"}, {12, 144, "遵化"}, {30, 119, "中甸"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d.GetCityName(c.area, c.city), c.name) << c.area << "/" << c.city;
}

TEST(ProfileDictionaryTest, CrowdCategoriesAndSubclasses) {
    const auto& d = Dict();
    // Category ids run from 0 to 22. Unlike the blank slot 0 of the profile lists, category 0 has
    // a text of its own, 不限.
    ASSERT_EQ(d.m_vecCrowdCategories.size(), 23u);
    struct NameCase { int32_t category; const char* name; };
    for (const auto& c : {NameCase{0, "不限"}, NameCase{22, "其它"}, NameCase{23, ""},
                          NameCase{-1, ""}, NameCase{10, "生活休闲"}})
        EXPECT_EQ(d.GetCrowdCategoryName(c.category), c.name) << c.category;
    struct SubCase { int32_t category, subclass; const char* name; };
    // Subclass ids start at 0, and the last valid one depends on the category: 4 ends at 19, so 20
    // gives an empty name. Category 1 exists but has no subclasses, so even its subclass 0 is
    // empty, just as for the unknown categories 23 and -1.
    const SubCase cases[] = {
        {7, 3, "天津"}, {20, 35, "国外"}, {12, 0, "不限"}, {13, 36, ""},
        {6, 3, "大学英语四/六级"}, {4, 19, "其它"}, {4, 20, ""}, {1, 0, ""},
        {2, 1, "cosplay"}, {23, 0, ""}, {-1, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d.GetCrowdSubclassName(c.category, c.subclass), c.name)
            << c.category << "/" << c.subclass;
}

TEST(ProfileDictionaryTest, MemberLevels) {
    struct Case { int64_t seconds; int32_t level, tier; const char* text; };
    // Each range includes its first second and excludes its end: 4751999 is still star level 10,
    // while 4752000 starts diamond at level 0. For the text, 100000 s / 3600 is 27.78 hours, and
    // the 32.22 hours still needed put the end of level 1 at 60 hours.
    const Case cases[] = {
        {0, 0, MT_STAR, "累计在线 0.00 小时, 升级还需 20.00 小时"},
        {100000, 1, MT_STAR, "累计在线 27.78 小时, 升级还需 32.22 小时"},
        {4751999, 10, MT_STAR, nullptr},
        {4752000, 0, MT_DIAMOND, nullptr},
        {18216000, 0, MT_CROWN, nullptr},
        {38015999, 9, MT_CROWN, nullptr},
        {38016000, 10, MT_CROWN, "caller's"},   // the top medal keeps the caller's text
        {90000000, 10, MT_CROWN, "caller's"},
        {-1, -7, -7, "caller's"},               // nothing written
    };
    for (const auto& c : cases) {
        // The outputs start with values the lookup does not produce, so an output left alone can
        // be told from one that was written.
        int32_t level = -7, tier = -7;
        std::string text = "caller's";
        Dict().FindMemberLevel(c.seconds, level, tier, text);
        EXPECT_EQ(level, c.level) << c.seconds;
        EXPECT_EQ(tier, c.tier) << c.seconds;
        // A null text in a case means that the wording is not compared, just that the caller's
        // text was replaced.
        if (c.text) EXPECT_EQ(text, c.text) << c.seconds;
        else EXPECT_NE(text, "caller's") << c.seconds;
    }
    // The last crown range ends at 40392000, yet 90000000 above still gives crown level 10: time
    // beyond the table stays at the top level.
    EXPECT_EQ(Dict().m_vecCrownLevels.back().m_n64To, 40392000);
}

TEST(OptionListsTest, SimpleAndMeasureLists) {
    const auto& d = Dict();
    const auto education = BuildEducationOptions(d, 0);
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "starts with". The dictionary's blank slot 0 is rendered as 不限.
    EXPECT_EQ(education.rfind("<option value=\"0\" selected=\"selected\">不限</option>"
                              "<option value=\"1\" >高中", 0), 0u);
    EXPECT_TRUE(education.ends_with("博士" + Nbsp(11) + "</option>"));
    // Education ids end at 6, so a kept 9 matches no option. The list is still built, with nothing
    // marked.
    EXPECT_EQ(Count(BuildEducationOptions(d, 9), "selected=\"selected\""), 0u);
    const auto height = BuildHeightOptions(d, 170);
    EXPECT_EQ(Count(height, "<option"), 47u);
    EXPECT_NE(height.find("<option value=\"170\" selected=\"selected\">170</option>"),
              std::string::npos);
    const auto weight = BuildWeightOptions(d, 0);
    EXPECT_EQ(Count(weight, "<option"), 72u);
    EXPECT_EQ(weight.rfind("<option value=\"0\" selected=\"selected\">", 0), 0u);
    EXPECT_EQ(BuildNativeOptions(d, 35).find("<option value=\"35\" selected=\"selected\">国外</option>") !=
                  std::string::npos, true);
}

TEST(OptionListsTest, CityCategoryAndSubclassLists) {
    const auto& d = Dict();
    const auto search = BuildCityOptions(d, 1, 0, CityOptionsFor::Search);
    // Area 1 has 18 cities, and the zero option in front makes 19.
    EXPECT_EQ(Count(search, "<option"), 19u);
    EXPECT_EQ(search.rfind("<option value=\"0\" selected=\"selected\">不限</option>"
                           "<option value=\"1\" >东城" + Nbsp(14) + "</option>", 0), 0u);
    EXPECT_TRUE(search.ends_with("延庆" + Nbsp(14) + "</option>"));
    // The second use of the same list gives its zero option another text: 未设置 in a profile, 不限 in
    // a search.
    EXPECT_NE(BuildCityOptions(d, 1, 0, CityOptionsFor::Profile).find(">未设置</option>"),
              std::string::npos);
    // An area without cities (32) and ids outside the table give an empty string, without even the
    // zero option.
    for (int32_t area : {32, 0, 36, -1}) EXPECT_EQ(BuildCityOptions(d, area, 0, CityOptionsFor::Search), "");

    const auto categories = BuildCrowdCategoryOptions(d, CategorySpacing::None);
    // These options carry no selected attribute, as the builder takes no current value. The
    // spacing argument decides whether blanks follow the text.
    EXPECT_EQ(Count(categories, "<option"), 23u);
    EXPECT_EQ(categories.rfind("<option value=\"0\">不限</option>", 0), 0u);
    EXPECT_NE(BuildCrowdCategoryOptions(d, CategorySpacing::Padded).find("不限" + Nbsp(9) + "</option>"),
              std::string::npos);

    EXPECT_EQ(Count(BuildCrowdSubclassOptions(d, 7), "<option"), 36u);
    const auto anime = BuildCrowdSubclassOptions(d, 2);
    EXPECT_EQ(Count(anime, "<option"), 8u);
    EXPECT_EQ(anime.rfind("<option value=\"0\">不限</option><option value=\"1\">cosplay</option>", 0), 0u);
    // Categories 22, 0 and 1 are real but have no subclasses; 23 and -1 do not exist. Both kinds
    // give an empty string.
    for (int32_t category : {22, 23, 0, 1, -1}) EXPECT_EQ(BuildCrowdSubclassOptions(d, category), "");
}

TEST(SearchFormTest, AllConditionsZero) {
    const auto html = BuildSearchDialogHtml(Dict(), SearchConditions{});
    EXPECT_EQ(html.rfind("<div id=\"dlg_search\" class=\"inline_dlg\">", 0), 0u);
    // The city select is present but empty, because area 0 has no cities to offer.
    EXPECT_NE(html.find("<li class=\"sc_field_box\"><select id=\"sc_item_city\" "
                        "class=\"sc_field_long\"></select></li>"), std::string::npos);
    struct Case { const char* id; size_t options; };
    const Case selects[] = {
        {"sc_item_gender", 3}, {"sc_item_married", 3}, {"sc_item_agemin", 67}, {"sc_item_agemax", 67},
        {"sc_item_area", 36}, {"sc_item_heightmin", 47}, {"sc_item_heightmax", 47},
        {"sc_item_weightmin", 72}, {"sc_item_weightmax", 72}, {"sc_item_native", 36},
        {"sc_item_education", 7}, {"sc_item_salary", 18}, {"sc_item_career", 29},
        {"sc_item_drinking", 4}, {"sc_item_constellation", 13}, {"sc_item_languages", 7},
    };
    for (const auto& s : selects) {
        const auto body = SelectBody(html, s.id);
        EXPECT_EQ(Count(body, "<option"), s.options) << s.id;
        // Exactly one option is marked, and the next check puts it first with value 0. Together
        // they show that an unset condition reads as "no limit" in each of these selects.
        EXPECT_EQ(Count(body, "selected=\"selected\""), 1u) << s.id;
        EXPECT_EQ(body.find("<option value=\"0\" selected=\"selected\">"), 0u) << s.id;
    }
    EXPECT_EQ(Count(html, "<select"), 28u);  // every condition but the portrait
    // These checks pin the markup character by character, including the spelling of this id, the
    // tabs between the options and the double blank in the input tag. A tidied template would fail
    // here.
    EXPECT_NE(html.find("<ul class=\"sc_cond_row\" id=\"search_cond_contellation\">"), std::string::npos);
    EXPECT_NE(html.find("不限</option>\t\t\t      <option value=\"1\" >女"), std::string::npos);
    EXPECT_NE(html.find("<input id=\"number\"  pastetype_num=\"1\""), std::string::npos);
    EXPECT_TRUE(html.ends_with("<div class=\"status\"></div></div></div>"));
}

TEST(SearchFormTest, ConditionsMarkTheirOptions) {
    SearchConditions cond;
    // Kept 14 above the ages chosen.
    cond.agemin = 34;
    cond.agemax = 44;
    cond.area = 35;
    cond.city = 29;
    cond.gender = 3;
    auto html = BuildSearchDialogHtml(Dict(), cond);
    // 34 - 14 = 20 and 44 - 14 = 30 are the options that must be marked, so the form takes the
    // offset off before it compares.
    EXPECT_NE(SelectBody(html, "sc_item_agemin").find("<option value=\"20\" selected=\"selected\">20"),
              std::string::npos);
    EXPECT_NE(SelectBody(html, "sc_item_agemax").find("<option value=\"30\" selected=\"selected\">30"),
              std::string::npos);
    EXPECT_EQ(Count(SelectBody(html, "sc_item_agemin"), "selected=\"selected\""), 1u);
    EXPECT_NE(SelectBody(html, "sc_item_area").find("selected=\"selected\">国外"), std::string::npos);
    const auto city = SelectBody(html, "sc_item_city");
    // Area 35 has cities 1 to 29, and the zero option makes 30. The kept city 29 is therefore the
    // last option.
    EXPECT_EQ(Count(city, "<option"), 30u);
    EXPECT_NE(city.find("<option value=\"29\" selected=\"selected\">其它"), std::string::npos);
    // A kept gender of 3 matches none of the three options, so none is marked and the select does
    // not fall back to 不限.
    EXPECT_EQ(Count(SelectBody(html, "sc_item_gender"), "selected=\"selected\""), 0u);

    // The city is still 29 from above. With an area that has no cities it is ignored, and the
    // select stays empty.
    cond.area = 32;
    html = BuildSearchDialogHtml(Dict(), cond);
    EXPECT_EQ(SelectBody(html, "sc_item_city"), "");

    // A kept 14 is no age chosen: "不限" is marked.
    cond.agemin = 14;
    html = BuildSearchDialogHtml(Dict(), cond);
    // 14 - 14 = 0 is the value of the first option, so a kept 14 and a kept 0 mark the same one.
    EXPECT_NE(SelectBody(html, "sc_item_agemin").find("<option value=\"0\" selected=\"selected\">不限"), std::string::npos);
}
