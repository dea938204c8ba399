// ContactRecord: one peer (a contact, a LAN user, a stranger, a crowd member
// or a receiver of a transfer), a plain value copied whole.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "model/message_record.h"

namespace model {

// Online status numbers, as the pages know them.
enum : int32_t { ONLINE = 0, OFFLINE = 1, BUSY = 2, LEAVE = 3 };

// Group ids that have no ContactGroup of their own.
inline constexpr int32_t kDefaultGroupID = 8;
inline constexpr int32_t kBlacklistGroupID = 9;

// One user router of a peer. The engine fills it from a router's answer and
// reads it when it sends through the router; the data model only copies it.
struct ContactRouter {
    uint8_t m_byType = 0x7E;
    int32_t m_nStreamID = 0;          // > 0 once the router granted the subscription
    char m_szRouterIP[16] {};         // router's address text, code page 936
    int32_t m_nRouterPort = 0;
    sockaddr_in m_saRouter {};        // router's socket address
    int32_t m_bAllowed = 0;
    char m_szSubscriberIP[16] {};     // the peer's address as the router sees it
    int32_t m_nSubscriberPort = 0;
    int64_t m_n64PusherID = 0;
};

// A lock that belongs to one record only: copying the record gives the copy a
// lock of its own, and assigning a record keeps the target's lock.
class RecordLock {
public:
    RecordLock() = default;
    RecordLock(const RecordLock&) {}
    RecordLock& operator=(const RecordLock&) { return *this; }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    // A leaf: taken under net::g_csSwp and the file road's g_csReceivers, or
    // alone, only to copy or edit the router list.
    std::recursive_mutex m_mutex;
};

// What was typed in a one-to-one conversation set aside (its window closed
// into the merged one, or another conversation shown there), kept until it
// is shown again.
struct SavedChatState {
    std::string m_strSavedHtml;
    std::string m_strSavedImgs;
    int32_t m_nSavedCaretPos = 0;
};

struct ContactRecord {
    // Start values; m_n64LastChatTime is the time of construction and the
    // embedded message is a fresh record of type 0x7E.
    ContactRecord();

    int64_t m_n64ContactID = 0;
    int32_t m_bPortraitSetted = 0;
    std::string m_strPortraitFile;
    int64_t m_n64PortraitCRC = 0;
    std::string m_strStatusInfo;
    int32_t m_enumOnlineStatus = OFFLINE;
    int32_t m_nGroupID = kDefaultGroupID;
    int32_t m_bHideToPeer = 0;
    int32_t m_bShowToPeer = 0;
    int32_t m_bScreenToPeer = 0;
    int32_t m_bCareOnline = 0;
    int32_t m_bOnlineNotified = 0;
    int32_t m_bOnline = 0;
    std::string m_strFsDomain;
    int64_t m_n64LastChatTime = 0;
    std::vector<int64_t> m_vecPendingMsgIds;
    // Added this session: no message task until its first heartbeat or LAN hello.
    int32_t m_bAwaitingHeartbeat = 0;
    std::string m_strMemo;
    int64_t m_n64ProfileTime = 0;
    int32_t m_bProfileCached = 0;
    int32_t m_bMobEnabled = 0;
    int32_t m_bMsgPending = 1;
    int64_t m_n64LoginTime = 0;
    std::string m_strIP;
    std::string m_strLastIP;
    int32_t m_nPort = 0;
    int32_t m_nLastPort = 0;
    int32_t m_nLinkMode = 0;
    int32_t m_nLastLinkMode = 0;
    char m_szIP[16] {};
    std::string m_strPublicIP;
    char m_szPublicIP[16] {};
    int32_t m_nPublicPort = 0;
    std::string m_strIPHS;
    char m_szIPHS[16] {};
    int32_t m_nPortHS = 0;
    std::string m_strIPMS;
    char m_szIPMS[16] {};
    int32_t m_nPortMS = 0;
    std::string m_strIPRS;
    char m_szIPRS[16] {};
    int32_t m_nPortRS = 0;
    std::string m_strPSIP;
    char m_szPSIP[16] {};
    int32_t m_nPSPort = 0;
    std::string m_strHSIP;
    char m_szHSIP[16] {};
    int32_t m_nHSPort = 0;
    std::string m_strMSIP;
    char m_szMSIP[16] {};
    int32_t m_nMSPort = 0;
    std::string m_strRSIP;
    char m_szRSIP[16] {};
    int32_t m_nRSPort = 0;
    std::string m_strProfile;
    int32_t m_nOpenScope = 0;
    uint32_t m_anSessionKey[4] {};
    MessageRecord m_LastMessage;
    int64_t m_n64OnlineSeconds = 0;
    int32_t m_bPaidMember = 0;
    SavedChatState m_SavedChat;
    int32_t m_bLinked = 0;
    int32_t m_nLinkRound = 0;
    std::vector<ContactRouter> m_vecRouters;
    RecordLock m_csRouters;  // guards m_vecRouters on a transfer's receiver copies
    int64_t m_n64LastLiveTime = 0;
    int32_t m_bLan = 0;
    std::string m_strNickname;
    std::string m_strCrowdNickname;
    std::vector<std::string> m_vecChatLines;  // HTML, oldest first, at most 50
};

// Rewrites the nine 16-byte code page 936 copies of the address texts. An
// address text that does not fit (never a valid address) leaves its copy zero.
void SyncAddressTexts(ContactRecord& record);

// m_strIP := text; the caller runs SyncAddressTexts.
void SetContactIP(ContactRecord& record, const std::string& text);
void SetNickname(ContactRecord& record, const std::string& text);

// The nickname, else the id in decimal when it is > 0, else "".
std::string GetNicknameOrId(const ContactRecord& record);
// The in-crowd nickname, else the nickname, else the id in decimal (any id).
std::string GetDisplayName(const ContactRecord& record);

inline bool IsValidId(int64_t id) { return id > 0; }

// A LAN record needs only its direct pair; any other record needs all eight
// pairs (direct, HS-, MS-, RS-seen and the four servers). A pair counts when
// its text is not empty and its port is > 0.
bool HasCompleteAddresses(const ContactRecord& record);

// Never refreshed: stale. While the network is down the record is stamped
// now and counts as fresh. Otherwise stale when refreshed more than 180 s ago.
bool IsAddressStale(ContactRecord& record);

}  // namespace model
