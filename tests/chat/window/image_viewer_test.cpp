// The conversation's pictures in the full-screen viewer (from the chat
// window's request to the viewer's page, a deleted file among them) and the
// service's notice window, on their real pages, with pictures of both
// windows in tests/artifacts.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <json/json.h>

#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/core/image_viewer.h"
#include "main/desktop_controller.h"
#include "main/img_viewer.h"
#include "main/notice_dlg.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "platform/window_handles.h"
#include "ui/external_object.h"
#include "platform/gtk/window_shot.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/session_globals.h"

#include "tests/support/main_loop.h"
#include "tests/support/main_stand_in.h"
#include "tests/support/page_painted.h"
#include "tests/support/queue_mark.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMe = 123456;
constexpr int64_t kPeer = 8888888;

using testloop::RunUntil;

void RunFor(int ms) { RunUntil([] { return false; }, ms); }

// What was posted, clicked or delivered before is handled.
void Settle() { ASSERT_TRUE(testsupport::QueuePassed()); }

std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js) { return w->CallScriptFunction("eval", {js}).AsText(); }

std::string ArtifactsDir() {
    std::string dir = std::string(PALVO_SOURCE_DIR) + "/tests/artifacts";
    fs::create_directories(dir);
    return dir;
}

GdkPixbuf* Shot(ui::CPalvoBaseHtml* w, const std::string& name) {
    EXPECT_TRUE(RunUntil([&] { return testsupport::PagePainted(w); }));
    GdkPixbuf* pb = shot::DrawWindow(GTK_WIDGET(w->GetGtkWindow()));
    EXPECT_NE(pb, nullptr);
    if (pb) { EXPECT_TRUE(shot::SavePng(pb, ArtifactsDir() + "/" + name)); }
    testsupport::ForgetPainted(w);
    return pb;
}

// A picture file of one colour with a white band, so its shape shows.
std::string MakePicture(const fs::path& dir, const std::string& name, int w, int h, guint32 rgba) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pb, rgba);
    GdkPixbuf* band = gdk_pixbuf_new_subpixbuf(pb, 0, h / 3, w, h / 3);
    gdk_pixbuf_fill(band, 0xffffffff);
    g_object_unref(band);
    const std::string path = (dir / name).string();
    EXPECT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pb);
    return path;
}

// A window of the test standing in for the main window: records what
// reaches it, and keeps the addresses it is asked to open.
struct MainStandIn : testwin::MainWindowStandIn {
    std::vector<uint32_t> msgs;
    std::string album;
    int64_t albumLParam = -1;
    std::vector<std::string> opened;

    MainStandIn()
        : MainWindowStandIn([this](platform::Message& m) -> int64_t {
            msgs.push_back(m.msg);
            if (m.msg == platform::WM_ALBUMFULLSCREENVIEW) {
                if (auto t = m.Take<std::string>()) album = *t;
                albumLParam = m.lParam;
            }
            if (m.msg == platform::WM_OPENURL)
                if (auto t = m.Take<std::string>()) opened.push_back(*t);
            return 0;
        }) {}
    bool Got(uint32_t msg) const { return std::find(msgs.begin(), msgs.end(), msg) != msgs.end(); }
};

class ImageViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::Session().g_n64UserID = kMe;
        util::Process().g_strUserID = std::to_string(kMe);
        model::Session().g_strHistoryKey = "[11,22,33,44]";
        model::Session().g_Options.palvo_opt_classic_chat_ui = 1;
        model::Session().g_Options.palvo_opt_autohidenav = 0;
        model::RemoveContact(kPeer);
        model::ContactRecord c;
        c.m_n64ContactID = kPeer;
        c.m_strNickname = "小红";
        c.m_bOnline = 1;
        model::ContactVectorPushBack(model::Lists().g_vecContacts, c);
        mainwnd::RegisterChatMethods();
        // The program's one external object, which plain page windows use.
        static ui::CImpIDispatch external;
        if (!ui::SharedExternal()) ui::SetSharedExternal(&external);
        m_dir = fs::path(testing::TempDir()) / "viewer_pics";
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }

    void TearDown() override {
        for (ui::CPalvoBaseHtml* w : std::vector<ui::CPalvoBaseHtml*>(ui::ChatWindowList))
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        RunUntil([] { return ui::ChatWindowList.empty(); }, 5000);
        RunFor(200);
        fs::remove_all(m_dir);
    }

    static bool Loaded(ui::CPalvoBaseHtml* w) {
        return w->m_bDocComplete && w->IsMapped() && Eval(w, "typeof $ === 'function' && 1") == "1";
    }

    fs::path m_dir;
};

TEST_F(ImageViewerTest, ConversationPicturesPageInTheViewerAndTheBackgroundGoesWithIt) {
    MainStandIn main;
    mainwnd::OpenContactChatWindow(kPeer, {});
    chat::CPalvoChat* w = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        w = mainwnd::FindChatWindow(kPeer, chat::CHAT_SINGLE);
        return w && w->IsMapped() && Eval(w, "typeof $ === 'function' && g_bPageInited") == "true";
    }));

    // Three pictures in the conversation; the last one's file is deleted
    // after it was shown.
    const std::string wide = MakePicture(m_dir, "wide.png", 4000, 1000, 0x2a7ab8ff);
    const std::string small = MakePicture(m_dir, "small #1.png", 300, 200, 0xd08a20ff);
    const std::string gone = MakePicture(m_dir, "gone.png", 300, 200, 0x30a050ff);
    for (const std::string& p : {wide, small, gone})
        Eval(w, "$('#remote_textbox_inner').append($('<img class=\"external_img\" style=\"width:120px\">')"
                ".attr('src', fnLocalFileUrl(" + Json::valueToQuotedString(p.c_str()) + "))); 1");
    fs::remove(gone);
    Eval(w, "$('body').attr('cur_inline_img_idx', '1'); 1");

    w->Conversation().OnViewImagesFullScreen();
    ASSERT_TRUE(RunUntil([&] { return main.albumLParam >= 0; }));
    EXPECT_EQ(main.albumLParam, 1);  // local files: sizes read from the files
    const auto req = mainwnd::ParseAlbumRequest(main.album);
    ASSERT_TRUE(req.has_value()) << main.album;
    ASSERT_EQ(req->images.size(), 3u);
    EXPECT_EQ(req->images[1].m_strFile, small);
    EXPECT_EQ(req->startIndex, 1);

    // The viewer as the main window makes it from that request.
    auto* v = new mainwnd::CPalvoImgViewer();
    v->m_vecImages = req->images;
    v->m_nStartIndex = req->startIndex;
    v->m_bSizeInName = main.albumLParam == 1 ? 0 : 1;
    ASSERT_TRUE(v->Create(ui::IDD_PALVO_DIALOG, main.hwnd));
    const platform::HWND hv = v->GetSafeHwnd();
    ASSERT_TRUE(RunUntil([&] { return Loaded(v); }));
    int W = 0, H = 0;
    mainwnd::GetPrimaryScreenSize(&W, &H);
    // The page lays out its slides once loaded; the window takes the screen
    // once the display has answered.
    EXPECT_TRUE(RunUntil([&] {
        int wx = 0, wy = 0, wcx = 0, wcy = 0;
        v->GetWindowRect(&wx, &wy, &wcx, &wcy);
        return wcx == W && wcy == H && Eval(v, "$('#slides .slide').length") == "3";
    }));
    const std::vector<std::string>& args = v->LastInitArgs();
    ASSERT_EQ(args.size(), 9u);
    const std::string bg = v->m_strBgFile;
    EXPECT_EQ(args[0], bg);
    ASSERT_TRUE(fs::exists(bg));
    EXPECT_EQ(fs::path(bg).parent_path(), fs::path(util::GetAppSubFolder("temp")));
    struct stat st {};
    ASSERT_EQ(::stat(bg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(args[2], "1");
    EXPECT_EQ(args[3], std::to_string(W));
    EXPECT_EQ(args[8], "（图片未找到）");
    Json::Value list;
    ASSERT_TRUE(util::ParseJson(args[1], list));
    ASSERT_EQ(list.size(), 3u);
    const mainwnd::ViewerPlacement p0 = mainwnd::PlaceViewerImage(4000, 1000, W, H);
    EXPECT_EQ(list[0]["width"].asInt(), p0.width);
    EXPECT_EQ(list[0]["height"].asInt(), p0.height);
    EXPECT_EQ(list[0]["margin_top"].asInt(), p0.margin_top);
    EXPECT_EQ(list[1]["width"].asInt(), 300);
    EXPECT_EQ(list[1]["margin_top"].asInt(), (H - 200) / 2);
    EXPECT_EQ(list[2]["file"].asString(), "");
    EXPECT_EQ(list[2]["margin_top"].asInt(), H / 2);

    // Full screen, on the start picture.
    int x = -1, y = -1, cx = 0, cy = 0;
    v->GetWindowRect(&x, &y, &cx, &cy);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(cx, W);
    EXPECT_EQ(cy, H);
    EXPECT_EQ(Eval(v, "$('#slides .slide').length"), "3");
    EXPECT_EQ(Eval(v, "fnViewerCurrentPage()"), "1");
    // It opens on the start picture: nothing slides in from the first one.
    EXPECT_EQ(Eval(v, "getComputedStyle(document.getElementById('slides')).marginLeft"), "-" + std::to_string(W) + "px");
    EXPECT_EQ(Eval(v, "String(document.getAnimations().length)"), "0");
    EXPECT_TRUE(RunUntil([&] { return Eval(v, "document.querySelectorAll('.slide img')[1].naturalWidth") == "300"; }));
    // The frozen screen behind is loaded and decoded (the same file through
    // an image of the test's own), so that the next frames paint it.
    EXPECT_TRUE(RunUntil([&] {
        return Eval(v, "(function(){var m=/url\\(\"?(.*?)\"?\\)/.exec($('body').css('background-image'));"
                       "if(!m)return 'none';var i=window.__bgProbe;if(!i){i=window.__bgProbe=new Image();i.src=m[1];"
                       "i.decode().then(function(){i.decoded=true;});}return String(!!i.decoded);})()") == "true";
    }));
    if (GdkPixbuf* pb = Shot(v, "viewer_start.png")) {
        // Around the picture the frozen screen shows as it was, not dimmed:
        // the brightest spot of the screen's picture above the start picture
        // (and clear of the arrows) looks the same in the viewer.
        GdkPixbuf* screen = gdk_pixbuf_new_from_file(bg.c_str(), nullptr);
        ASSERT_NE(screen, nullptr);
        const auto at = [](GdkPixbuf* b, int px, int py) {
            return gdk_pixbuf_get_pixels(b) + py * gdk_pixbuf_get_rowstride(b) + px * gdk_pixbuf_get_n_channels(b);
        };
        int bx = -1, by = -1, best = -1;
        for (int yy = 10; yy < (H - 200) / 2 - 40; yy += 7)
            for (int xx = 120; xx < W - 120; xx += 7) {
                const guchar* c = at(screen, xx, yy);
                if (c[0] + c[1] + c[2] > best) best = c[0] + c[1] + c[2], bx = xx, by = yy;
            }
        ASSERT_GT(best, 3 * 150) << "no bright spot on the screen behind the viewer";
        const guchar* want = at(screen, bx, by);
        const guchar* got = at(pb, bx, by);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 24) << "channel " << i << " at " << bx << "," << by;
        g_object_unref(screen);
        g_object_unref(pb);
    }

    // Paging with the keys of the page: back to the wide one, then past the
    // small one to the missing one, where the next zone hides.
    Eval(v, "$(document).trigger($.Event('keydown', {keyCode: 37})); 1");
    EXPECT_EQ(Eval(v, "fnViewerCurrentPage()"), "0");
    EXPECT_EQ(Eval(v, "$('#zone_prev').css('display')"), "none");
    // The slide has come to rest and the picture is decoded.
    EXPECT_TRUE(RunUntil([&] {
        return Eval(v, "getComputedStyle(document.getElementById('slides')).marginLeft") == "0px" &&
               Eval(v, "document.querySelectorAll('.slide img')[0].naturalWidth") == "4000";
    }));
    if (GdkPixbuf* pb = Shot(v, "viewer_wide.png")) {
        // The wide picture fills the screen's width: its white band runs across.
        const int row = p0.margin_top + p0.height / 2;
        const guchar* px = gdk_pixbuf_get_pixels(pb) + row * gdk_pixbuf_get_rowstride(pb);
        const int n = gdk_pixbuf_get_n_channels(pb);
        for (int xx : {200, W / 2, W - 200}) {
            const guchar* c = px + xx * n;
            EXPECT_GT(c[0] + c[1] + c[2], 3 * 230) << "x " << xx;
        }
        g_object_unref(pb);
    }
    Eval(v, "$(document).trigger($.Event('keydown', {keyCode: 39})); 1");
    Eval(v, "$(document).trigger($.Event('keydown', {keyCode: 40})); 1");
    EXPECT_EQ(Eval(v, "fnViewerCurrentPage()"), "2");
    EXPECT_EQ(Eval(v, "$('#zone_next').css('display')"), "none");
    EXPECT_EQ(Eval(v, "$('.slide').eq(2).find('.img_missing').text()"), "（图片未找到）");
    // The picture is taken once the missing slide has slid into place.
    EXPECT_TRUE(RunUntil([&] {
        return Eval(v, "Math.round(document.querySelectorAll('.slide')[2].getBoundingClientRect().left)") == "0";
    }));
    if (GdkPixbuf* pb = Shot(v, "viewer_missing.png")) {
        EXPECT_GT(shot::CountColour(pb, 0xdd, 0x00, 0x00), 500);
        g_object_unref(pb);
    }

    // Esc asks the owner to close the viewer; the owner closes it and the
    // picture of the screen goes with it.
    Eval(v, "$(document).trigger($.Event('keydown', {keyCode: 27})); 1");
    ASSERT_TRUE(RunUntil([&] { return main.Got(platform::WM_CLOSEIMGVIEWER); }));
    EXPECT_NE(ui::CPalvoBaseHtml::FromHwnd(hv), nullptr);
    platform::PostMessage(hv, platform::WM_CLOSEHTML);
    ASSERT_TRUE(RunUntil([&] { return ui::CPalvoBaseHtml::FromHwnd(hv) == nullptr; }));
    EXPECT_FALSE(fs::exists(bg));
}

TEST_F(ImageViewerTest, NoticeShowsTheServiceTextAndItsLinkOpensInTheBrowser) {
    MainStandIn main;
    // Registers the pages' methods of the main window; its own opener must
    // not be the one a page's link reaches.
    std::vector<std::string> openedByOther;
    mainwnd::CPalvoDlg dlg({}, mainwnd::DefaultFilePickers(),
                           {[&](const std::string& url) { openedByOther.push_back(url); }});
    const std::vector<std::string>& opened = main.opened;

    auto* n = new mainwnd::CPalvoNotice(
        "<b>系统通知</b><br>新版本已经发布，欢迎试用。<br><a href=\"\" myref=\" www.example.org/notice \">查看详情</a>"
        "<a href=\"\" myref=\"file:///etc/passwd\">bad</a>");
    ASSERT_TRUE(n->Create(ui::IDD_PALVO_DIALOG, platform::kNoWindow));
    const platform::HWND hn = n->GetSafeHwnd();
    ASSERT_TRUE(RunUntil([&] { return Loaded(n); }));

    int W = 0, H = 0;
    mainwnd::GetPrimaryScreenSize(&W, &H);
    int x = -1, y = -1, cx = 0, cy = 0;
    // Sized once the display has carried out the program's resize.
    EXPECT_TRUE(RunUntil([&] {
        n->GetWindowRect(&x, &y, &cx, &cy);
        return cx == 292 && cy == 336;
    })) << cx << "x" << cy;
    EXPECT_EQ(x, (W - 292) / 2);
    EXPECT_EQ(y, (H - 336) / 2 - 60);
    EXPECT_EQ(cx, 292);
    EXPECT_EQ(cy, 336);
    EXPECT_EQ(Eval(n, "$('#notice b').text()"), "系统通知");
    if (GdkPixbuf* pb = Shot(n, "notice_window.png")) g_object_unref(pb);

    // A link opens in the browser and the notice stays; a link to anything
    // but a web page is refused.
    const std::string url0 = Eval(n, "location.href");
    Eval(n, "$('#notice a')[0].click(); $('#notice a')[1].click(); 1");
    ASSERT_TRUE(RunUntil([&] { return !opened.empty(); }));
    Settle();
    EXPECT_EQ(opened, std::vector<std::string>{"http://www.example.org/notice"});
    EXPECT_TRUE(openedByOther.empty());
    EXPECT_EQ(ui::CPalvoBaseHtml::FromHwnd(hn), n);
    EXPECT_EQ(Eval(n, "location.href"), url0);

    // OK asks the main window to close it.
    Eval(n, "document.getElementById('btn_ok').click(); 1");
    ASSERT_TRUE(RunUntil([&] { return main.Got(platform::WM_CLOSENOTICE); }));
    platform::PostMessage(hn, platform::WM_CLOSEHTML);
    ASSERT_TRUE(RunUntil([&] { return ui::CPalvoBaseHtml::FromHwnd(hn) == nullptr; }));
}

}  // namespace
