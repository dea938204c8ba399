// The profile dictionary's texts, generated into profile_tables.cpp by
// tools/gen_profile_tables.py. UTF-8; position 0 of every list but the crowd
// subclasses is the empty text (no choice).
#pragma once

#include <cstddef>

namespace model::tables {

struct TextTable {
    const char* const* texts;
    size_t size;
};

struct CategoryRow {
    const char* name;
    TextTable subclasses;  // empty for categories without a list of their own
};

inline constexpr size_t kRegionCount = 36;
inline constexpr size_t kCrowdCategoryCount = 23;

extern const TextTable Drinking, Smoking, Languages, Unit, Career, Brothers, Car, House, Child,
    Form, Belief, BloodType, Constellation, Shengxiao, Nation, Salary, Education;
extern const TextTable Provinces;
extern const TextTable Cities[kRegionCount];
extern const CategoryRow CrowdCategories[kCrowdCategoryCount];

}  // namespace model::tables
