// A conversation picture going up to the album of the real file service: the
// copy that arrives is scaled, the item is greyed while the upload runs, and
// the album-full refusal, a broken connection and a too small picture each
// give their line. A picture of the window is kept in tests/artifacts.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <json/json.h>

#include "chat/core/chat_menus.h"
#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/open_chat.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/window_handles.h"
#include "tests/support/http_service.h"
#include "tests/support/main_loop.h"
#include "tests/support/main_stand_in.h"
#include "tests/support/popup_menu_wait.h"
#include "platform/gtk/window_shot.h"
#include "ui/external_object.h"
#include "ui/popup_menu.h"
#include "util/session_globals.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMe = 123456;
constexpr int64_t kPeer = 8888890;

using testloop::RunUntil;

void RunFor(int ms) { RunUntil([] { return false; }, ms); }

std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js) { return w->CallScriptFunction("eval", {js}).AsText(); }

std::string MakePicture(const fs::path& dir, const std::string& name, int w, int h) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pb, 0x2a7ab8ff);
    const std::string path = (dir / name).string();
    EXPECT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pb);
    return path;
}

std::vector<std::string> AlbumFiles(const std::string& root) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(root + "/album")) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The main window's stand-in: refreshes the web-service key with a fresh
// one of the service, as the main page would.
struct MainStandIn : testwin::MainWindowStandIn {
    palvo_test::HttpService& svc;
    int keyAsks = 0;

    explicit MainStandIn(palvo_test::HttpService& s)
        : MainWindowStandIn([this](platform::Message& m) -> int64_t {
            if (m.msg == platform::WM_GETSESSIONKEY) {
                ++keyAsks;
                std::lock_guard lock(model::g_csGlobal);
                model::Session().g_strWebSessionKey = svc.NextKey();
            }
            return 0;
        }), svc(s) {}
};

TEST(AlbumUploadWindow, PictureGoesUpScaledAndEachEndHasItsLine) {
    palvo_test::HttpService svc;
    ASSERT_TRUE(svc.ready());
    model::Session().g_n64UserID = kMe;
    util::Process().g_strUserID = std::to_string(kMe);
    model::Session().g_strHistoryKey = "[11,22,33,44]";
    model::Session().g_Options.palvo_opt_classic_chat_ui = 1;
    model::Session().g_strFsDomain = svc.filesHost();
    model::RemoveContact(kPeer);
    model::ContactRecord c;
    c.m_n64ContactID = kPeer;
    c.m_strNickname = "相册";
    c.m_bOnline = 1;
    model::ContactVectorPushBack(model::Lists().g_vecContacts, c);
    mainwnd::RegisterChatMethods();
    static ui::CImpIDispatch external;
    if (!ui::SharedExternal()) ui::SetSharedExternal(&external);
    const fs::path dir = fs::path(testing::TempDir()) / "album_pics";
    fs::remove_all(dir);
    fs::create_directories(dir);

    MainStandIn main(svc);
    mainwnd::OpenContactChatWindow(kPeer, {});
    chat::CPalvoChat* w = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        w = mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE);
        return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
    }));
    auto lines = [&] { return Eval(w, "$('.sys_msg_text').map(function(){return $(this).text();}).get().join('|')"); };
    auto pointAt = [&](const std::string& path) {
        Eval(w, "$('body').attr('cur_inline_img_src', fnLocalFileUrl(" + Json::valueToQuotedString(path.c_str()) +
                    ")); 1");
    };
    auto upload = [&] {
        Eval(w, "$('.sys_msg').remove(); 1");
        platform::PostMessage(w->GetSafeHwnd(), platform::WM_COMMAND, nullptr, chat::ID_IMG_UPLOAD);
    };

    // Accepted: a wide picture arrives 800 wide; while it runs the item is
    // greyed and the page shows the note.
    const std::string wide = MakePicture(dir, "wide #1.png", 1600, 600);
    pointAt(wide);
    upload();
    ASSERT_TRUE(RunUntil([&] { return w->Conversation().m_bAlbumUploadIdle == 0; }));
    // The picture menu shown now has the item greyed (the menu is closed again once up).
    testsupport::CloseNextMenu();
    w->Edit().ShowInlineImgMenu();
    ASSERT_FALSE(w->Edit().LastMenu().empty());
    EXPECT_EQ(w->Edit().LastMenu().back().id, chat::ID_IMG_UPLOAD);
    EXPECT_FALSE(w->Edit().LastMenu().back().enabled);
    ASSERT_TRUE(RunUntil([&] { return lines() == "图片已上传至相册"; })) << lines();
    ASSERT_TRUE(RunUntil([&] { return w->Conversation().m_bAlbumUploadIdle == 1; }));
    EXPECT_EQ(Eval(w, "$('#inline_img_uploading').length"), "0");
    EXPECT_EQ(main.keyAsks, 1);
    std::vector<std::string> got = AlbumFiles(svc.root());
    ASSERT_EQ(got.size(), 1u);
    int aw = 0, ah = 0;
    ASSERT_NE(gdk_pixbuf_get_file_info(got[0].c_str(), &aw, &ah), nullptr);
    EXPECT_EQ(aw, 800);
    EXPECT_EQ(ah, 300);
    EXPECT_TRUE(fs::exists(wide)) << "the picture itself stays";

    // A portrait picture goes to 520 high.
    const std::string tall = MakePicture(dir, "tall.png", 400, 1040);
    pointAt(tall);
    upload();
    ASSERT_TRUE(RunUntil([&] { return lines() == "图片已上传至相册"; })) << lines();
    got = AlbumFiles(svc.root());
    ASSERT_EQ(got.size(), 2u);
    int n520 = 0;
    for (const std::string& f : got)
        if (gdk_pixbuf_get_file_info(f.c_str(), &aw, &ah) && aw == 200 && ah == 520) ++n520;
    EXPECT_EQ(n520, 1);

    // The album is full: the service answers "X".
    ASSERT_TRUE(svc.Command("album_limit 2"));
    upload();
    ASSERT_TRUE(RunUntil([&] { return lines() == "相册已满"; })) << lines();
    ASSERT_TRUE(RunUntil([&] { return w->Conversation().m_bAlbumUploadIdle == 1; }));
    EXPECT_EQ(AlbumFiles(svc.root()).size(), 2u);
    if (GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(w->GetGtkWindow()))) {
        const std::string art = std::string(PALVO_SOURCE_DIR) + "/tests/artifacts";
        fs::create_directories(art);
        EXPECT_TRUE(shot::SavePng(pb, art + "/chat_album_full.png"));
        g_object_unref(pb);
    }

    // A connection that breaks before an answer.
    model::Session().g_strFsDomain = "127.0.0.1:" + std::to_string(svc.dropPort());
    upload();
    ASSERT_TRUE(RunUntil([&] { return lines() == "图片未能上传"; })) << lines();
    ASSERT_TRUE(RunUntil([&] { return w->Conversation().m_bAlbumUploadIdle == 1; }));

    // Too small: refused here, nothing starts.
    const int asks = main.keyAsks;
    pointAt(MakePicture(dir, "small.png", 300, 99));
    upload();
    ASSERT_TRUE(RunUntil([&] { return lines() == "图片宽度或高度不能小于100像素"; })) << lines();
    EXPECT_EQ(main.keyAsks, asks);
    EXPECT_EQ(w->Conversation().m_bAlbumUploadIdle, 1);

    platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
    RunUntil([] { return ui::ChatWindowList.empty(); }, 5000);
    RunFor(200);
    fs::remove_all(dir);
}

}  // namespace
