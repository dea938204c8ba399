/*
 * Opens and closes the main window's space window, one at a time: opening either view first closes
 * whatever the stored handle names. The window is held by handle, not by pointer, so one that went
 * by itself can be told from a live one. Script calls that open or close something know no
 * controller; they post their arguments to the main window, and the handlers set up in Bind take
 * them from its queue. Two more script calls answer at once from the session.
 */
#include "main/space_controller.h"

#include <mutex>

#include "main/core/main_menus.h"
#include "main/core/session.h"
#include "main/palvo_dlg.h"
#include "main/space_window.h"
#include "model/globals.h"
#include "model/session_state.h"
#include "platform/message_queue.h"
#include "ui/external_object.h"
#include "util/log.h"

namespace mainwnd {

namespace {

struct GiftsViewParams {
    int64_t contactId = 0;
    int32_t giftIndex = 0;
    std::string giftsJson;
};

}  // namespace

void SpaceController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    maps.OnMessage(platform::WM_CLOSESPACE, [this](platform::Message&) -> int64_t {
        CloseSpace();
        return 0;
    });
    maps.OnMessage(platform::WM_GIFTSVIEW, [this](platform::Message& m) -> int64_t {
        if (auto p = m.Take<GiftsViewParams>()) OpenGiftsSpace(p->contactId, p->giftIndex, p->giftsJson);
        return 0;
    });
    // The space page's add button: the main page's add-contact dialog takes
    // over, and the full-screen space window leaves a moment later.
    maps.OnMessage(platform::WM_SPACEADDCONTACT, [this](platform::Message& m) -> int64_t {
        // Without a payload, or while the main page is still loading, nothing happens and the
        // space window stays open.
        auto profile = m.Take<std::string>();
        if (!profile || !Dlg().m_bDocComplete) return 0;
        Dlg().Call("fnAddContactShowProfile", {*profile});
        Dlg().StartTimer(TIMER_CLOSECHILDDLG, 50);
        return 0;
    });
    maps.OnTimer(TIMER_CLOSECHILDDLG, [this] {
        // Stopped on its first tick, so that one press of the add button leads to one close.
        Dlg().StopTimer(TIMER_CLOSECHILDDLG);
        CloseSpace();
    });
}

void SpaceController::RegisterExternalMethods() {
    // Registration holds for the whole process, and a controller made later skips it. The lambdas
    // therefore capture no `this`, which they could outlive.
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterExternalMethod("fnGiftsView", [](const ui::ExternalArgs& a) {
            // The page gives the gift index first and the contact second, the reverse of the
            // struct: arguments 3 and 1001 become contactId 1001 and giftIndex 3.
            platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_GIFTSVIEW,
                                  platform::MakePayload<GiftsViewParams>(GiftsViewParams{a.Id(2), a.Number(1), a.Text(3)}));
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnSpaceAddContact", [](const ui::ExternalArgs& a) {
            platform::PostMessage(platform::Windows().g_hMainWnd, platform::WM_SPACEADDCONTACT,
                                  std::make_unique<std::string>(a.Text(1)));
            return ui::ScriptValue();
        });
        ui::RegisterExternalMethod("fnIsSelf", [](const ui::ExternalArgs& a) {
            return ui::ScriptValue::Bool(a.Id(1) == model::Session().g_n64UserID.load());
        });
        ui::RegisterExternalMethod("fnIsSelfStarValid", [](const ui::ExternalArgs&) {
            const int64_t until = model::Session().m_loginReply.g_n64StarValidTime;
            return ui::ScriptValue::Bool(model::IsBeforeServerTime(until) != 0);
        });
    });
}

void SpaceController::BindCommands(ui::WindowMaps& maps) {
    maps.OnCommand(ID_SEARCH_STARS, [this] { OpenStarsSpace(); });
}

SpaceWindow* SpaceController::Space() const { return SpaceWindow::FromHwnd(m_hSpaceWnd); }

void SpaceController::CloseSpace() {
    // The handle may name a window that is gone already: ask only a live one.
    if (m_hSpaceWnd && platform::IsWindow(m_hSpaceWnd)) platform::SendMessage(m_hSpaceWnd, platform::WM_CLOSEHTML);
    // Cleared also when the window was already gone, so a second close sends nothing.
    m_hSpaceWnd = platform::kNoWindow;
}

void SpaceController::OpenStarsSpace() {
    CloseSpace();
    std::string stars;
    {
        std::lock_guard lock(model::g_csGlobal);
        // Copied under the lock, which is let go before the window is created.
        stars = model::Session().g_strStars;
    }
    auto* w = new SpaceWindow(SST_STARS, stars, 0, 0);
    // On failure m_hSpaceWnd keeps the kNoWindow that CloseSpace gave it.
    if (!w->Create(ui::IDD_PALVO_DIALOG, Dlg().GetSafeHwnd())) return;
    m_hSpaceWnd = w->GetSafeHwnd();
    if (Dlg().m_bDocComplete) Dlg().Call("fnHideSFBubble");
}

void SpaceController::OpenGiftsSpace(int64_t contactId, int32_t giftIndex, const std::string& giftsJson) {
    // Tested before CloseSpace, so a request that comes too early leaves an open space as it is.
    // The stars view opens without this condition.
    if (!Dlg().m_bDocComplete) return;
    CloseSpace();
    auto* w = new SpaceWindow(SST_GIFTS, giftsJson, contactId, giftIndex);
    if (!w->Create(ui::IDD_PALVO_DIALOG, Dlg().GetSafeHwnd())) return;
    m_hSpaceWnd = w->GetSafeHwnd();
}

}  // namespace mainwnd
