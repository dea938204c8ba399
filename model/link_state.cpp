/*
 * Applies small, lock-guarded updates to contacts, crowd members and strangers held in the global
 * lists. Link routines snapshot the contact, update the matching records, then compare the contact
 * with the snapshot to report what changed. SetLinkRound stores the round that MarkLinkAnswered
 * later compares, so an answer can be tied to its round. The remaining functions keep one call or
 * file request, a saved chat state and a profile text per contact, with a separate cache for the
 * profiles of users who are not contacts.
 */
#include "model/link_state.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "model/record_lists.h"

namespace model {

using Guard = std::lock_guard<platform::RecursiveLock>;

namespace {

// Gates both storing and resetting. The unset type is not among these values, so resetting an
// already reset message changes nothing.
bool IsKeptRequest(uint8_t type) { return type == 5 || type == 12 || type == 35; }

}  // namespace

namespace {

// The contact's state before a change; Of() tells what the change did.
struct ContactBefore {
    // Points at the live record, or is null for an unknown id. The caller must hold g_csGlobal
    // from construction until Of(), because the record is read again there.
    const ContactRecord* contact;
    bool online, linked;
    explicit ContactBefore(int64_t id)
        : contact(FindContact(id)), online(contact && contact->m_bOnline), linked(contact && contact->m_bLinked) {}
    // Reports only false-to-true changes. A contact that was offline but linked, and is now both,
    // gives {true, false}.
    ContactLinkChange Of() const {
        if (!contact) return {};
        return {!online && contact->m_bOnline, !linked && contact->m_bLinked};
    }
};

ContactLinkChange SetPeerAddress(int64_t id, const std::string& ip, int32_t port) {
    Guard lock(g_csGlobal);
    const int64_t now = Now();
    // Must be built before any record is updated, or the old flags would already be overwritten.
    const ContactBefore before(id);
    auto update = [&](ContactRecord& r) {
        r.m_strIP = ip;
        r.m_bOnline = 1;
        r.m_bLinked = 1;
        r.m_nPort = port;
        // Runs after the new address and port are set, so that the synced copies reflect them.
        SyncAddressTexts(r);
        r.m_n64LastLiveTime = now;
    };
    ForEachRecordOfId(id, update);
    // The walk above covers only contacts and crowd members, so the stranger lists are searched
    // separately.
    if (ContactRecord* r = FindRecord(Lists().g_vecStrangersOut, id))
        update(*r);
    if (ContactRecord* r = FindRecord(Lists().g_vecStrangersIn, id))
        update(*r);
    return before.Of();
}

}  // namespace

ContactLinkChange UpdatePeerAddress(int64_t id, const std::string& ip, int32_t port) {
    return SetPeerAddress(id, ip, port);
}

void SetLinkRound(int32_t kind, int64_t id, int32_t round) {
    Guard lock(g_csGlobal);
    switch (kind) {
    case 0:
    case 3:
        for (ContactRecord& c : Lists().g_vecContacts)
            c.m_nLinkRound = round;
        break;
    case 1:
        if (ContactRecord* c = FindContact(id))
            c->m_nLinkRound = round;
        break;
    case 2:
        // Each of the three lists is searched on its own, the leaving crowds included.
        for (auto* crowds : {&Lists().g_vecCreatedCrowds, &Lists().g_vecAttendedCrowds, &Lists().g_vecLeavingCrowds})
            for (CrowdRecord& crowd : *crowds)
                if (crowd.m_n64CrowdID == id) {
                    for (ContactRecord& m : crowd.m_vecMembers)
                        m.m_nLinkRound = round;
                    // Leaves only the loop over the current list; the next list is still searched.
                    break;
                }
        break;
    default:
        break;
    }
}

ContactLinkChange MarkLinkAnswered(int32_t all, int32_t round, int64_t id, int32_t linkMode) {
    Guard lock(g_csGlobal);
    const int64_t now = Now();
    const ContactBefore before(id);
    auto mark = [&](ContactRecord& r) {
        r.m_nLinkMode = linkMode;
        r.m_bLinked = 1;
        r.m_n64LastLiveTime = now;
        r.m_bOnline = 1;
    };
    // With `all` set, a contact in round 6 is marked by an answer for round 7. The stranger check
    // below ignores `all`, so a stranger in round 6 stays as it is.
    ForEachRecordOfId(id, [&](ContactRecord& r) {
        if (all || r.m_nLinkRound == round)
            mark(r);
    });
    if (ContactRecord* r = FindRecord(Lists().g_vecStrangersOut, id))
        if (r->m_nLinkRound == round)
            mark(*r);
    return before.Of();
}

void SetPeerSessionKey(int64_t id, const uint32_t key[4]) {
    Guard lock(g_csGlobal);
    // The key must point at four readable words, and each record gets its own copy.
    ForEachRecordOfId(id, [&](ContactRecord& r) { std::copy(key, key + 4, r.m_anSessionKey); });
}

void SetPeerServerAddresses(int64_t id, const ContactRecord& from, bool throughHs) {
    Guard lock(g_csGlobal);
    ForEachRecordOfId(id, [&](ContactRecord& r) {
        // Only the direct address is conditional. The addresses below are overwritten in every
        // case, even by empty values from `from`.
        if (throughHs && !r.m_bLan) {
            r.m_strIP = from.m_strIP;
            r.m_nPort = from.m_nPort;
        }
        r.m_strIPHS = from.m_strIPHS;
        r.m_nPortHS = from.m_nPortHS;
        r.m_strIPMS = from.m_strIPMS;
        r.m_nPortMS = from.m_nPortMS;
        r.m_strIPRS = from.m_strIPRS;
        r.m_nPortRS = from.m_nPortRS;
        r.m_strPSIP = from.m_strPSIP;
        r.m_nPSPort = from.m_nPSPort;
        r.m_strHSIP = from.m_strHSIP;
        r.m_nHSPort = from.m_nHSPort;
        r.m_strMSIP = from.m_strMSIP;
        r.m_nMSPort = from.m_nMSPort;
        r.m_strRSIP = from.m_strRSIP;
        r.m_nRSPort = from.m_nRSPort;
        SyncAddressTexts(r);
    });
}

void TouchPeerLiveTime(int64_t id) {
    Guard lock(g_csGlobal);
    const int64_t now = Now();
    ForEachRecordOfId(id, [&](ContactRecord& r) { r.m_n64LastLiveTime = now; });
}

void StoreContactLastMessage(const MessageRecord& message, int64_t contactId) {
    // Tests the caller's own message, so an ignored type returns without taking the lock.
    if (!IsKeptRequest(message.m_byType))
        return;
    Guard lock(g_csGlobal);
    if (ContactRecord* c = FindContact(contactId))
        c->m_LastMessage = message;
}

void ResetContactLastMessage(int64_t contactId) {
    Guard lock(g_csGlobal);
    ContactRecord* c = FindContact(contactId);
    // Only the type is changed; the payload and the other fields stay in the record.
    if (c && IsKeptRequest(c->m_LastMessage.m_byType))
        c->m_LastMessage.m_byType = MessageRecord::kTypeUnset;
}

bool TakeSavedDraft(int64_t contactId, SavedChatState& out) {
    Guard lock(g_csGlobal);
    ContactRecord* c = FindContact(contactId);
    if (!c)
        return false;
    // Handing out and emptying happen under one lock, so a draft is taken once. A second call
    // still returns true, but with a default state.
    out = std::exchange(c->m_SavedChat, SavedChatState());
    return true;
}

bool StoreSavedChatState(int64_t contactId, const SavedChatState& state) {
    Guard lock(g_csGlobal);
    ContactRecord* c = FindContact(contactId);
    if (!c)
        return false;
    c->m_SavedChat = state;
    return true;
}

bool GetCachedProfile(int64_t userId, std::string* text) {
    Guard lock(g_csGlobal);
    if (ContactRecord* c = FindContact(userId)) {
        // Age 3600 is still served; at 3601 the flag is cleared and stays so until
        // StoreCachedProfile sets it again.
        if (c->m_bProfileCached && Now() - c->m_n64ProfileTime > 3600)
            c->m_bProfileCached = 0;
        if (c->m_bProfileCached && text)
            *text = c->m_strProfile;
        return !c->m_bProfileCached;
    }
    for (const ProfileCacheEntry& e : Lists().g_vecProfileCache) {
        if (e.m_n64UserID != userId)
            continue;
        if (e.m_bCached && text)
            *text = e.m_strProfile;
        return !e.m_bCached;
    }
    // The empty entry gives StoreCachedProfile a place to put the text. Until then further calls
    // also return true, without adding a second entry.
    Lists().g_vecProfileCache.push_back(ProfileCacheEntry{userId, std::string(), 0});
    return true;
}

void StoreCachedProfile(int64_t userId, const std::string& text) {
    Guard lock(g_csGlobal);
    // A contact's text goes into its record alone; an entry for the same user in the profile cache
    // is left as it was.
    if (ContactRecord* c = FindContact(userId)) {
        c->m_strProfile = text;
        c->m_n64ProfileTime = Now();
        c->m_bProfileCached = 1;
        return;
    }
    for (ProfileCacheEntry& e : Lists().g_vecProfileCache)
        if (e.m_n64UserID == userId) {
            e.m_strProfile = text;
            e.m_bCached = 1;
            return;
        }
}

}  // namespace model
