#include "ui/param_blocks.h"

#include <cmath>
#include <cstring>
#include <json/json.h>

namespace ui {

namespace {

void PutLe(uint8_t* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLe(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

template <size_t N>
void PutField(uint8_t* out, size_t off, const std::array<char, N>& f) {
    std::memcpy(out + off, f.data(), N);
}

template <size_t N>
void GetField(const uint8_t* in, size_t off, std::array<char, N>* f) {
    std::memcpy(f->data(), in + off, N);
}

}  // namespace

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
    ParseFourNumbers(p, session_key);
    p.m_nOnline = is_online;
}

bool ParseFourNumbers(uint32_t (&key)[4], std::string_view text) {
    static thread_local std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
    Json::Value v;
    if (text.empty() || !r->parse(text.data(), text.data() + text.size(), &v, nullptr)) return false;
    if (!v.isArray() || v.size() != 4) return false;
    uint32_t words[4];
    for (Json::ArrayIndex i = 0; i < 4; ++i) {
        const Json::Value& e = v[i];
        if (e.isInt64()) words[i] = static_cast<uint32_t>(e.asInt64());
        else if (e.isUInt64()) words[i] = static_cast<uint32_t>(e.asUInt64());
        else if (e.isDouble() && std::isfinite(e.asDouble()) && std::fabs(e.asDouble()) < 9.2e18)
            words[i] = static_cast<uint32_t>(static_cast<int64_t>(e.asDouble()));
        else return false;
    }
    std::memcpy(key, words, sizeof words);
    return true;
}

bool ParseFourNumbers(UserMsgParams& p, std::string_view text) { return ParseFourNumbers(p.m_anSessionKey, text); }

std::array<uint8_t, StrangerPacket::kSize> StrangerPacket::ToBytes() const {
    std::array<uint8_t, kSize> out{};
    PutLe(out.data(), static_cast<uint64_t>(m_n64Subject), 8);
    PutField(out.data(), kTextOff, m_szText);
    PutField(out.data(), kNickOff, m_szNickname);
    PutField(out.data(), kCrowdNameOff, m_szCrowdName);
    PutField(out.data(), kPortraitOff, m_szCrowdPortrait);
    std::memcpy(out.data() + kKeyBlockOff, m_keyBlock.data(), kKeyBlockLen);
    PutLe(out.data() + kKeyCrcOff, m_n64KeyCrc, 8);
    PutLe(out.data() + kOnlineSecondsOff, static_cast<uint64_t>(m_n64OnlineSeconds), 8);
    PutLe(out.data() + kPaidOff, static_cast<uint32_t>(m_bPaid), 4);
    return out;
}

bool StrangerPacket::FromBytes(const uint8_t* in, size_t n, StrangerPacket* out) {
    if (n != kSize) return false;
    StrangerPacket p;
    p.m_n64Subject = static_cast<int64_t>(GetLe(in, 8));
    GetField(in, kTextOff, &p.m_szText);
    GetField(in, kNickOff, &p.m_szNickname);
    GetField(in, kCrowdNameOff, &p.m_szCrowdName);
    GetField(in, kPortraitOff, &p.m_szCrowdPortrait);
    std::memcpy(p.m_keyBlock.data(), in + kKeyBlockOff, kKeyBlockLen);
    p.m_n64KeyCrc = GetLe(in + kKeyCrcOff, 8);
    p.m_n64OnlineSeconds = static_cast<int64_t>(GetLe(in + kOnlineSecondsOff, 8));
    p.m_bPaid = static_cast<int32_t>(GetLe(in + kPaidOff, 4));
    *out = p;
    return true;
}

size_t CopyGbkCut(char* field, size_t field_size, std::string_view gbk) {
    if (field_size == 0) return 0;
    std::memset(field, 0, field_size);
    size_t n = 0;
    while (n < gbk.size()) {
        // A lead byte above 0x80 starts a two-byte character.
        size_t len = static_cast<unsigned char>(gbk[n]) > 0x80 && n + 1 < gbk.size() ? 2 : 1;
        if (n + len > field_size - 1) break;
        n += len;
    }
    std::memcpy(field, gbk.data(), n);
    return n;
}

}  // namespace ui
