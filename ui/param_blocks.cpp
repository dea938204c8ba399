/*
 * Fills the peer's part of a message block from page arguments. FillUserMsgParams writes the eight
 * address slots, passes the key text to ParseFourNumbers and sets the online flag.
 * ParseFourNumbers gathers all four words before it touches the key, so a rejected text never
 * leaves a half-written one.
 */
#include "ui/param_blocks.h"

#include "util/json.h"

#include <cstring>
#include <json/json.h>

namespace ui {

// The arguments name the servers first, while the slots start with the addresses seen;
// neighbouring arguments share a type, so the compiler will not notice a swap.
void FillUserMsgParams(UserMsgParams& p, std::string_view ps_ip, std::string_view hs_ip, std::string_view ms_ip,
                       std::string_view rs_ip, int32_t ps_port, int32_t hs_port, int32_t ms_port, int32_t rs_port,
                       std::string_view ip, std::string_view ip_hs, std::string_view ip_ms, std::string_view ip_rs,
                       int32_t port, int32_t port_hs, int32_t port_ms, int32_t port_rs, std::string_view session_key,
                       int32_t is_online) {
    auto set = [&](int slot, std::string_view text, int32_t prt) {
        p.m_addr[slot].m_strIP.assign(text);
        p.m_addr[slot].m_nPort = prt;
    };
    set(UserMsgParams::SEEN_PS, ip, port);
    set(UserMsgParams::SEEN_HS, ip_hs, port_hs);
    set(UserMsgParams::SEEN_MS, ip_ms, port_ms);
    set(UserMsgParams::SEEN_RS, ip_rs, port_rs);
    set(UserMsgParams::SERVER_PS, ps_ip, ps_port);
    set(UserMsgParams::SERVER_HS, hs_ip, hs_port);
    set(UserMsgParams::SERVER_MS, ms_ip, ms_port);
    set(UserMsgParams::SERVER_RS, rs_ip, rs_port);
    // The result is dropped: with an unusable key text the block keeps its earlier words, which
    // are zeros in a new block.
    ParseFourNumbers(p, session_key);
    p.m_nOnline = is_online;
}

bool ParseFourNumbers(uint32_t (&key)[4], std::string_view text) {
    // One reader per thread, reused between calls without a lock.
    static thread_local std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
    Json::Value v;
    if (text.empty() || !r->parse(text.data(), text.data() + text.size(), &v, nullptr)) return false;
    if (!v.isArray() || v.size() != 4) return false;
    // Both -1 and 4294967295 become the same word, 0xFFFFFFFF.
    uint32_t words[4];
    for (Json::ArrayIndex i = 0; i < 4; ++i) {
        const Json::Value& e = v[i];
        // Whole numbers keep their low 32 bits (a peer may write a word
        // unsigned); anything else reads as the JSON readers read an int: a
        // decimal text as its number, every other kind as 0.
        if (e.type() == Json::intValue) words[i] = static_cast<uint32_t>(e.asInt64());
        else if (e.type() == Json::uintValue) words[i] = static_cast<uint32_t>(e.asUInt64());
        else words[i] = static_cast<uint32_t>(util::JsonToInt64(e));
    }
    std::memcpy(key, words, sizeof words);
    return true;
}

bool ParseFourNumbers(UserMsgParams& p, std::string_view text) { return ParseFourNumbers(p.m_anSessionKey, text); }

}  // namespace ui
