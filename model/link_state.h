// Small changes to the peers in the global lists: link and address state, the
// last call or file request, the saved chat state and cached profiles.
// Each takes g_csGlobal for its whole run; nothing happens for an unknown id.
//
// "Every record of an id" is the contact with the id and the first member with
// the id in every created and then every attended crowd.
#pragma once

#include <cstdint>
#include <string>

#include "model/contact_record.h"

namespace model {

// ---- Link and address state (engine, link-detection and heartbeat threads) ----

// What a link routine did to the contact of the id (crowd members and
// strangers do not count): it was offline, or it was not linked, and is now.
struct ContactLinkChange {
    bool cameOnline = false;
    bool cameLinked = false;
    ContactLinkChange& operator|=(const ContactLinkChange& o) {
        cameOnline |= o.cameOnline;
        cameLinked |= o.cameLinked;
        return *this;
    }
};

// Every record of the id and its records in both stranger lists: new direct
// address, online, linked, address copies synced, live now.
ContactLinkChange UpdatePeerAddress(int64_t id, const std::string& ip, int32_t port);
// Kind 0 and 3: every contact; 1: the contact with the id; 2: every member of
// the first created and the first attended crowd with the id.
void SetLinkRound(int32_t kind, int64_t id, int32_t round);
// Every record of the id whose round matches (or any round when `all` is set)
// and the outgoing stranger of the id when its round matches: link mode,
// linked, online, live now.
ContactLinkChange MarkLinkAnswered(int32_t all, int32_t round, int64_t id, int32_t linkMode);
void TouchPeerLiveTime(int64_t id);
// The key a link-detection packet carried, once it passed the key check: set
// on the contact and the crowd members of the id, so that a message sent
// right after linking is not read with no key until the first heartbeat.
void SetPeerSessionKey(int64_t id, const uint32_t key[4]);
// The same for the addresses that packet carried (`from`: the HS-, MS- and
// RS-seen addresses and the four servers; through HS also the PS-seen one as
// the direct address, LAN records excepted): a contact linked by it is
// refused as a receiver until they are known, so a message sent between the
// link and the first heartbeat would take the offline road.
void SetPeerServerAddresses(int64_t id, const ContactRecord& from, bool throughHs);

// ---- The last call or file request of a contact ----

// Keeps a copy of a message of type 5, 12 or 35; other types are ignored.
void StoreContactLastMessage(const MessageRecord& message, int64_t contactId);
// Marks a kept request of type 5, 12 or 35 as none (type 0x7E).
void ResetContactLastMessage(int64_t contactId);

// ---- Saved chat state (contacts only): what was typed ----

// Copied into out and emptied. False, with out untouched, when the id is no contact.
bool TakeSavedDraft(int64_t contactId, SavedChatState& out);
// Replaces the state with `state` (a conversation leaving the merged
// window's screen); false when the id is no contact.
bool StoreSavedChatState(int64_t contactId, const SavedChatState& state);

// ---- Profile cache ----

// True when the profile must be fetched. A contact's profile is good for
// 3,600 s; another user's cache entry never expires, and asking for an
// unknown user adds an empty entry. The text goes to *text when it is served.
bool GetCachedProfile(int64_t userId, std::string* text = nullptr);
// A contact's profile is stamped now; another user's is stored only when an
// entry was made for it by GetCachedProfile.
void StoreCachedProfile(int64_t userId, const std::string& text);

}  // namespace model
