#pragma once
// Parameter blocks that the external object fills from a page's arguments
// and posts to the main window (the handler owns and frees them), and the
// records several subsystems share with them. Texts are UTF-8; every block
// starts with empty texts and zero numbers unless a field says otherwise.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

// The kind byte of a block that was never filled.
inline constexpr uint8_t kUnsetKind = '~';

struct IntText {
    int32_t m_nValue = 0;
    std::string m_strText;
};

struct TextInt {
    std::string m_strText;
    int32_t m_nValue = 0;
};

struct IdText {
    int64_t m_n64ID = 0;
    std::string m_strText;
};

struct IdInt {
    int64_t m_n64ID = 0;
    int32_t m_nValue = 0;
};

struct IdPair {
    int64_t m_n64CrowdID = 0;
    int64_t m_n64MemberID = 0;
};

struct IdIndexText {
    int64_t m_n64ID = 0;
    int32_t m_nIndex = 0;
    std::string m_strText;
};

struct StringPair {
    std::string m_strFirst;
    std::string m_strSecond;
};

// {contact id; gift index; gifts JSON} of WM_GIFTSVIEW.
using GiftsViewParams = IdIndexText;

struct StringTriple {
    std::string m_strFirst;
    std::string m_strSecond;
    std::string m_strThird;
};

// Three 32-bit values and a text (the inline-image notice: the sender's
// 64-bit id in the first two values, low word first, the image id in the
// third, the image path).
struct PostedTextRecord {
    int32_t m_nValue1 = 0;
    int32_t m_nValue2 = 0;
    int32_t m_nValue3 = 0;
    std::string m_strText;
};

struct GlobalCfmParams {
    int32_t m_nType = 0;
    int64_t m_n64Para = 0;
};

struct NotifierFiredParams {
    uint8_t m_nMsgType = kUnsetKind;
    int64_t m_n64ContactID = 0;
    int64_t m_n64StartTime = 0;  // seconds
};

struct NotifierDenyParams {
    uint8_t m_nMsgType = kUnsetKind;
    int64_t m_n64ContactID = 0;
    int32_t m_nValue = 0;  // for conference invitations the conference id
};

// Posted once per session with the deciphered login reply.
struct LoginSuccessParams {
    std::string m_strUserID;
    std::string m_strEncPwd;      // the 32-character key the page deciphered the reply with
    std::string m_strLoginReply;  // JSON
    int32_t m_bGlspek = 0;        // a remembered digest was used instead of a typed password
    int32_t m_bRemember = 0;
};

struct InfoShowParams {
    int32_t m_nTop = 0, m_nLeft = 0, m_nRight = 0, m_nBottom = 0;  // page pixels
    int64_t m_n64ID = 0;
    std::string m_strSearchResultJson;  // contacts only
    int32_t m_bSlide = 0;
    int32_t m_bIsContact = 1;  // 0 for crowds
    std::string m_strCrowdName;
    int32_t m_nCrowdCategory = 0;
    int32_t m_nCrowdSubclass = 0;
    std::string m_strCrowdReadme;
    int32_t m_nCrowdMembersCnt = 0;
};

struct CrowdCreatedInfo {
    int64_t m_n64CrowdID = 0;
    std::string m_strName;
    int32_t m_nCategory = 0;
    int32_t m_nSubclass = 0;
    int32_t m_nSysIconIndex = 0;  // 0..5; 99 an own picture file
    std::string m_strReadme;
    std::string m_strTempIconFile;
    int64_t m_n64IconFileCrc = 0;

    // Destroys the texts (the handler's clean-up before it frees the block).
    void Release() {
        m_strName.clear();
        m_strName.shrink_to_fit();
        m_strReadme.clear();
        m_strReadme.shrink_to_fit();
        m_strTempIconFile.clear();
        m_strTempIconFile.shrink_to_fit();
    }
};

struct AttendCrowdApplyParams {
    int64_t m_n64CrowdID = 0;
    std::string m_strCrowdName;
    std::string m_strCrowdPortrait;
    std::string m_strCrowdFsDomain;
    int64_t m_n64AdminID = 0;
    std::string m_strWords;
};

struct AttendCrowdMsgParams {
    std::string m_strAdminCommJson;
    int64_t m_n64CrowdID = 0;
    std::string m_strCrowdName;
    std::string m_strCrowdPortrait;
    std::string m_strCrowdFsDomain;
    std::string m_strWords;
};

struct GiftsSentParams {
    int64_t m_n64ReceiverID = 0;
    std::string m_strGifts;
    int32_t m_nGiftsCnt = 0;
    std::string m_strReceiverJson;  // set only when sent from a search result
};

// One address of a peer: text, its code page 936 copy (filled by the sender
// just before use), port.
struct UserMsgAddr {
    std::string m_strIP;
    std::array<char, 16> m_szIP{};
    int32_t m_nPort = 0;
};

// A message to one peer that may not be a contact.
struct UserMsgParams {
    enum : uint8_t {
        TYPE_APPLYTOADDCONTACT = 13,
        TYPE_APPLYTOATTENDCROWD = 33,
        TYPE_CROWDATTENDEDNOTIFY = 34,
        TYPE_GIFTSNOTIFY = 36,
    };
    // Order of m_addr: the peer as seen by its PS, HS, MS, RS servers, then
    // those four servers themselves.
    enum AddrSlot { SEEN_PS, SEEN_HS, SEEN_MS, SEEN_RS, SERVER_PS, SERVER_HS, SERVER_MS, SERVER_RS };

    uint8_t m_nKind = kUnsetKind;
    int64_t m_n64Subject = 0;  // the crowd of crowd messages, else 0
    std::string m_strCrowdName;
    std::string m_strCrowdPortrait;
    std::string m_strCrowdFsDomain;
    std::string m_strWords;
    int64_t m_n64Target = 0;
    std::string m_strUnused;
    int32_t m_nOnline = 0;
    uint32_t m_anSessionKey[4] = {0, 0, 0, 0};
    UserMsgAddr m_addr[8];
};

// Fills the peer's addresses, ports, key and online flag from the page's
// comm-data arguments; kind, subject, crowd texts, words and target stay
// the caller's.
void FillUserMsgParams(UserMsgParams& p, std::string_view ps_ip, std::string_view hs_ip, std::string_view ms_ip,
                       std::string_view rs_ip, int32_t ps_port, int32_t hs_port, int32_t ms_port, int32_t rs_port,
                       std::string_view ip, std::string_view ip_hs, std::string_view ip_ms, std::string_view ip_rs,
                       int32_t port, int32_t port_hs, int32_t port_ms, int32_t port_rs, std::string_view session_key,
                       int32_t is_online);

// Sets the four key words from a JSON array of exactly four numbers; any
// other text leaves them as they are. Returns whether they were set.
bool ParseFourNumbers(UserMsgParams& p, std::string_view text);
bool ParseFourNumbers(uint32_t (&key)[4], std::string_view text);

// One offline message, or one message a peer without a link did not get
// (the main window knows it as StrangerMsg).
struct OfflineMsgRecord {
    uint8_t m_nType = kUnsetKind;        // msg_type
    int64_t m_n64SenderID = 0;           // sender_id, or the receiver of an undelivered one
    std::string m_strNickname;           // nickname
    std::string m_strPortrait;           // portrait
    std::string m_strFsDomain;           // fs_domain
    int64_t m_n64CrowdID = 0;            // crowd_id
    std::string m_strCrowdName;          // crowd_name
    std::string m_strCrowdPortrait;      // crowd_portrait
    std::string m_strCrowdFsDomain;      // crowd_fs_domain
    std::string m_strMessage;            // message
    int64_t m_n64PostTime = 0;           // ts_post, server seconds
};

}  // namespace ui
