// The hover info window: a small page window beside the main window.
#include "main/info_window.h"

#include <gtk/gtk.h>

#include "main/core/session.h"
#include "model/crowd_record.h"
#include "model/globals.h"
#include "model/profile_dictionary.h"
#include "model/record_lists.h"
#include "platform/window_handles.h"
#include "ui/popup_menu.h"

namespace mainwnd {

namespace {

// Ticks every 10 ms, only while the card slides.
constexpr uint32_t TIMER_INFOSLIDE = 1;
// Ticks once a second from Show() until the pointer is found to have left.
constexpr uint32_t TIMER_INFOHOVER = 2;
// Room the pointer has above and below the card before it counts as gone.
constexpr int kHoverMargin = 100;

}  // namespace

// The test is on the main window's left edge, not on x: with that edge at 241 the 242 pixel card
// goes to the right side, at 242 it stays at x.
int InfoWindowLeft(int x, int mainWindowLeft, int mainWindowRight) {
    return mainWindowLeft < kInfoWindowWidth ? mainWindowRight : x;
}

// Works from the slide's start and the tick number alone. From 100 to 110 the tops are 101, 101,
// 103 and 107; the next would be 113, past the target, so 110 is returned and done is set.
int InfoSlideTop(int start, int target, int step, bool* done) {
    // Equal start and target count as upwards: the first offset of 1 already passes the target, so
    // the slide ends at once.
    const int dir = target > start ? 1 : -1;
    // Widened so that the square cannot overflow an int.
    const int64_t n = step;
    const int64_t top = start + dir * (n * n - n + 1);
    *done = dir > 0 ? top >= target : top <= target;
    return *done ? target : static_cast<int>(top);
}

bool PointerKeepsInfoOpen(int px, int py, int left, int top, int right, int bottom, int mainLeft, int mainTop,
                          int mainRight, int mainBottom) {
    // The margin applies above and below only. A card at left 100, top 200 stays open for x from
    // 100 to 342 and y from 100 to 565.
    const bool nearCard = px >= left && px <= right && py >= top - kHoverMargin && py <= bottom + kHoverMargin;
    const bool inMain = px >= mainLeft && px <= mainRight && py >= mainTop && py <= mainBottom;
    return nearCard || inMain;
}

std::string CrowdCategoryText(int32_t category) {
    // The same names the crowd search and crowd creation show.
    std::string name = model::GetProfileDictionary().GetCrowdCategoryName(category);
    // A category without a name in the dictionary shows as "其它".
    return name.empty() ? "其它" : name;
}

InfoWindow::InfoWindow(int64_t id, bool isUser) : CPalvoBaseHtml(IDR_HTML_INFO), m_n64ID(id), m_bIsUser(isUser) {
    WindowKind = 4;
    // The card's own shadow frame, drawn around it.
    m_nBorderBitmapID = IDB_BORDER_INFO;
    m_nBorderOffsetX = 30;
    m_nBorderOffsetY = 28;
    Maps().OnTimer(TIMER_INFOSLIDE, [this] { OnSlideTick(); });
    Maps().OnTimer(TIMER_INFOHOVER, [this] { OnHoverTick(); });
}

InfoWindow* InfoWindow::FromHwnd(platform::HWND h) {
    // The cast also gives null when the handle belongs to another kind of page window.
    return dynamic_cast<InfoWindow*>(ui::CPalvoBaseHtml::FromHwnd(h));
}

GtkWidget* InfoWindow::Widget() const { return GTK_WIDGET(GetGtkWindow()); }

std::span<const ui::HtmlEventEntry> InfoWindow::GetHtmlEventMap() const {
    static const ui::HtmlEventEntry map[] = {
        HTML_EVENT_ONCLICK("close", InfoWindow, OnClickClose),
        HTML_EVENT_ONCLICK("visithomepage", InfoWindow, OnClickVisitHomepage),
    };
    return map;
}

// The card does not close itself: this link, OK, Cancel and the hover timer all ask the main
// window to hide it.
void InfoWindow::OnClickClose() { platform::PostToMainWindow(platform::WM_HIDEINFODLG); }
void InfoWindow::OnClickVisitHomepage() { platform::PostToMainWindow(platform::WM_VISITHOMEPAGE, platform::MakePayload<int64_t>(m_n64ID), 0); }
void InfoWindow::OnOK() { platform::PostToMainWindow(platform::WM_HIDEINFODLG); }
void InfoWindow::OnCancel() { platform::PostToMainWindow(platform::WM_HIDEINFODLG); }

// Changes only whom the card stands for. The text, crowd fields and position stay until their own
// calls replace them, so the caller must follow up with ShowContactInfo or ShowCrowdInfo.
void InfoWindow::SetTarget(int64_t id, bool isUser, int) {
    m_n64ID = id;
    m_bIsUser = isUser;
}

// Before the window exists nothing moves; Show() places the new window from the stored left and
// top.
void InfoWindow::Place(int top) {
    if (GetSafeHwnd() != platform::kNoWindow) MoveWindow(m_nLeft, top, kInfoWindowWidth, kInfoWindowHeight);
}

void InfoWindow::SetLeft(int x, int mainWindowLeft, int mainWindowRight) {
    // Against the main window's right edge when there is no room on its left
    // (a fixed shift would cover our narrower list).
    m_nLeft = InfoWindowLeft(x, mainWindowLeft, mainWindowRight);
    int cx = 0, cy = 0, left = 0, top = m_nStartTop;
    if (GetSafeHwnd() != platform::kNoWindow) GetWindowRect(&left, &top, &cx, &cy);
    // During a slide m_nStartTop is still where the slide began, so the window's present top is
    // used; otherwise the card would jump back until the next tick.
    Place(m_bSliding ? top : m_nStartTop);
}

void InfoWindow::SetTop(int y) {
    // Start and target being equal means the card is at rest. A slide tick still to come then
    // finishes at once at y.
    m_nStartTop = m_nTargetTop = y;
    Place(y);
}

void InfoWindow::StartSlide(int y) {
    m_nTargetTop = y;
    m_bSliding = true;
    m_nStep = 0;
    StopTimer(TIMER_INFOSLIDE);
    StartTimer(TIMER_INFOSLIDE, 10);
}

// Each top is worked out from m_nStartTop and the step, not from the last position, so m_nStartTop
// moves on to the target only when the slide is done.
void InfoWindow::OnSlideTick() {
    bool done = false;
    const int top = InfoSlideTop(m_nStartTop, m_nTargetTop, m_nStep++, &done);
    if (done) {
        StopTimer(TIMER_INFOSLIDE);
        m_nStartTop = m_nTargetTop;
        m_bSliding = false;
    }
    Place(top);
}

void InfoWindow::OnHoverTick() {
    int px = 0, py = 0;
    ui::GetCursorPos(&px, &py);
    int x = 0, y = 0, cx = 0, cy = 0;
    GetWindowRect(&x, &y, &cx, &cy);
    int mx = 0, my = 0, mcx = 0, mcy = 0;
    // If the main window is not found its rectangle stays empty at 0, 0, so in practice only the
    // card's own area keeps it open.
    if (auto* main = ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd)) main->GetWindowRect(&mx, &my, &mcx, &mcy);
    if (PointerKeepsInfoOpen(px, py, x, y, x + cx, y + cy, mx, my, mx + mcx, my + mcy)) return;
    // Stopped before asking, so the request to hide is posted once; the next Show() starts the
    // timer again.
    StopTimer(TIMER_INFOHOVER);
    platform::PostToMainWindow(platform::WM_HIDEINFODLG);
}

// From here on ShowCrowdInfo uses these values instead of the stored crowd record, until
// ClearCrowdFields. They are kept as members because the page may not have loaded yet.
void InfoWindow::SetCrowdFields(const std::string& name, int32_t category, int32_t subclass, const std::string& readme,
                                int32_t members) {
    m_bCrowdSearch = true;
    m_strCrowdName = name;
    m_nCrowdCategory = category;
    m_nCrowdSubclass = subclass;
    m_strCrowdReadme = readme;
    m_nCrowdMembers = members;
}

void InfoWindow::ShowContactInfo(const std::string& text, bool fetching) {
    // Stored before the page is checked, so a text that comes while the page is still loading is
    // not lost: CallInit passes it on later.
    m_strText = text;
    m_bFetched = !fetching;
    if (!m_bDocComplete) return;
    Call("fnShowContactInfo", {m_bFetched ? "1" : "0", m_strText, model::IsContact(m_n64ID) ? "1" : "0",
                               std::to_string(m_n64ID)});
}

void InfoWindow::ShowCrowdInfo() {
    if (!m_bDocComplete) return;
    const std::string known = model::IsKnownCrowd(m_n64ID) ? "1" : "0";
    const auto& dict = model::GetProfileDictionary();
    // Both forms pass nine arguments. The eighth is the member count for a search result but the
    // notice for a crowd record, and the last one, 1 or 0, tells them apart.
    if (m_bCrowdSearch) {
        Call("fnShowCrowdInfo", {known, std::to_string(m_n64ID), "1", m_strCrowdName, CrowdCategoryText(m_nCrowdCategory),
                                 dict.GetCrowdSubclassName(m_nCrowdCategory, m_nCrowdSubclass), m_strCrowdReadme,
                                 std::to_string(m_nCrowdMembers), "1"});
        return;
    }
    const model::CrowdRecord c = model::GetCrowdCopy(m_n64ID);
    Call("fnShowCrowdInfo", {known, std::to_string(m_n64ID), std::to_string(c.m_bDataReceived), model::GetCrowdNameOrNumber(c),
                             CrowdCategoryText(c.m_nCategory), dict.GetCrowdSubclassName(c.m_nCategory, c.m_nSubclass),
                             c.m_strReadme, c.m_strNotice, "0"});
}

void InfoWindow::Show() {
    if (GetSafeHwnd() == platform::kNoWindow) {
        // Created on the first call only; later calls just place the card again and restart the
        // hover check.
        if (!Create(ui::IDD_PALVO_DIALOG, platform::Windows().g_hMainWnd)) return;
        if (GtkWindow* w = GetGtkWindow()) {
            // A card beside the list: it must not take the focus from the main window.
            gtk_window_set_focus_on_map(w, FALSE);
            gtk_window_set_skip_taskbar_hint(w, TRUE);
            gtk_window_set_skip_pager_hint(w, TRUE);
            gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
        }
    }
    Place(m_nStartTop);
    StopTimer(TIMER_INFOHOVER);
    StartTimer(TIMER_INFOHOVER, 1000);
    ShowWindow(ui::SW_SHOW);
}

// Runs after the first load and after each reload, so it fills the page from the members alone and
// needs no new data from the caller.
void InfoWindow::CallInit() {
    const model::ContactRecord c = model::GetContactCopy(m_n64ID);
    std::vector<std::string> args{m_bSearchContact ? "1" : "0", c.m_n64ContactID > 0 ? c.m_strStatusInfo : std::string(),
                                  std::to_string(m_n64ID), model::Session().g_strAlbumPath};
    // These go to the page as arguments in this order, after the first four. The empty ones hold
    // their places: removing one would shift the texts after it.
    static const char* const kTexts[] = {
        "正在获取...", "公告:", "成员:", "名称:", "类别:", "子类:", "简介:", "有", "个人觉得挺赞的", "点击复制", "账号:",
        "性别:", "年龄:", "区域:", "城市:", "已婚:", "学历:", "收入:", "身高:", "体重:", "关于:", "籍贯:", "民族:",
        "生肖:", "星座:", "血型:", "信仰:", "体型:", "孩子:", "住房:", "汽车:", "兄妹:", "职业:", "单位:", "语言:",
        "学校:", "吸烟:", "喝酒:", "喜欢的食物:", "喜欢的地方:", "喜欢的活动:", "喜欢的运动:", "喜欢的音乐:",
        "喜欢的节目:", "点击复制", "动态", "资料", "相册", "备注", "访问主页", "关闭", "对方没有公开资料", "国家:", "添加",
        "", "", "", "昵称:", "群号:", "双击复制"};
    for (const char* t : kTexts) args.push_back(t);
    Call("fnInit", args);
    // ShowContactInfo takes "still fetching", the opposite of m_bFetched, so the negation leaves
    // the stored state as it was.
    if (m_bIsUser) ShowContactInfo(m_strText, !m_bFetched);
    else ShowCrowdInfo();
}

void InfoWindow::OnDocumentComplete(const std::string& strURL) {
    CPalvoBaseHtml::OnDocumentComplete(strURL);
    CallInit();
    // Shows (fades in) once the page has drawn its first content.
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

int64_t InfoWindow::Show(int64_t, int64_t) {
    // No fade: the card comes at once, a little see-through (its frame keeps
    // the window's own opacity).
    ShowFaded(true, false);
    SetLayeredAlpha(kInfoWindowAlpha);
    return 0;
}

void InfoWindow::OnPageReloaded() { CallInit(); }

}  // namespace mainwnd
