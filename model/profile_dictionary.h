// The fixed vocabulary of profiles, the contact search and crowd
// classification. A choice is its position in its list; position 0 means
// nothing is chosen. Texts are UTF-8. Built from the generated tables and
// never changed afterwards, so one read-only instance serves every caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace model {

struct RegionEntry {
    std::string m_strName;
    std::vector<std::string> m_vecChildren;
};

struct MemberLevelEntry {
    int64_t m_n64From = 0;  // first second of the level
    int64_t m_n64To = 0;    // first second of the next level
    int32_t m_nLevel = 0;
};

enum MemberTier : int32_t { MT_STAR = 0, MT_DIAMOND = 1, MT_CROWN = 2 };

class ProfileDictionary {
public:
    ProfileDictionary();

    std::vector<std::string> m_vecDrinking, m_vecSmoking, m_vecLanguages, m_vecUnit,
        m_vecCareer, m_vecBrothers, m_vecCar, m_vecHouse, m_vecChild, m_vecForm, m_vecBelief,
        m_vecBloodType, m_vecConstellation, m_vecShengxiao, m_vecNation, m_vecSalary,
        m_vecEducation;
    std::vector<std::string> m_vecProvinces;          // 36, position 0 empty
    std::vector<RegionEntry> m_vecRegions;            // 36, each city list starts with ""
    std::vector<RegionEntry> m_vecCrowdCategories;    // 23, position 0 "不限"
    std::vector<MemberLevelEntry> m_vecStarLevels, m_vecDiamondLevels, m_vecCrownLevels;

    // "" when the region or city is out of range (negative counts as out).
    std::string GetCityName(int32_t area, int32_t city) const;
    std::string GetCrowdCategoryName(int32_t category) const;
    std::string GetCrowdSubclassName(int32_t category, int32_t subclass) const;
    // Writes level, tier and text only on a match; the top medal leaves the
    // text as the caller set it, and a negative time writes nothing.
    void FindMemberLevel(int64_t onlineSeconds, int32_t& level, int32_t& tier,
                         std::string& text) const;

private:
    void BuildMemberLevelTables();
};

// The categories whose subclasses are the regions.
bool IsRegionCrowdCategory(int32_t category);
// "累计在线 h.hh 小时, 升级还需 h.hh 小时" for the entry and the time.
std::string FormatLevelProgress(const MemberLevelEntry& entry, int64_t onlineSeconds);
// The one shared instance (built on first use).
const ProfileDictionary& GetProfileDictionary();

}  // namespace model
