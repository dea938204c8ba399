// HTML option runs for the select boxes of the search, profile and crowd
// forms: values are choice numbers, the chosen one carries the mark.
#pragma once

#include <cstdint>
#include <string>

#include "model/profile_dictionary.h"

namespace model {

enum class CityOptionsFor { Search, Profile };  // option 0 "不限" or "未设置"
enum class CategorySpacing { None, Padded };

std::string BuildEducationOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildSalaryOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildNationOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildShengxiaoOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildConstellationOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildBloodTypeOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildBeliefOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildFormOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildChildOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildHouseOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildCarOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildBrothersOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildCareerOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildUnitOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildLanguagesOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildSmokingOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildDrinkingOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildNativeOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildHeightOptions(const ProfileDictionary& dict, int32_t chosen);
std::string BuildWeightOptions(const ProfileDictionary& dict, int32_t chosen);
// Empty for a region out of range or one without cities.
std::string BuildCityOptions(const ProfileDictionary& dict, int32_t area, int32_t chosenCity,
                             CityOptionsFor use);
std::string BuildCrowdCategoryOptions(const ProfileDictionary& dict, CategorySpacing spacing);
std::string BuildCrowdSubclassOptions(const ProfileDictionary& dict, int32_t category);

// "selected=\"selected\"" when the two match, else "".
const char* OptionMark(int32_t value, int32_t chosen);
// "&nbsp;" repeated.
std::string Nbsp(int count);

}  // namespace model
