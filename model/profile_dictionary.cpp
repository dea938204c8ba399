/*
 * Copies the generated text tables into vectors once and turns a position in them into its text.
 * The constructor computes the member level ranges, then fills the lists; region and crowd
 * category entries pair a name with a child list. Name lookups check each index first and return
 * an empty string when it is out of range. The level search scans three tiers of time ranges and
 * lets FormatLevelProgress word the result. GetProfileDictionary hands out one const instance.
 */
#include "model/profile_dictionary.h"

#include <cstdio>

#include "model/profile_tables.h"

namespace model {

namespace {

constexpr int64_t kSecondsPerLevelStep = 36000;  // 10 hours
constexpr int kLevelsPerTier = 11;

std::vector<std::string> ToVector(const tables::TextTable& table) {
    return std::vector<std::string>(table.texts, table.texts + table.size);
}

// Unsigned comparison on purpose: a negative number is out of range.
bool InRange(int32_t index, size_t size) { return static_cast<uint32_t>(index) < size; }

}  // namespace

bool IsRegionCrowdCategory(int32_t category) {
    return category == 7 || category == 12 || category == 13 || category == 14 || category == 20;
}

ProfileDictionary::ProfileDictionary() {
    BuildMemberLevelTables();
    m_vecDrinking = ToVector(tables::Drinking);
    m_vecSmoking = ToVector(tables::Smoking);
    m_vecLanguages = ToVector(tables::Languages);
    m_vecUnit = ToVector(tables::Unit);
    m_vecCareer = ToVector(tables::Career);
    m_vecBrothers = ToVector(tables::Brothers);
    m_vecCar = ToVector(tables::Car);
    m_vecHouse = ToVector(tables::House);
    m_vecChild = ToVector(tables::Child);
    m_vecForm = ToVector(tables::Form);
    m_vecBelief = ToVector(tables::Belief);
    m_vecBloodType = ToVector(tables::BloodType);
    m_vecConstellation = ToVector(tables::Constellation);
    m_vecShengxiao = ToVector(tables::Shengxiao);
    m_vecNation = ToVector(tables::Nation);
    m_vecSalary = ToVector(tables::Salary);
    m_vecEducation = ToVector(tables::Education);
    // Must be filled before the region loop below, which takes each region's name from
    // m_vecProvinces by the same position.
    m_vecProvinces = ToVector(tables::Provinces);
    m_vecRegions.reserve(tables::kRegionCount);
    for (size_t i = 0; i < tables::kRegionCount; ++i)
        m_vecRegions.push_back({m_vecProvinces[i], ToVector(tables::Cities[i])});
    m_vecCrowdCategories.reserve(tables::kCrowdCategoryCount);
    for (const auto& row : tables::CrowdCategories)
        m_vecCrowdCategories.push_back({row.name, ToVector(row.subclasses)});
}

// Each range ends where the next begins, so the 33 levels leave no gap from 0 upwards. k = 0 runs
// from 0 to 72,000 seconds (20 hours), k = 1 from there to 216,000 (60 hours); k = 12 goes to tier
// 12 / 11 = 1 as level 12 % 11 = 1.
void ProfileDictionary::BuildMemberLevelTables() {
    std::vector<MemberLevelEntry>* tiers[] = {&m_vecStarLevels, &m_vecDiamondLevels,
                                              &m_vecCrownLevels};
    for (int64_t k = 0; k < 3 * kLevelsPerTier; ++k) {
        MemberLevelEntry entry;
        entry.m_n64From = kSecondsPerLevelStep * k * (k + 1);
        entry.m_n64To = kSecondsPerLevelStep * (k + 1) * (k + 2);
        entry.m_nLevel = static_cast<int32_t>(k % kLevelsPerTier);
        tiers[k / kLevelsPerTier]->push_back(entry);
    }
}

std::string ProfileDictionary::GetCityName(int32_t area, int32_t city) const {
    if (!InRange(area, m_vecRegions.size())) return {};
    const auto& cities = m_vecRegions[area].m_vecChildren;
    if (!InRange(city, cities.size())) return {};
    return cities[city];
}

std::string ProfileDictionary::GetCrowdCategoryName(int32_t category) const {
    if (!InRange(category, m_vecCrowdCategories.size())) return {};
    return m_vecCrowdCategories[category].m_strName;
}

std::string ProfileDictionary::GetCrowdSubclassName(int32_t category, int32_t subclass) const {
    if (!InRange(category, m_vecCrowdCategories.size())) return {};
    if (IsRegionCrowdCategory(category)) {
        if (subclass == 0) return "不限";
        // Region subclasses are positions in m_vecProvinces. Its position 0 is empty, so 0 gets
        // its own text above.
        if (subclass >= 1 && subclass <= 35) return m_vecProvinces[subclass];
        return {};
    }
    const auto& subs = m_vecCrowdCategories[category].m_vecChildren;
    if (!InRange(subclass, subs.size())) return {};
    return subs[subclass];
}

void ProfileDictionary::FindMemberLevel(int64_t onlineSeconds, int32_t& level, int32_t& tier,
                                        std::string& text) const {
    // The top level has no upper end: from 36000 * 32 * 33 = 38,016,000 seconds (10,560 hours) on,
    // the answer is crown level 10 and there is no next level to count down to.
    if (onlineSeconds >= m_vecCrownLevels.back().m_n64From) {
        level = 10;
        tier = MT_CROWN;
        return;
    }
    const std::vector<MemberLevelEntry>* tiers[] = {&m_vecStarLevels, &m_vecDiamondLevels,
                                                    &m_vecCrownLevels};
    for (int32_t t = 0; t < 3; ++t) {
        for (const auto& entry : *tiers[t]) {
            // A time on a boundary belongs to the higher level: 72,000 seconds is star level 1,
            // not 0.
            if (entry.m_n64From <= onlineSeconds && onlineSeconds < entry.m_n64To) {
                level = entry.m_nLevel;
                tier = t;
                text = FormatLevelProgress(entry, onlineSeconds);
                return;
            }
        }
    }
}

// For 90,000 seconds in the range from 72,000 to 216,000 the text shows 25.00 hours online and
// 35.00 still to go.
std::string FormatLevelProgress(const MemberLevelEntry& entry, int64_t onlineSeconds) {
    const float done = static_cast<float>(onlineSeconds / 3600.0);
    const float left = static_cast<float>((entry.m_n64To - onlineSeconds) / 3600.0);
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%s %.2f %s, %s %.2f %s", "累计在线", done, "小时",
                  "升级还需", left, "小时");
    return buffer;
}

// A local static is initialised once even if several threads make the first call together.
const ProfileDictionary& GetProfileDictionary() {
    static const ProfileDictionary dictionary;
    return dictionary;
}

}  // namespace model
