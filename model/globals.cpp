/*
 * Hands out the data model's shared state by reference, by copy or through a callback. Lists() and
 * AddressesUnderLock() need the caller to hold g_csGlobal already, while the calls that copy or
 * update addresses, online status or user id take it themselves. Session() takes no lock.
 */
#include "model/globals.h"

#include <cassert>
#include <ctime>

#include "platform/clock.h"

namespace model {

namespace {

// Built once and never destroyed: see the lifetime note in the header.
template <class T>
T& Forever() {
    return *new T();
}

std::atomic<int64_t> s_n64FixedNow {0};

}  // namespace

UserOptions InitUserOptions() { return UserOptions(); }

ReleaseInfo InitReleaseInfo() { return ReleaseInfo(); }

void ResetSearchConditions() { Session().g_SearchConditions = SearchConditions(); }

// Recursive, so a thread working on Lists() under the lock can still call Addresses() or
// SetOnlineStatus() without blocking itself.
platform::RecursiveLock& g_csGlobal = Forever<platform::RecursiveLock>();

SessionLists& Lists() {
    static SessionLists& lists = Forever<SessionLists>();
    assert(g_csGlobal.HeldByCurrentThread());
    return lists;
}

namespace {

EngineAddresses& AddressStore() {
    static EngineAddresses& addresses = Forever<EngineAddresses>();
    return addresses;
}

int32_t s_nOnlineStatus = 0;  // under g_csGlobal

}  // namespace

EngineAddresses Addresses() {
    std::lock_guard lock(g_csGlobal);
    // The copy is complete before the guard releases the lock.
    return AddressStore();
}

void UpdateAddresses(const std::function<void(EngineAddresses&)>& fn) {
    std::lock_guard lock(g_csGlobal);
    // fn must not keep the reference, as the lock ends with this call.
    fn(AddressStore());
}

EngineAddresses& AddressesUnderLock() {
    assert(g_csGlobal.HeldByCurrentThread());
    return AddressStore();
}

int32_t OnlineStatus() {
    std::lock_guard lock(g_csGlobal);
    return s_nOnlineStatus;
}

void SetOnlineStatus(int32_t status) {
    std::lock_guard lock(g_csGlobal);
    s_nOnlineStatus = status;
}

SessionState& Session() {
    static SessionState& session = Forever<SessionState>();
    return session;
}

void SetUserId(const std::string& text, int64_t id) {
    std::lock_guard lock(g_csGlobal);
    util::Process().g_strUserID = text;
    Session().g_n64UserID = id;
}

std::string UserIdText() {
    std::lock_guard lock(g_csGlobal);
    return util::Process().g_strUserID;
}

int64_t Now() {
    // Loaded once, so a concurrent SetNowForTesting(0) cannot make the test pass and the return
    // yield 0.
    const int64_t fixed = s_n64FixedNow.load();
    return fixed != 0 ? fixed : platform::GetClock().WallSeconds();
}

void SetNowForTesting(int64_t fixed) { s_n64FixedNow.store(fixed); }

}  // namespace model
