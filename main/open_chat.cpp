#include "main/open_chat.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include <glib.h>
#include <gtk/gtk.h>

#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/chat_skins.h"
#include "main/merge_controller.h"
#include "main/core/portraits_http.h"
#include "main/core/session.h"
#include "main/notifier_fired.h"
#include "main/palvo_dlg.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "platform/thread.h"
#include "ui/external_object.h"
#include "util/log.h"
#include "platform/gtk/run_on_ui.h"

namespace mainwnd {

namespace {

// Work a page asked for runs after its call has returned.
void Later(std::function<void()> fn) { platform::RunOnUi(std::move(fn)); }

}  // namespace

ChatOpened OpenContactChatWindow(int64_t contactId, const ChatOpenRequest& request) {
    bool mergeHost = false;
    // A call keeps its window apart from the merged one until it has ended.
    chat::CPalvoChat* own = FindChatWindow(contactId, chat::CHAT_SINGLE);
    const bool ownApart = own && own->Merge() && !own->Merge()->IsMerged();
    const bool ownCall = ownApart && own->IsCallBusy();
    if (g_bMergeChatWindows && ownApart && !ownCall && own->m_bDocComplete) {
        // A window kept apart (its call or request over) joins the merged
        // one rather than the conversation showing in both.
        OnMergePanelAdd(contactId);
        return ChatOpened::Opened;
    }
    if (g_bMergeChatWindows && !ownCall) {
        if (chat::CPalvoChat* merged = FindOtherChatWindow(0)) {
            // The panel's entry shows the waiting messages: the notifier stays.
            merged->Merge()->MergePanelPrependContact(contactId);
            return ChatOpened::Opened;
        }
        mergeHost = true;
    }
    if (chat::CPalvoChat* w = own) {
        // One hidden by the lock or a lost network comes back whole (its
        // hiding also made it see-through).
        if (!w->m_bShown) w->ShowFaded(true, false);
        if (GtkWindow* g = w->GetGtkWindow()) gtk_window_present(g);
        return ChatOpened::BroughtForward;
    }
    chat::ChatOpenParams open;
    open.m_bPlaceByAnchor = request.split;
    open.m_hAnchorWnd = request.openerWnd;
    open.m_nCascadeIndex = request.cascadeIndex;
    open.m_bMergeHost = mergeHost ? 1 : 0;
    if (request.hasItem && request.item) {
        open.m_strOpenContacts = request.item->contactsJson;
        open.m_nOpenLeft = request.item->left;
        open.m_nOpenTop = request.item->top;
    }
    auto* w = new chat::CPalvoChat(chat::CHAT_SINGLE, std::move(open), MainChatSkinHooks(request.pickers), request.calls);
    w->WindowKind = 2;
    w->Single()->SetChatPeer(contactId);
    // Owned by the host: Esc never closes it (nor its unsent draft).
    w->Create(ui::IDD_PALVO_DIALOG, platform::Windows().g_hWndApp);
    RemoveMsgNotifier(contactId);
    return ChatOpened::Opened;
}

ChatOpened OpenCrowdChatWindow(int64_t crowdId, std::weak_ptr<const FilePickers> pickers,
                               std::shared_ptr<const chat::CallWiring> calls) {
    if (chat::CPalvoChat* w = FindChatWindow(crowdId, chat::CHAT_CROWD)) {
        if (GtkWindow* g = w->GetGtkWindow()) gtk_window_present(g);
        return ChatOpened::BroughtForward;
    }
    auto* w = new chat::CPalvoChat(chat::CHAT_CROWD, chat::ChatOpenParams{}, MainChatSkinHooks(std::move(pickers)),
                                   std::move(calls));
    w->WindowKind = 2;
    w->Crowd()->SetChatCrowd(crowdId);
    w->Create(ui::IDD_PALVO_DIALOG, platform::Windows().g_hWndApp);
    return ChatOpened::Opened;
}

bool ShouldSendOwnPortraitToCrowd(int64_t crowdId) {
    // Only to a crowd just joined, until its window has shown the members.
    if (!model::GetCrowdCopy(crowdId).m_bJoinPending || !model::Session().m_loginReply.g_bPortraitSetted) return false;
    std::error_code ec;
    const std::string own = model::GetCrowdPortraitPath(model::Session().g_n64UserID);
    if (!std::filesystem::is_regular_file(own, ec)) return false;
    const uintmax_t size = std::filesystem::file_size(own, ec);
    return !ec && static_cast<uint32_t>(size) != 0;
}

void SendOwnPortraitToCrowd(net::EngineRuntime& rt, int64_t crowdId) {
    platform::StartThread("crowdportraitsend", [&rt, crowdId] { ThreadSendPortraitToCrowdMembers(rt, crowdId); });
}

void RemoveMsgNotifier(int64_t contactId) {
    model::Session().g_bStopTrayAnimation = 1;
    ui::CPalvoBaseHtml* main = ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd);
    if (main && main->m_bPageLoaded) main->CallScriptFunction("fnRemoveMsgNotifier", {std::to_string(contactId)});
}

void RegisterChatMethods() {
    RegisterNotifierMethods();
    RegisterChatSkinMethods();
    static std::once_flag once;
    std::call_once(once, [] {
        using ui::ExternalArgs;
        using ui::ScriptValue;
        ui::RegisterExternalHandler("fnWrittingNotify", [](const ExternalArgs& a) {
            const int64_t id = a.Id(1);
            Later([id] {
                if (chat::CPalvoChat* w = FindChatWindow(id, chat::CHAT_SINGLE)) chat::SendTypingNotice(*w);
            });
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnHistoryShowPage", [](const ExternalArgs& a) {
            const int32_t page = a.Number(1);
            const int64_t id = a.Id(2);
            Later([page, id] {
                // A crowd window pages with its crowd id.
                chat::CPalvoChat* w = FindChatWindow(id, chat::CHAT_SINGLE);
                if (!w) w = FindChatWindow(id, chat::CHAT_CROWD);
                if (w) w->Conversation().ShowHistoryView(page);
            });
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnIsClassicChatUI", [](const ExternalArgs&) {
            return ScriptValue::Bool(model::Session().g_Options.palvo_opt_classic_chat_ui != 0);
        });
        ui::RegisterExternalHandler("fnIsClassicChatTimeFormat", [](const ExternalArgs&) {
            return ScriptValue::Bool(model::Session().g_Options.palvo_opt_classic_chat_time != 0);
        });
        // Outside the page's call, so the window may ask the page back.
        ui::RegisterExternalHandler("fnCrowdMemberSelected", [](const ExternalArgs& a) {
            const int64_t member = a.Id(1);
            const int64_t crowd = a.Id(2);
            Later([member, crowd] {
                if (chat::CPalvoChat* w = FindChatWindow(crowd, chat::CHAT_CROWD))
                    if (w->Crowd()) w->Crowd()->ShowWhisper(member, false);
            });
            return ScriptValue();
        });
    });
}

}  // namespace mainwnd
