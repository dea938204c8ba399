// Session state the pages read through the data model: the server-adjusted
// clock, the received gifts, the user's own address object, the server lists
// test and the private-address test.
#pragma once

#include <cstdint>
#include <string>

namespace model {

// Now on the web service's clock: local now plus (server - local) login time.
int64_t GetServerTime();
// 1 when GetServerTime() < t, else 0.
int32_t IsBeforeServerTime(int64_t t);

// Adds one record {"id","contact_id","gifts","ts_received"} (all strings) for
// a gifts notice to g_strGifts (UI thread). giftsText is a JSON array of gift
// numbers or null; anything else adds nothing and takes no id.
void AddReceivedGifts(int64_t senderId, const std::string& giftsText);

// The user's own addresses as the main page sends them to the web service:
// 18 members, present even before the engine ran.
std::string MyAddressToJson();

// 1 when each of the four server lists holds an entry.
int32_t AreServerListsReady();

// 1 for a dotted address in 10/8, 172.16/12 or 192.168/16, else 0.
int32_t IsPrivateIPv4(const std::string& text);

}  // namespace model
