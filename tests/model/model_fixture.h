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

inline void ClearModelState() {
    std::lock_guard<platform::RecursiveLock> lock(g_csGlobal);
    g_vecContacts.clear();
    g_vecLanUsers.clear();
    g_vecStrangersOut.clear();
    g_vecStrangersIn.clear();
    g_vecLinkDetectQueue.clear();
    g_vecDefaultGroupIds.clear();
    g_vecBlacklistIds.clear();
    g_vecContactGroups.clear();
    g_vecCreatedCrowds.clear();
    g_vecAttendedCrowds.clear();
    g_vecRecvMsgIds.clear();
    g_vecProfileCache.clear();
    g_vecPendingMsgs.clear();
    g_vecRecentContacts.clear();
    for (auto* list : {&g_vecPS, &g_vecHS, &g_vecMS, &g_vecRS})
        list->clear();
    g_strGifts.clear();
    g_nSeqCounter = 0;
    g_nSeqBase = 0;
    g_n64LocalLoginTime = 0;
    g_n64ServerLoginTime = 0;
    g_n64MenuContactID = 0;
    g_bNetworkAlive = 1;
}

inline ContactRecord MakeContact(int64_t id, const std::string& nickname = std::string()) {
    ContactRecord r;
    r.m_n64ContactID = id;
    r.m_strNickname = nickname;
    return r;
}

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
        ModelTest::SetUp();
        char tmpl[] = "/tmp/model_test_XXXXXX";
        m_dir = mkdtemp(tmpl);
        const char* old = std::getenv("XDG_DATA_HOME");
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
