// Joining a crowd on the program side without a display: an own picture that
// the crowd search left in the temporary folder moves into the portraits
// folder (so it outlives the session's temporary files); a built-in icon or
// a picture already in place moves nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "platform/message_queue.h"
#include "util/session_globals.h"

namespace mainwnd {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(CrowdAttended, SearchedPortraitMovesIntoThePortraitsFolder) {
    const std::string user = util::Process().g_strUserID;
    util::Process().g_strUserID = "123456";
    CPalvoDlg dlg;
    const auto* row = dlg.Maps().FindMessage(platform::WM_CROWDATTENDED);
    ASSERT_NE(row, nullptr);
    const struct {
        int64_t crowd;
        const char* portrait;
        const char* inPlace;  // the portraits folder's file before, "" for none
        const char* after;    // the portraits folder's file after
        bool tempLeft;
    } cases[] = {
        {900771, "900771.png", "", "searched", false},
        {900772, "900772.png", "kept", "kept", true},
        {900773, "7", "", "", true},  // a built-in icon
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crowd);
        const std::string path = model::GetContactPortraitPath(c.crowd), temp = model::GetTempPortraitPath(c.crowd);
        ASSERT_FALSE(path.empty());
        ASSERT_FALSE(temp.empty());
        fs::remove(path);
        if (*c.inPlace) Write(path, c.inPlace);
        Write(temp, "searched");
        platform::Message m;
        m.msg = platform::WM_CROWDATTENDED;
        m.payload = platform::MakePayload<std::string>(
            R"({"user_id": "8888888", "crowd_id": ")" + std::to_string(c.crowd) + R"(", "name": "远方", "portrait_file": ")" +
            c.portrait + R"("})");
        (*row)(m);
        EXPECT_EQ(fs::exists(path) ? Read(path) : std::string(), c.after);
        EXPECT_EQ(fs::exists(temp), c.tempLeft);
        fs::remove(path);
        fs::remove(temp);
    }
    {
        std::lock_guard lock(model::g_csGlobal);
        auto& v = model::Lists().g_vecAttendedCrowds;
        const size_t was = v.size();
        std::erase_if(v, [](const model::CrowdRecord& r) { return r.m_n64CrowdID >= 900771 && r.m_n64CrowdID <= 900773; });
        EXPECT_EQ(was - v.size(), 3u);  // each joined
    }
    util::Process().g_strUserID = user;
}

}  // namespace
}  // namespace mainwnd
