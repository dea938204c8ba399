/*
 * Passes router data between the page and the network engine. A need for routers makes the page
 * fetch the list; its text returns as a message and goes to the engine, as do links reported by
 * routers.
 */
#include "main/routers_controller.h"

#include "main/palvo_dlg.h"
#include "net/dispatch.h"
#include "net/user_routers.h"

namespace mainwnd {

RoutersController::RoutersController(CPalvoDlg& dlg) : MainController(dlg) {}

void RoutersController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_NEEDUSERROUTERS, [this](platform::Message&) -> int64_t { return OnNeedUserRouters(); });
    maps.OnMessage(platform::WM_USERROUTERSFETCHED, [this](platform::Message& m) -> int64_t {
        // A message that carries no payload is dropped.
        if (auto text = m.Take<std::string>()) net::OnUserRoutersFetched(Dlg().EngineRt(), *text);
        return 0;
    });
    maps.OnMessage(platform::WM_NOTIFYSENDERUSERROUTERLINK, [this](platform::Message& m) -> int64_t {
        if (auto link = m.Take<net::UserRouterLink>()) net::OnUserRouterLink(Dlg().EngineRt(), *link);
        return 0;
    });
}

int64_t RoutersController::OnNeedUserRouters() {
    if (Dlg().m_bDocComplete) Dlg().Call("fnGetUserRoutersFromServer");
    return 0;
}

}  // namespace mainwnd
