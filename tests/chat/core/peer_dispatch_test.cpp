/*
 * Feeds DecidePeerMessage with message types, senders and crowds, and checks the action it picks
 * and whose key should decipher the payload. The decision sees the world only through the
 * callbacks and flags of PeerDispatchEnv, so each test builds one with Env and replaces just the
 * parts it is about. Tables cover the sender rules and the crowd rules; further tests cover the
 * one-to-one link between some types and their actions, and the feature flags.
 */
#include "chat/core/peer_dispatch.h"

#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace chat {
namespace {

constexpr int64_t kMe = 1000;
// Five senders with one relation each to the user. kBlack and kScreened are contacts as well, so a
// message dropped from them is dropped by the blacklist or the screening and not because the
// sender is unknown.
constexpr int64_t kContact = 2001, kMember = 2002, kStranger = 2003, kBlack = 2004, kScreened = 2005;

// Gives the relations that the tests share. The crowd callbacks isMemberOfCrowd, hasCrowdWindow
// and awaitsCrowdData are not set here; the crowd text test adds its own.
PeerDispatchEnv Env(std::set<int64_t> windows = {}) {
    PeerDispatchEnv e;
    e.isBlacklisted = [](int64_t id) { return id == kBlack; };
    e.isContact = [](int64_t id) { return id == kContact || id == kBlack || id == kScreened; };
    e.isCrowdMember = [](int64_t id) { return id == kMember; };
    e.isScreened = [](int64_t id) { return id == kScreened; };
    // The set is captured by value because the callback is called after Env has returned and its
    // parameter is gone.
    e.hasChatWindow = [windows](int64_t id) { return windows.count(id) > 0; };
    return e;
}

// Covers the overload without a crowd id. Two groups of rows are easy to misread. A screened
// contact's text, cancel, hang-up and gifts are dropped, yet his conference types 37 to 41 pass,
// while a blacklisted contact's conference words do not. Types 13, 14, 33 and 34 expect
// KeyOf::None even where they are acted on, also when the sender is a contact whose key is known.
TEST(PeerDispatchTest, SendersAndTypes) {
    struct Case {
        const char* name;
        uint8_t type;
        int64_t sender;
        bool window;
        PeerAction action;
        // Whose key the decision must name. On a row that expects Drop, None here means that the
        // key is not checked.
        KeyOf key;
    } cases[] = {
        {"contact text, no window", 2, kContact, false, PeerAction::StoreAndNotify, KeyOf::Contact},
        {"contact text, window", 2, kContact, true, PeerAction::ShowInWindow, KeyOf::Contact},
        {"crowd member text uses the member's key", 2, kMember, false, PeerAction::StoreAndNotify, KeyOf::CrowdMember},
        {"stranger text", 2, kStranger, true, PeerAction::Drop, KeyOf::None},
        {"stranger typing", 29, kStranger, true, PeerAction::Drop, KeyOf::None},
        {"blacklisted contact", 2, kBlack, true, PeerAction::Drop, KeyOf::None},
        {"screened contact", 2, kScreened, true, PeerAction::Drop, KeyOf::None},
        {"typing with a window", 29, kContact, true, PeerAction::ShowTyping, KeyOf::Contact},
        {"typing without a window", 29, kContact, false, PeerAction::Drop, KeyOf::Contact},
        {"mobile text", 47, kContact, false, PeerAction::StoreAndNotify, KeyOf::Contact},
        {"my own id", 2, kMe, true, PeerAction::Drop, KeyOf::None},
        {"sender id 0", 2, 0, true, PeerAction::Drop, KeyOf::None},
        {"file offer, window", 5, kContact, true, PeerAction::FileOffer, KeyOf::Contact},
        {"file offer, no window", 5, kContact, false, PeerAction::FileOffer, KeyOf::Contact},
        {"offer accepted", 6, kContact, true, PeerAction::FileAccepted, KeyOf::Contact},
        {"transfer cancelled by a crowd member", 7, kMember, true, PeerAction::TransferCancelled, KeyOf::CrowdMember},
        {"request refused", 8, kContact, false, PeerAction::RequestRefused, KeyOf::Contact},
        {"file offer from a stranger", 5, kStranger, true, PeerAction::Drop, KeyOf::None},
        {"cancel from a screened contact", 7, kScreened, true, PeerAction::Drop, KeyOf::None},
        {"audio call request", 35, kContact, true, PeerAction::AudioCallRequest, KeyOf::Contact},
        {"video call request, no window", 12, kContact, false, PeerAction::VideoCallRequest, KeyOf::Contact},
        {"call accepted", 20, kContact, true, PeerAction::CallAccepted, KeyOf::Contact},
        {"hang-up", 25, kContact, true, PeerAction::CallHungUp, KeyOf::Contact},
        {"call request from a stranger", 35, kStranger, true, PeerAction::Drop, KeyOf::None},
        {"hang-up from a screened contact", 25, kScreened, true, PeerAction::Drop, KeyOf::None},
        {"audio conference invitation", 37, kContact, false, PeerAction::AudioConferenceInvitation, KeyOf::Contact},
        {"video conference invitation", 38, kContact, true, PeerAction::VideoConferenceInvitation, KeyOf::Contact},
        {"conference presence", 39, kContact, false, PeerAction::ConferencePresence, KeyOf::Contact},
        {"conference change", 40, kContact, false, PeerAction::ConferenceChange, KeyOf::Contact},
        {"conference words", 41, kContact, false, PeerAction::ConferenceWords, KeyOf::Contact},
        {"conference invitation from a screened contact", 37, kScreened, false, PeerAction::AudioConferenceInvitation,
         KeyOf::Contact},
        {"video conference invitation from a screened contact", 38, kScreened, true,
         PeerAction::VideoConferenceInvitation, KeyOf::Contact},
        {"conference presence from a screened contact", 39, kScreened, false, PeerAction::ConferencePresence,
         KeyOf::Contact},
        {"conference change from a screened contact", 40, kScreened, false, PeerAction::ConferenceChange,
         KeyOf::Contact},
        {"conference words from a screened contact", 41, kScreened, false, PeerAction::ConferenceWords, KeyOf::Contact},
        {"conference words from a blacklisted contact", 41, kBlack, false, PeerAction::Drop, KeyOf::None},
        {"conference change from a crowd member", 40, kMember, false, PeerAction::Drop, KeyOf::None},
        {"conference presence from a stranger", 39, kStranger, false, PeerAction::Drop, KeyOf::None},
        {"crowd text that names no crowd", 15, kMember, true, PeerAction::Drop, KeyOf::None},
        {"added me, from a stranger", 14, kStranger, false, PeerAction::ContactAdded, KeyOf::None},
        {"added me, from a contact", 14, kContact, false, PeerAction::Drop, KeyOf::None},
        {"added me, from a blacklisted user", 14, kBlack, false, PeerAction::Drop, KeyOf::None},
        {"application from a stranger", 13, kStranger, false, PeerAction::NotifyOnly, KeyOf::None},
        {"application from a crowd member", 13, kMember, false, PeerAction::ReAddApplicant, KeyOf::None},
        {"application from a contact", 13, kContact, false, PeerAction::ReAddApplicant, KeyOf::None},
        {"unknown type", 99, kContact, true, PeerAction::Drop, KeyOf::None},
        {"crowd application from a stranger", 33, kStranger, false, PeerAction::CrowdApplication, KeyOf::None},
        {"crowd application from a contact", 33, kContact, true, PeerAction::CrowdApplication, KeyOf::None},
        {"crowd application from a blacklisted user", 33, kBlack, false, PeerAction::Drop, KeyOf::None},
        {"crowd acceptance from a stranger", 34, kStranger, false, PeerAction::CrowdAccepted, KeyOf::None},
        {"crowd acceptance claiming my own id", 34, kMe, false, PeerAction::Drop, KeyOf::None},
        {"gifts from a contact", 36, kContact, true, PeerAction::GiftsNotice, KeyOf::Contact},
        {"gifts from a crowd member use the member's key", 36, kMember, false, PeerAction::GiftsNotice,
         KeyOf::CrowdMember},
        {"gifts from a stranger come plain", 36, kStranger, false, PeerAction::GiftsNoticeFromStranger, KeyOf::None},
        {"gifts from a screened contact", 36, kScreened, false, PeerAction::Drop, KeyOf::None},
        {"gifts from a blacklisted user", 36, kBlack, false, PeerAction::Drop, KeyOf::None},
        {"gifts claiming my own id", 36, kMe, false, PeerAction::Drop, KeyOf::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window set holds the sender himself or nobody, so a row's window flag is about a
        // window with this sender and never about another one.
        const PeerDecision d = DecidePeerMessage(c.type, c.sender, kMe, Env(c.window ? std::set<int64_t>{c.sender} : std::set<int64_t>{}));
        EXPECT_EQ(d.action, c.action);
        // Skips the key only if the message is dropped and the row names none. "typing without a
        // window" expects Drop together with KeyOf::Contact, so its key is still compared: the
        // sender was accepted and only the missing window stopped the message.
        if (d.action != PeerAction::Drop || c.key != KeyOf::None) { EXPECT_EQ(d.key, c.key); }
    }
}

// The file, call and conference types each have an action of their own: a
// row bound for one of them never runs for another type's message.
TEST(PeerDispatchTest, FileCallAndConferenceTypesEachHaveTheirOwnAction) {
    const PeerDispatchEnv e = Env({kContact});
    // Turns the decision round: for each action, the list of types that lead to it with the same
    // sender and the same open window.
    std::map<PeerAction, std::vector<int>> typesOf;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int t = 0; t < 256; ++t) typesOf[DecidePeerMessage(static_cast<uint8_t>(t), kContact, kMe, e).action].push_back(t);
    for (int t : {5, 6, 7, 8, 35, 12, 20, 25, 37, 38, 39, 40, 41}) {
        const PeerAction a = DecidePeerMessage(static_cast<uint8_t>(t), kContact, kMe, e).action;
        EXPECT_NE(a, PeerAction::Drop) << "type " << t;
        // Type 5 gives FileOffer, so the list under FileOffer must be exactly {5}. If type 6 gave
        // FileOffer too, the list would be {5, 6} and both types would fail here.
        EXPECT_EQ(typesOf[a], std::vector<int>{t}) << "type " << t;
    }
}

// Uses the overload that takes the crowd id after the sender. Being a member of some crowd is not
// enough: kMember passes isCrowdMember in Env, but his text for kOtherCrowd is still dropped.
TEST(PeerDispatchTest, CrowdTextCountsOnlyFromAMemberOfTheCrowdItNames) {
    constexpr int64_t kCrowd = 500, kOtherCrowd = 501, kLeftCrowd = 502, kUnfetchedCrowd = 503;
    // kMember is in kCrowd only; kContact is in both of my crowds; kLeftCrowd is one I left;
    // kUnfetchedCrowd's member list has not come yet (kContact is known in it already).
    auto env = [&](bool window) {
        PeerDispatchEnv e = Env();
        e.isMemberOfCrowd = [](int64_t crowd, int64_t id) {
            // kBlack is a listed member here, so his row can only be dropped by the blacklist. In
            // kUnfetchedCrowd he is not listed and is dropped as well, which shows that the
            // blacklist also comes before holding a text.
            if (crowd == kCrowd) return id == kMember || id == kContact || id == kBlack;
            if (crowd == kOtherCrowd || crowd == kUnfetchedCrowd) return id == kContact;
            return false;
        };
        // Only kCrowd can have an open window, and the flag is copied because the parameter ends
        // when env returns.
        e.hasCrowdWindow = [window](int64_t crowd) { return window && crowd == kCrowd; };
        // Decides between Drop and HoldCrowdText for a sender who is not listed. In kOtherCrowd
        // the list is complete and kMember is refused; in kUnfetchedCrowd the same sender, or even
        // a stranger, may still turn out to be a member, so the text is held.
        e.awaitsCrowdData = [](int64_t crowd) { return crowd == kUnfetchedCrowd; };
        return e;
    };
    struct Case {
        const char* name;
        int64_t sender;
        int64_t crowd;
        bool window;
        PeerAction action;
    } cases[] = {
        {"member, window open", kMember, kCrowd, true, PeerAction::ShowInCrowdWindow},
        {"member, window closed", kMember, kCrowd, false, PeerAction::StoreCrowdText},
        {"contact who is a member", kContact, kOtherCrowd, false, PeerAction::StoreCrowdText},
        {"member of another crowd only", kMember, kOtherCrowd, true, PeerAction::Drop},
        {"crowd I left", kMember, kLeftCrowd, true, PeerAction::Drop},
        {"stranger", kStranger, kCrowd, true, PeerAction::Drop},
        {"blacklisted member", kBlack, kCrowd, true, PeerAction::Drop},
        {"my own id", kMe, kCrowd, true, PeerAction::Drop},
        {"no crowd id", kMember, 0, true, PeerAction::Drop},
        {"not listed while the list is on its way", kMember, kUnfetchedCrowd, false, PeerAction::HoldCrowdText},
        {"stranger while the list is on its way", kStranger, kUnfetchedCrowd, false, PeerAction::HoldCrowdText},
        {"listed already while the list is on its way", kContact, kUnfetchedCrowd, false, PeerAction::StoreCrowdText},
        {"blacklisted while the list is on its way", kBlack, kUnfetchedCrowd, false, PeerAction::Drop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerDecision d = DecidePeerMessage(15, c.sender, c.crowd, kMe, env(c.window));
        EXPECT_EQ(d.action, c.action);
        // A held text stays as it came: the key is known only with the list.
        if (d.action != PeerAction::Drop) {
            EXPECT_EQ(d.key, d.action == PeerAction::HoldCrowdText ? KeyOf::None : KeyOf::CrowdMember);
        }
    }
    // Same member, crowd and open window as the first row, which gives ShowInCrowdWindow, so the
    // drop comes from the flag alone.
    PeerDispatchEnv off = env(true);
    off.enableCrowd = false;
    EXPECT_EQ(DecidePeerMessage(15, kMember, kCrowd, kMe, off).action, PeerAction::Drop);
}

// With the default Env the table above expects the contact's key for type 47. Switching enableMob
// on changes that to no key, and type 2 from the same sender must keep its key.
TEST(PeerDispatchTest, MobileTextIsPlainWhileTheServiceEnablesIt) {
    PeerDispatchEnv e = Env();
    e.enableMob = true;
    EXPECT_EQ(DecidePeerMessage(47, kContact, kMe, e).key, KeyOf::None);
    EXPECT_EQ(DecidePeerMessage(2, kContact, kMe, e).key, KeyOf::Contact);
}

TEST(PeerDispatchTest, DisabledFeaturesDropBeforeTheSenderTest) {
    PeerDispatchEnv e = Env();
    int senderTests = 0;
    // Answers yes to everyone and counts the calls, so the drops below can't be blamed on an
    // unknown sender. Only isContact is counted; calls to the other callbacks would go unnoticed.
    e.isContact = [&](int64_t) { ++senderTests; return true; };
    e.enableCrowd = false;
    e.enableConf = false;
    // Both flags are off together, so this loop shows that these types are dropped but not which
    // flag stops which type.
    for (uint8_t t : {15, 16, 17, 18, 19, 46, 37, 38, 39, 40, 41}) EXPECT_EQ(DecidePeerMessage(t, kContact, kMe, e).action, PeerAction::Drop);
    EXPECT_EQ(senderTests, 0);
}

}  // namespace
}  // namespace chat
