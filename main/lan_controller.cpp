/*
 * Brings LAN messages from the network side to the main window. A presence message is passed on to
 * net::OnLanPresence with the user's privacy setting. A received hello is first applied by
 * OnLanHelloReceived, which notes in AddressUpdateEffects what is left to do; the handler then
 * carries that out with posted messages, hooks and a redraw. Final exit stops the discovery.
 */
#include "main/lan_controller.h"

#include "main/conference_controller.h"
#include "main/core/lan_hello.h"
#include "main/core/session_hooks.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "net/engine_runtime.h"
#include "net/engine.h"
#include "net/lan_discovery.h"
#include "util/log.h"

namespace mainwnd {

LanController::LanController(CPalvoDlg& dlg, const SessionHooks& hooks, DesktopView& desktop)
    : MainController(dlg), m_hooks(hooks), m_desktop(desktop) {}

void LanController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_LANPRESENCE, [this](platform::Message& m) -> int64_t {
        if (auto p = m.Take<net::LanPresence>()) net::OnLanPresence(Dlg().EngineRt(), *p, model::Session().g_Options.privacy_openscope);
        return 0;
    });
    maps.OnMessage(platform::WM_LANHELLORECEIVED, [this](platform::Message& m) -> int64_t {
        auto hello = m.Take<net::LanHelloPacket>();
        if (!hello) return 0;
        AddressUpdateEffects fx;
        const LanHelloResult r = OnLanHelloReceived(*hello, Dlg().EngineRt().State().g_bAddrChanging.load() != 0, fx);
        if (r == LanHelloResult::DuplicateLogin) {
            platform::PostToMainWindow(platform::WM_DUPLICATELOGIN);
            return 0;
        }
        // A bad key is the one result this handler answers with 1; all others give 0.
        if (r == LanHelloResult::BadKey) return 1;
        if (r != LanHelloResult::Applied) return 0;
        // After g_csGlobal was released: threads and windows.
        const int64_t id = hello->hb.id;
        if (fx.m_bNotifyOnline)
            platform::PostMessage(Dlg().GetSafeHwnd(), platform::WM_CONTACTONLINE, platform::MakePayload<int64_t>(id));
        if (!fx.m_vecResendIds.empty()) CallHook(m_hooks.startPendingResend, fx.m_vecResendIds);
        // Works on the contact copy made with the update, so the contact list need not be locked
        // here.
        if (fx.m_bAddrChanged) CallHook(m_hooks.updateTransferAddresses, fx.m_contactCopy);
        // Every hello, as for heartbeats: a conference attender just made a
        // contact is announced to once linked.
        OnConferenceInvitationAccepted(Dlg().Faces(), id);
        CallHook(m_hooks.updateChatPeerState, id, hello->hb.nickname, hello->hb.statusText, hello->hb.status);
        // The list is redrawn only for a changed status, while the chat window above is told of
        // each applied hello.
        if (fx.m_bStatusChanged) m_desktop.RefreshDesktop(model::Session().g_nDesktopView, 1);
        return 0;
    });
}

void LanController::OnFinalExit() { net::StopLanDiscovery(); }

}  // namespace mainwnd
