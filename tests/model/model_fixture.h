// Shared fixture of the data-model tests: every list empty, the clock pinned.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "model/globals.h"
#include "util/json.h"

namespace model::testing {

inline constexpr int64_t kNow = 1'700'000'000;

// Holds the global lock for the whole reset, so another thread that takes it sees the state before
// or after, never half cleared. A list or counter added to the model has to be reset here too, or
// its content leaks into the next test.
inline void ClearModelState() {
    std::lock_guard<platform::RecursiveLock> lock(g_csGlobal);
    Lists().g_vecContacts.clear();
    Lists().g_vecLanUsers.clear();
    Lists().g_vecStrangersOut.clear();
    Lists().g_vecStrangersIn.clear();
    Lists().g_vecLinkDetectQueue.clear();
    Lists().g_vecDefaultGroupIds.clear();
    Lists().g_vecBlacklistIds.clear();
    Lists().g_vecContactGroups.clear();
    Lists().g_vecCreatedCrowds.clear();
    Lists().g_vecAttendedCrowds.clear();
    Lists().g_vecRecvMsgIds.clear();
    Lists().g_vecProfileCache.clear();
    Lists().g_vecPendingMsgs.clear();
    Session().g_vecRecentContacts.clear();
    // Goes through pointers so that the real lists are cleared and not copies of them.
    for (auto* list : {&AddressesUnderLock().g_vecPS, &AddressesUnderLock().g_vecHS, &AddressesUnderLock().g_vecMS, &AddressesUnderLock().g_vecRS})
        list->clear();
    Session().g_strGifts.clear();
    Lists().g_nSeqCounter = 0;
    Session().g_nSeqBase = 0;
    Session().g_n64LocalLoginTime = 0;
    Session().g_n64ServerLoginTime = 0;
    Session().g_n64MenuContactID = 0;
    // The one value not reset to empty or zero: tests start with the network up.
    Session().g_bNetworkAlive = 1;
}

// Everything else keeps its default, and tests count on that, for example on port and link round
// being 0.
inline ContactRecord MakeContact(int64_t id, const std::string& nickname = std::string()) {
    ContactRecord r;
    r.m_n64ContactID = id;
    r.m_strNickname = nickname;
    return r;
}

// Bad JSON fails the test but does not stop it; the caller goes on with whatever value was left.
inline Json::Value Parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(util::ParseJson(text, v)) << text;
    return v;
}

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearModelState();
        SetNowForTesting(kNow);
    }
    void TearDown() override {
        SetNowForTesting(0);
        ClearModelState();
    }
};

// The data folder moved into a fresh temporary folder for the test.
class ModelFilesTest : public ModelTest {
protected:
    void SetUp() override {
        // Derived fixtures call this first, because it clears what they are about to fill in.
        ModelTest::SetUp();
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/model_test_XXXXXX";
        m_dir = mkdtemp(tmpl);
        const char* old = std::getenv("XDG_DATA_HOME");
        // Kept apart from the value, since a variable set to the empty string must be restored and
        // not removed. The value itself is copied, as the pointer may not outlive the setenv
        // below.
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
    }
    void TearDown() override {
        if (m_hadOld)
            setenv("XDG_DATA_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(m_dir);
        ModelTest::TearDown();
    }
    std::string m_dir;
    std::string m_old;
    bool m_hadOld = false;
};

}  // namespace model::testing
