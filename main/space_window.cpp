/*
 * Shows the space page over the whole primary screen. Once the document has loaded, the page gets
 * its texts and then its data, the window gets its size, and a posted message shows it. Closing is
 * asked of the main window, whose controller holds the handle and clears it along with the window.
 */
#include "main/space_window.h"

#include <gtk/gtk.h>

#include <vector>

#include "main/accounts.h"
#include "model/globals.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"

namespace mainwnd {

SpaceWindow::SpaceWindow(SpaceType type, std::string dataJson, int64_t contactId, int32_t giftIndex)
    : CPalvoBaseHtml(IDR_HTML_SPACE), m_type(type), m_strData(std::move(dataJson)), m_n64ContactID(contactId),
      m_nGiftIndex(giftIndex) {
    m_nOpacity = 100;
    m_bBorderEnabled = 0;
    m_nBorderOffsetX = 0;
    m_nBorderOffsetY = 0;
    m_fBorderScaleX = 0;
    m_fBorderScaleY = 0;
}

// Null also for a window of another class, since the cast checks the type.
SpaceWindow* SpaceWindow::FromHwnd(platform::HWND h) { return dynamic_cast<SpaceWindow*>(ui::CPalvoBaseHtml::FromHwnd(h)); }

std::span<const ui::HtmlEventEntry> SpaceWindow::GetHtmlEventMap() const {
    // Static because the returned span points into it.
    static const ui::HtmlEventEntry map[] = {HTML_EVENT_ONCLICK("close", SpaceWindow, OnClickClose)};
    return map;
}

void SpaceWindow::OnCancel() { platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_CLOSESPACE); }

void SpaceWindow::ShowSpace() {
    if (!m_bDocComplete) return;
    int w = 0, h = 0;
    PrimaryScreenSize(&w, &h);
    // The type goes as its number: gift 2 on a 1920 by 1080 screen gives "1", the gifts, "2",
    // "1920", "1080", while the stars sky starts with "0".
    Call("fnShowSpace", {std::to_string(m_type), m_strData, std::to_string(m_nGiftIndex), std::to_string(w), std::to_string(h)});
}

void SpaceWindow::UpdateSpacePortrait(int64_t contactId) {
    if (m_bDocComplete) Call("fnUpdatePortrait", {std::to_string(contactId)});
}

void SpaceWindow::SpaceUserProfileFetched(const std::string& profileJson) {
    if (m_bDocComplete) Call("fnUserProfileFetched", {profileJson});
}

// The texts are passed by position: one added in the middle shifts all that follow, and 点击复制 has
// to stand twice because it fills two places.
void SpaceWindow::CallInit() {
    std::vector<std::string> args{model::Session().g_strAlbumPath, "正在获取..."};
    static const char* const kTexts[] = {
        "公告:", "成员:", "名称:", "类别:", "子类:", "简介:", "有", "个人觉得挺赞的", "点击复制", "账号:", "性别:", "年龄:",
        "区域:", "城市:", "已婚:", "学历:", "收入:", "身高:", "体重:", "关于:", "籍贯:", "民族:", "生肖:", "星座:", "血型:",
        "信仰:", "体型:", "孩子:", "住房:", "汽车:", "兄妹:", "职业:", "单位:", "语言:", "学校:", "吸烟:", "喝酒:",
        "喜欢的食物:", "喜欢的地方:", "喜欢的活动:", "喜欢的运动:", "喜欢的音乐:", "喜欢的节目:", "点击复制", "动态", "资料",
        "相册", "备注", "访问主页", "关闭", "对方没有公开资料", "国家:", "添加", "（对方已是联系人）", "（这是您自己）", "上一个",
        "下一个", "退出", "赠送礼物", "回赠礼物"};
    for (const char* t : kTexts) args.push_back(t);
    Call("fnInit", args);
    ShowSpace();
}

void SpaceWindow::OnDocumentComplete(const std::string& strURL) {
    CPalvoBaseHtml::OnDocumentComplete(strURL);
    CallInit();
    int w = 0, h = 0;
    PrimaryScreenSize(&w, &h);
    MoveWindow(0, 0, w, h);
    if (GtkWindow* g = GetGtkWindow()) gtk_window_set_keep_above(g, TRUE);
    platform::PostMessage(GetSafeHwnd(), platform::WM_SHOWHTML);
}

// A reloaded page has lost its texts and data, so both go again; m_strData is kept for this. Size
// and visibility belong to the window and are left alone.
void SpaceWindow::OnPageReloaded() { CallInit(); }

}  // namespace mainwnd
