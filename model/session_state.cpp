/*
 * Works out small pieces of session state from the shared globals: the server-adjusted time, the
 * JSON text of received gifts, the user's address object and two yes/no tests. The gift sequence
 * counter, the addresses and the server lists are read under g_csGlobal, while the Session()
 * fields are used without it. AddReceivedGifts stamps its record through GetServerTime, so the two
 * login times must be set before its timestamps mean anything.
 */
#include "model/session_state.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <json/value.h>

#include "model/globals.h"
#include "platform/message_queue.h"
#include "util/json.h"
#include "util/text.h"

namespace model {

using Guard = std::lock_guard<platform::RecursiveLock>;

// With a local login time of 1000 and a server login time of 1060, a local now of 1500 gives 1560.
int64_t GetServerTime() { return Now() + (Session().g_n64ServerLoginTime - Session().g_n64LocalLoginTime); }

int32_t IsBeforeServerTime(int64_t t) { return GetServerTime() < t ? 1 : 0; }

namespace {

// Nothing is escaped, so the value must hold no quotes or backslashes. The callers here pass only
// numbers and lists of numbers.
std::string Quoted(const std::string& name, const std::string& value) {
    return "\"" + name + "\":\"" + value + "\"";
}

// The position just past the text's last non-blank character.
size_t TrimmedEnd(const std::string& s) {
    size_t end = s.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1])))
        --end;
    return end;
}

// Reads a number the way the C library's wide-text-to-int conversion does:
// blanks, a sign, digits up to the first other character; clamped.
int64_t ReadLikeWtoi(const std::string& s) {
    // strtoll gives 0 when there are no digits and saturates at 64 bits, so the clamp to the int
    // range also covers overlong input.
    return std::clamp<int64_t>(std::strtoll(s.c_str(), nullptr, 10), INT_MIN, INT_MAX);
}

}  // namespace

void AddReceivedGifts(int64_t senderId, const std::string& giftsText) {
    platform::AssertOnUiThread();
    const int64_t now = GetServerTime();
    Json::Value gifts;
    if (!util::ParseJson(giftsText, gifts) || !(gifts.isArray() || gifts.isNull()))
        return;
    std::string list = "[";
    // A null value has no elements, so it ends up as "[]". Numbers 3 and 7 become the text
    // "[3,7]", stored as a string and not as a nested array.
    for (const Json::Value& g : gifts) {
        if (list.size() > 1)
            list += ",";
        list += std::to_string(util::JsonToInt(g));
    }
    list += "]";

    uint32_t seq;
    {
        // Only the counter needs the lock; it is taken after parsing, so a refused notice uses up
        // no number.
        Guard lock(g_csGlobal);
        seq = Lists().g_nSeqCounter++;
    }
    const int32_t id = static_cast<int32_t>(seq + Session().g_nSeqBase);
    const std::string record = "{" + Quoted("id", std::to_string(id)) + "," +
                               Quoted("contact_id", util::Int64ToString(senderId)) + "," +
                               Quoted("gifts", list) + "," +
                               Quoted("ts_received", std::to_string(static_cast<int32_t>(now))) +
                               "}";

    // The list arrives in whatever layout the service chose, so it is read as
    // an array and the record goes in before its closing bracket; the text of
    // the earlier records stays as it was.
    Json::Value existing;
    const size_t end = TrimmedEnd(Session().g_strGifts);
    // The last character must really be the bracket, because the splice below cuts off exactly
    // that one. A list that is empty text, unreadable or not an array is replaced by one holding
    // just this record.
    if (end == 0 || !util::ParseJson(Session().g_strGifts, existing) || !existing.isArray() ||
        Session().g_strGifts[end - 1] != ']') {
        Session().g_strGifts = "[" + record + "]";
        return;
    }
    // The comma depends on the parsed array: "[]" becomes "[new]", while "[a]" becomes "[a,new]".
    // Blanks after the old bracket are dropped.
    Session().g_strGifts = Session().g_strGifts.substr(0, end - 1) + (existing.empty() ? "" : ",") + record + "]";
}

std::string MyAddressToJson() {
    Json::Value o(Json::objectValue);
    {
        // One lock over all the reads keeps addresses and ports from different updates from
        // mixing; the text is built after it is released.
        Guard lock(g_csGlobal);
        o["has_publicaddress"] = AddressesUnderLock().g_bHasPublicAddress;
        o["mac"] = AddressesUnderLock().g_strMAC;
        o["ps_ip"] = AddressesUnderLock().g_strIPPS;
        o["hs_ip"] = AddressesUnderLock().g_strIPHS;
        o["ms_ip"] = AddressesUnderLock().g_strIPMS;
        o["rs_ip"] = AddressesUnderLock().g_strIPRS;
        o["ps_port"] = AddressesUnderLock().g_nPortPS;
        o["hs_port"] = AddressesUnderLock().g_nPortHS;
        o["ms_port"] = AddressesUnderLock().g_nPortMS;
        o["rs_port"] = AddressesUnderLock().g_nPortRS;
        o["ip"] = AddressesUnderLock().g_strIPExternal;
        o["ip_hs"] = AddressesUnderLock().g_strIPExternalHS;
        o["ip_ms"] = AddressesUnderLock().g_strIPExternalMS;
        o["ip_rs"] = AddressesUnderLock().g_strIPExternalRS;
        o["port"] = AddressesUnderLock().g_nPortExternal;
        o["port_hs"] = AddressesUnderLock().g_nPortExternalHS;
        o["port_ms"] = AddressesUnderLock().g_nPortExternalMS;
        o["port_rs"] = AddressesUnderLock().g_nPortExternalRS;
    }
    return util::JsonToStyledText(o);
}

int32_t AreServerListsReady() {
    Guard lock(g_csGlobal);
    // The loop runs over pointers, so the lists are not copied while the lock is held.
    for (const auto* list : {&AddressesUnderLock().g_vecPS, &AddressesUnderLock().g_vecHS, &AddressesUnderLock().g_vecMS, &AddressesUnderLock().g_vecRS})
        if (list->empty())
            return 0;
    return 1;
}

int32_t IsPrivateIPv4(const std::string& text) {
    std::string parts[4];
    size_t start = 0;
    // Each of the first three parts must be non-empty and end in a dot. What follows the third dot
    // goes whole into the last part, where reading stops at the first non-digit.
    for (int i = 0; i < 3; ++i) {
        const size_t dot = text.find('.', start);
        if (dot == std::string::npos || dot == start)
            return 0;
        parts[i] = text.substr(start, dot - start);
        start = dot + 1;
    }
    parts[3] = text.substr(start);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v += static_cast<uint32_t>(ReadLikeWtoi(parts[i])) << (24 - 8 * i);
    const bool private10 = (v >> 24) == 10;
    const bool private172 = v >= 0xAC100000u && v <= 0xAC1FFFFFu;
    const bool private192 = v >= 0xC0A80000u && v <= 0xC0A8FFFFu;
    return private10 || private172 || private192 ? 1 : 0;
}

}  // namespace model
