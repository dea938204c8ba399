// Comm data: a user's servers, addresses as each server sees them, session
// key, online state, portrait and profile flags, as the web service sends it.
//
// Every value is read with the lenient readers of util/json.h: a missing key
// or one of another kind gives 0, false or "" and overwrites the field; only
// the session key stays as it was when its text is not an array of exactly
// four numbers.
#pragma once

#include <string>

#include <json/value.h>

#include "model/contact_record.h"

namespace model {

// Writes every element of a page into the first contact with its "user_id"
// (never adds a contact), all under g_csGlobal. True when the page is an
// array with at least one element; false for an empty array, null or another
// kind. Elements that are not objects are skipped.
bool ParseContactsCommData(const Json::Value& page);

// One user's comm data (a JSON object text) in a fresh record; the empty
// record (id 0) when the text does not parse or is no object.
ContactRecord ParseCommData(const std::string& text);

}  // namespace model
