/*
 * Checks the logic behind the profile and options pages without opening a window: option lists
 * built as HTML text, the comparison of new options with stored ones, the font size limits, and
 * the test that decides whether a temporary picture may be deleted. The list checks count pieces
 * of the generated HTML, so they depend on its exact spelling. The options test applies one change
 * object several times to the same stored options, so its steps build on each other and their
 * order matters. The deletion test works on real files in the temporary folder and removes them at
 * the end.
 */
#include "main/core/profile_form.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "util/paths.h"

namespace mainwnd {
namespace {

// "<option" does not match the closing tag, where a slash follows the bracket, so the count equals
// the number of entries.
int Count(const std::string& html, const std::string& what) {
    int n = 0;
    for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
    return n;
}

TEST(ProfileFormTest, ListsFollowTheStoredValues) {
    // With 2026 as the current year the list runs from 2011 down to 1946, which is 66 entries,
    // newest first. A value of 0 adds a "not set" entry at the front and selects it, giving 67. A
    // stored 2016 adds no such entry and is not in the list, so just the other three lists have a
    // selection.
    struct Case {
        const char* name;
        int32_t year, month, day, area;
        int yearEntries, selected;  // entries of the year list, selected entries over the four lists
        const char* firstYear;
    } cases[] = {
        {"nothing stored", 0, 0, 0, 0, 67, 4, "<option selected=\"selected\" value=\"0\">未设置</option>"},
        {"all stored", 1990, 5, 20, 3, 66, 4, "<option value=\"2011\">2011</option>"},
        // Ten years old: outside the list, nothing selected there.
        {"year out of range", 2016, 2, 30, 1, 66, 3, "<option value=\"2011\">2011</option>"},
    };
    const auto& dict = model::GetProfileDictionary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The current year is passed in, so these counts do not change as time goes by.
        const ProfileFormLists l = BuildProfileFormLists(dict, c.year, c.month, c.day, c.area, 0, 2026);
        EXPECT_EQ(Count(l.years, "<option"), c.yearEntries);
        EXPECT_EQ(l.years.rfind(c.firstYear, 0), 0u) << l.years.substr(0, 80);
        EXPECT_NE(l.years.find(">1946</option>"), std::string::npos);
        EXPECT_EQ(l.years.find(">1945</option>"), std::string::npos);
        EXPECT_EQ(Count(l.months, "<option"), c.month ? 12 : 13);
        // Every month offers 31 days.
        EXPECT_EQ(Count(l.days, "<option"), c.day ? 31 : 32);
        EXPECT_EQ(Count(l.areas, "<option"), c.area ? 35 : 36);
        const std::string all = l.years + l.months + l.days + l.areas;
        EXPECT_EQ(Count(all, "selected=\"selected\""), c.selected);
        if (c.month) {
            EXPECT_NE(l.months.find("<option selected=\"selected\" value=\"" + std::to_string(c.month) + "\">"),
                      std::string::npos);
        }
    }
    // The area value is an index into the region list, so 5 must show the name at position 5. The
    // city list still offers "not set" here, and it is empty when the area is 0.
    const ProfileFormLists l = BuildProfileFormLists(dict, 0, 0, 0, 5, 3, 2026);
    EXPECT_NE(l.areas.find("<option selected=\"selected\" value=\"5\">" + dict.m_vecRegions[5].m_strName + "</option>"),
              std::string::npos);
    EXPECT_NE(l.cities.find(">未设置</option>"), std::string::npos);
    EXPECT_EQ(BuildProfileFormLists(dict, 0, 0, 0, 0, 0, 2026).cities, "");
}

TEST(ProfileFormTest, OptionsChangeTellsWhatMustFollow) {
    model::UserOptions o;
    OptionsChange c;
    c.addcontact_type = 2;
    c.addcontact_question = "q";
    c.quickreply_msg = "稍后回复";
    c.b_msgsound = 1;
    // Four fields are copied, yet neither flag is raised, since none of them affects the layout or
    // the window order.
    OptionsApplied r = ApplyOptionsChange(o, c);
    EXPECT_FALSE(r.layoutChanged);
    EXPECT_FALSE(r.topmostChanged);
    EXPECT_EQ(o.privacy_addascontact_type, 2);
    EXPECT_EQ(o.privacy_beforeadd_question, "q");
    EXPECT_EQ(o.palvo_opt_quickreplymsg, "稍后回复");
    // The time format alone switches the layout; the same values again do nothing.
    c.b_classicchattime = 1;
    EXPECT_TRUE(ApplyOptionsChange(o, c).layoutChanged);
    EXPECT_EQ(o.palvo_opt_classic_chat_time, 1);
    // The stored options already hold the value from the call before, so the flag reports a
    // difference and not merely a value that is switched on.
    EXPECT_FALSE(ApplyOptionsChange(o, c).layoutChanged);
    c.b_alwaystopmost = 1;
    r = ApplyOptionsChange(o, c);
    EXPECT_TRUE(r.topmostChanged);
    EXPECT_FALSE(r.layoutChanged);
    EXPECT_FALSE(ApplyOptionsChange(o, c).topmostChanged);
}

TEST(ProfileFormTest, FontSizeStaysWithinItsSteps) {
    struct Case {
        int32_t size;
        int step;
        int32_t want;
    } cases[] = {{3, +1, 4}, {7, +1, 7}, {3, -1, 2}, {0, -1, 0}, {10, +1, 7}, {10, -1, 7}, {-4, +1, 0}};
    for (const Case& c : cases) EXPECT_EQ(FontSizeStep(c.size, c.step), c.want) << c.size << " " << c.step;
}

TEST(ProfileFormTest, OnlyOurTemporaryPicturesMayGo) {
    namespace fs = std::filesystem;
    const std::string ours = util::MakeTempFileName();
    ASSERT_FALSE(ours.empty());
    EXPECT_TRUE(IsOwnTempPicture(ours));
    const fs::path dir = fs::path(ours).parent_path();
    // The process id in the names keeps test runs that share the temporary folder from colliding.
    const std::string plain = (dir / ("palvo_keep_" + std::to_string(::getpid()))).string();
    std::ofstream(plain) << "x";
    const std::string sub = (dir / ("palvo_sub_" + std::to_string(::getpid()))).string();
    fs::create_directories(sub);
    // This name and the link's start with "~p_", so they have to be refused for where they lie or
    // what they are. The link points at a file that must be kept.
    const std::string deeper = sub + "/~p_deeper";
    std::ofstream(deeper) << "x";
    const std::string link = (dir / ("~p_link_" + std::to_string(::getpid()))).string();
    fs::create_symlink(plain, link);
    // The path through sub and ".." leads back into the right folder, but to the plain file, and
    // must be refused too.
    for (const std::string& path : {plain, deeper, link, sub + "/../" + fs::path(plain).filename().string(),
                                    std::string("~p_relative"), std::string(), std::string("/etc/passwd")})
        EXPECT_FALSE(IsOwnTempPicture(path)) << path;
    fs::remove(ours);
    fs::remove(plain);
    fs::remove(link);
    fs::remove_all(sub);
}

}  // namespace
}  // namespace mainwnd
