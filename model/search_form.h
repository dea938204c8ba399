// The contact search dialog's HTML, every condition pre-set from the last
// search.
#pragma once

#include <string>

#include "model/globals.h"
#include "model/profile_dictionary.h"

namespace model {

std::string BuildSearchDialogHtml(const ProfileDictionary& dict, const SearchConditions& cond);

}  // namespace model
