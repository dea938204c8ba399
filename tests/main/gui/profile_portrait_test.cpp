// The own portrait picked in the profile form goes up to the file service
// only when it differs from the one the service already has.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "main/core/session.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "ui/external_object.h"
#include "util/crc32.h"

namespace mainwnd {
namespace {

TEST(ProfilePortrait, AnUnchangedPortraitIsNotUploadedAgain) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("palvo_portrait_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string kept = (dir / "kept.png").string(), other = (dir / "other.png").string();
    std::ofstream(kept, std::ios::binary) << std::string(2000, 'k');
    std::ofstream(other, std::ios::binary) << std::string(2000, 'o');

    std::string nickname;
    {
        std::lock_guard lock(model::g_csGlobal);
        nickname = model::Session().g_strNickname;
        // What the login's reply said the service holds.
        model::Session().m_loginReply.g_n64PortraitCRC = static_cast<int64_t>(util::GetFileHeadCRC32(kept));
    }
    CPalvoDlg dlg;
    // The main window's object answers the page through the shared one.
    ui::CImpIDispatch shared;
    ui::SetSharedExternal(&shared);
    std::vector<std::string> uploads;
    const platform::HWND main = platform::RegisterWindow([&](platform::Message& m) {
        if (m.msg == platform::WM_UPLOADSELFPORTRAIT)
            if (auto p = m.Take<std::string>()) uploads.push_back(*p);
    });
    platform::Windows().g_hMainWnd = main;
    ui::CImpIDispatch* page = dlg.GetExternal();
    ASSERT_NE(page, nullptr);

    struct Pick {
        const std::string* path;
        std::vector<std::string> uploadsAfter;
    };
    const Pick picks[] = {
        {&kept, {}},                // the service's own portrait
        {&other, {other}},          // a new one
        {&other, {other}},          // the same new one once more
        {&kept, {other, kept}},     // back to the first
    };
    for (const Pick& p : picks) {
        SCOPED_TRACE(*p.path);
        page->InvokeJson("fnBaseInfoSetted", "[\"" + *p.path + "\",1,\"" + nickname + "\",0,0,0,0,0,0,0]");
        platform::RunPendingForTests();
        EXPECT_EQ(uploads, p.uploadsAfter);
    }
    platform::Windows().g_hMainWnd = platform::kNoWindow;
    platform::UnregisterWindow(main);
    ui::SetSharedExternal(nullptr);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mainwnd
