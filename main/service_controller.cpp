#include "main/service_controller.h"

#include <functional>
#include <mutex>
#include <string>

#include "main/core/page_args.h"
#include "main/core/service_links.h"
#include "main/accounts.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "util/session_globals.h"
#include "util/timetext.h"

namespace mainwnd {

void ServiceController::Bind(ui::WindowMaps& maps) {
    // Sent synchronously by workers (AskMainWindow) that need a fresh key.
    maps.OnMessage(platform::WM_GETSESSIONKEY, [this](platform::Message&) -> int64_t {
        std::string key = Dlg().Call("fnGetEncrypedSessionKey", {"0"}).AsText();
        std::lock_guard lock(model::g_csGlobal);
        model::Session().g_strWebSessionKey = std::move(key);
        return 0;
    });
    maps.OnMessage(platform::WM_VISITHOMEPAGE, [this](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>()) OnVisitHomepage(*id, static_cast<int32_t>(m.lParam));
        return 0;
    });
}

void ServiceController::OnVisitHomepage(int64_t visitedId, int32_t selector) {
    Dlg().Call("fnHideSFBubble", {});
    // This key is not counted by the page: the browser may load it more than once.
    const std::string key = Dlg().Call("fnGetEncrypedSessionKey", {"1"}).AsText();
    bool contact = false;
    {
        std::lock_guard lock(model::g_csGlobal);
        contact = model::IsContact(visitedId);
    }
    const ServiceConfig cfg = LoadServiceConfig(SettingsIniPath());
    // The browser runs on its own; an earlier one is left alone.
    if (g_pfnOpenUrl)
        g_pfnOpenUrl(HomepageUrl(cfg.m_strHost, util::Process().g_strUserID, key, visitedId, selector, contact,
                                 util::LocalNow()));
}

}  // namespace mainwnd
