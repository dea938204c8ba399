// The contacts controller: page dialogs and menus on one side, the
// display-free edits of main/core/contact_edits on the other.
#include "main/contacts_controller.h"
#include "main/conference_controller.h"

#include <filesystem>
#include <mutex>

#include "main/accounts.h"
#include "main/chat_list.h"
#include "main/core/page_args.h"
#include "main/core/portraits_http.h"
#include "main/core/session.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "main/peer_message.h"
#include "model/contact_groups.h"
#include "model/crowd_html.h"
#include "model/globals.h"
#include "model/history.h"
#include "model/option_lists.h"
#include "model/page_lists.h"
#include "model/portraits.h"
#include "model/profile_dictionary.h"
#include "model/recent_contacts.h"
#include "model/record_lists.h"
#include "model/search_form.h"
#include "model/temp_files.h"
#include "chat/palvo_chat.h"
#include "chat/session_history.h"
#include "net/stranger_msg.h"
#include "util/json.h"
#include "util/md5.h"
#include "util/session_globals.h"
#include "platform/thread.h"
#include "ui/external_object.h"
#include "ui/param_blocks.h"
#include "ui/popup_menu.h"
#include "util/log.h"
#include "util/paths.h"

namespace mainwnd {

// Page script calls arrive as external methods on one side and menu commands on the other. Page
// edits are mostly packed into an owned payload and posted to the main window, whose handlers take
// the payload, run the contact edit and then refresh the desktop list. Edits to groups get a
// reporter that sends the change back through the page to the service. Work on the network or on
// portrait downloads goes to worker threads, which report back by posted message. Calls into the
// page are mostly guarded by m_bDocComplete, since a page still loading has no functions to call.
ContactsController::ContactsController(CPalvoDlg& dlg, InfoCard& info, DesktopView& desktop, CrowdLists& crowds)
    : MainController(dlg), m_info(info), m_desktop(desktop), m_crowds(crowds) {}

using ui::ExternalArgs;
using ui::ScriptValue;

namespace {

// The test is on the id inside the returned copy, not on the argument, so it depends on a failed
// lookup leaving a negative id there. Group id 0 counts as an own group.
bool IsOwnGroup(int32_t groupId) { return model::GetGroupCopy(groupId).m_nGroupID >= 0; }

// A contact without a nickname is shown by its number: id 1001 with an empty nickname gives
// "1001".
std::string DisplayName(const model::ContactRecord& c) {
    return c.m_strNickname.empty() ? std::to_string(c.m_n64ContactID) : c.m_strNickname;
}

// The notice that makes the sender a contact on the new contact's side.
void SendContactAddedNotice(net::EngineRuntime& rt, const model::ContactRecord& c) {
    // The request is filled completely on the calling thread, so the worker never reads the
    // contact record, which may be changed or removed meanwhile.
    net::StrangerRequest req;
    req.type = net::TYPE_CONTACTADDEDNOTIFY;
    req.targetId = c.m_n64ContactID;
    req.targetOnline = c.m_bOnline;
    for (int i = 0; i < 4; ++i) req.targetKey[i] = c.m_anSessionKey[i];
    // Each slot holds only an address and a port, so its position is all that tells the eight
    // apart: 0 to 3 take the peer's own addresses, 4 to 7 those of its servers, both in the same
    // order. Keep the order when editing.
    req.addrs[0] = {c.m_strIP, c.m_nPort};
    req.addrs[1] = {c.m_strIPHS, c.m_nPortHS};
    req.addrs[2] = {c.m_strIPMS, c.m_nPortMS};
    req.addrs[3] = {c.m_strIPRS, c.m_nPortRS};
    req.addrs[4] = {c.m_strPSIP, c.m_nPSPort};
    req.addrs[5] = {c.m_strHSIP, c.m_nHSPort};
    req.addrs[6] = {c.m_strMSIP, c.m_nMSPort};
    req.addrs[7] = {c.m_strRSIP, c.m_nRSPort};
    // The request is captured by value because this function returns before the thread has
    // finished with it. The engine runtime is captured by reference and has to outlive the thread.
    platform::StartThread("stranger-msg", [&rt, req] { net::ThreadSendMsgToStranger(rt, req); });
}

// Puts a new contact's portrait in place: the copy a search left, else a
// download on a worker (never on the UI thread), which tells the window.
void EnsurePortrait(const model::ContactRecord& c) {
    // The order of the two tests matters: without a portrait path there is nothing to place, and
    // PlaceTempPortrait is tried before any download, so a copy already on disk costs no network
    // traffic.
    if (model::GetContactPortraitPath(c.m_n64ContactID).empty() || PlaceTempPortrait(c.m_n64ContactID)) return;
    const std::string temp = model::GetTempPortraitPath(c.m_n64ContactID);
    const std::string domain = c.m_strFsDomain;
    // The two names differ on purpose: the server's is the id, a dot and the portrait field (id
    // 1001 and "a.jpg" give "1001.a.jpg"), while the local one is the MD5 of the id's decimal text
    // alone.
    const std::string server = std::to_string(c.m_n64ContactID) + "." + c.m_strPortraitFile;
    const std::string local = util::Md5Hex(std::to_string(c.m_n64ContactID));
    // The strings are captured by value, since the contact reference may be gone when the worker
    // runs.
    platform::StartThread("portrait", [domain, server, local, temp] {
        model::DownloadContactPortrait(DownloadPortraitFile, domain, server, local, 0);
        std::error_code e;
        // The error code overload keeps a file that cannot be removed from throwing out of the
        // worker, which would end the program.
        if (!temp.empty()) std::filesystem::remove(temp, e);
        // Posted whatever the download's outcome, because its result is not looked at here. The
        // worker touches no window itself.
        platform::PostToMainWindow(platform::WM_PORTRAITSUPDATED);
    });
}

// An application to add the user (type 13) by the stranger road.
void SendApplication(net::EngineRuntime& rt, const ui::UserMsgParams& p) {
    // The target id comes from the page's arguments, so zero or a negative number is dropped
    // before a thread is started for it.
    if (p.m_n64Target <= 0) return;
    net::StrangerRequest req;
    req.type = net::TYPE_APPLYTOADDCONTACT;
    req.targetId = p.m_n64Target;
    req.targetOnline = p.m_nOnline;
    req.text = p.m_strWords;
    for (int i = 0; i < 4; ++i) req.targetKey[i] = p.m_anSessionKey[i];
    for (int i = 0; i < 8; ++i) req.addrs[i] = {p.m_addr[i].m_strIP, p.m_addr[i].m_nPort};
    platform::StartThread("stranger-msg", [&rt, req] { net::ThreadSendMsgToStranger(rt, req); });
}

}  // namespace

// Turns a notice from somebody who added this user into a contact of our own. The sender's record
// is looked for among the strangers first, then among the LAN users; a sender in neither list is
// refused with false, and the caller then shows nothing.
bool OnContactAddedNotice(const model::MessageRecord& r) {
    const int64_t sender = r.m_n64SenderID;
    model::ContactRecord c = model::GetStrangerInCopy(sender);
    if (c.m_n64ContactID <= 0) c = model::GetLanUserCopy(sender);
    if (c.m_n64ContactID <= 0) return false;
    // A payload that cannot be read does not refuse the notice: the contact is still added, with
    // the values its stranger or LAN record already had. A readable one replaces the online
    // seconds, the paid flag and the nickname.
    if (auto packet = net::StrangerMsgPacket::Read(r.m_abyPayload.data(), r.m_abyPayload.size())) {
        c.m_n64OnlineSeconds = packet->onlineSeconds;
        c.m_bPaidMember = static_cast<int32_t>(packet->paid);
        model::SetNickname(c, packet->nickname);
    }
    // FileAddedContact decides the group and returns it, so it has to run before
    // InsertAddedContact stores the record; the other order would store the contact with its old
    // group number.
    c.m_nGroupID = FileAddedContact(sender, model::kDefaultGroupID);
    InsertAddedContact(c);
    return true;
}

// Has the page submit the applicant to the service as a contact again. It is a free function
// without a controller, so it finds the page through the main window's handle and gives up quietly
// when there is no window or its page is still loading.
void ReAddApplicant(int64_t sender) {
    ui::CPalvoBaseHtml* dlg = ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd);
    if (!dlg || !dlg->m_bDocComplete) return;
    const model::ContactRecord c = model::GetContactCopy(sender);
    // Somebody still in the contact list keeps the present group and name. Otherwise the default
    // group is used and the id stands in for the name: an unknown 1001 is submitted as "1001",
    // "1001" and the default group's number.
    const int32_t group = c.m_n64ContactID > 0 ? c.m_nGroupID : model::kDefaultGroupID;
    dlg->Call("fnAddContactsSubmitToServer", {std::to_string(sender), c.m_n64ContactID > 0 ? model::GetNicknameOrId(c) : std::to_string(sender),
                                              std::to_string(group), "NO_PROMPT_ADDCONTACT_RESULT"});
}

// ---- Page methods ----

void ContactsController::RegisterExternalMethods() {
    // This method needs the controller, so it is registered on this window's page. The ones below
    // capture nothing and go into the shared registration. Page arguments are counted from 1.
    Dlg().OnPageCall("fnConfigGroupSubmit", [this](const ExternalArgs& a) {
        ConfigGroup(a.Number(1), a.Number(2), a.Number(3));
        return ScriptValue();
    });
    // The shared methods are registered once for the process, even if this function runs again for
    // another controller. For that reason none of these lambdas may capture this: it would keep
    // pointing at the first controller.
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterExternalMethod("fnTranslateCity", [](const ExternalArgs& a) {
            return ScriptValue::Text(model::GetProfileDictionary().GetCityName(a.Number(1), a.Number(2)));
        });
        // The second argument picks the purpose of the list: non-zero for the profile form, zero
        // for the search form.
        ui::RegisterExternalMethod("fnGetCitySelectOptionsHTMLbyAreaID", [](const ExternalArgs& a) {
            const auto use = a.Number(2) ? model::CityOptionsFor::Profile : model::CityOptionsFor::Search;
            return ScriptValue::Text(model::BuildCityOptions(model::GetProfileDictionary(), a.Number(1), 0, use));
        });
        ui::RegisterExternalMethod("fnIsContact", [](const ExternalArgs& a) { return ScriptValue::Bool(model::IsContact(a.Id(1))); });
        // The portrait file of a contact, crowd or search row that is on disk, else "".
        ui::RegisterExternalMethod("fnGetPortraitFile",
                 [](const ExternalArgs& a) { return ScriptValue::Text(model::GetPortraitFileToShow(a.Id(1))); });
        ui::RegisterExternalMethod("fnIsContactInBlacklist",
                 [](const ExternalArgs& a) { return ScriptValue::Bool(model::IsBlacklisted(a.Id(1))); });
        ui::RegisterExternalMethod("fnLocateContactsInputed",
                 [](const ExternalArgs& a) { return ScriptValue::Text(model::SearchContacts(a.Text(1))); });
        // The return value tells the page only that the name was acceptable and the request was
        // queued. The group is made later, in OnCreateGroup, which can still end without one.
        ui::RegisterExternalMethod("fnCreateGroupSubmit", [](const ExternalArgs& a) {
            const std::string name = a.Text(1);
            // The -1 excludes no group from the comparison, so any existing group with this name
            // makes it taken.
            if (name.empty() || !model::IsGroupNameFree(name, -1)) return ScriptValue::Bool(false);
            platform::PostToMainWindow(platform::WM_CREATEGROUP, platform::MakePayload<std::string>(name));
            return ScriptValue::Bool(true);
        });
        ui::RegisterExternalMethod("fnRenameGroupSubmit", [](const ExternalArgs& a) {
            const std::string name = a.Text(1);
            const int32_t id = a.Number(2);
            // Passing the group's own id exempts it from the comparison, so submitting its present
            // name unchanged is not refused as a duplicate.
            if (name.empty() || !model::IsGroupNameFree(name, id)) return ScriptValue::Bool(false);
            platform::PostToMainWindow(platform::WM_RENAMEGROUP, platform::MakePayload<ui::IntText>(ui::IntText{id, name}));
            return ScriptValue::Bool(true);
        });
        ui::RegisterExternalMethod("fnGroupMembersChanged", [](const ExternalArgs& a) {
            // The page passes the members text first and the group id second, while IntText takes
            // the number first; hence the crossed indexes.
            platform::PostToMainWindow(platform::WM_GROUPMEMBERSCHANGED, platform::MakePayload<ui::IntText>(ui::IntText{a.Number(2), a.Text(1)}));
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnGlobalCfmOK", [](const ExternalArgs& a) {
            platform::PostToMainWindow(platform::WM_GLOBALCFMOK, platform::MakePayload<ui::GlobalCfmParams>(ui::GlobalCfmParams{a.Number(1), a.Id(2)}));
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnAddContactsSucceed", [](const ExternalArgs& a) {
            platform::PostToMainWindow(platform::WM_ADDCONTACTSSUCCEED, platform::MakePayload<ui::IntText>(ui::IntText{a.Number(2), a.Text(1)}));
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnAppendSearchResultPreparing", [](const ExternalArgs& a) {
            // Here the page's order is the number first and the text second, and TextInt wants the
            // text first. The number tells contact results (0) from crowd results (1) in
            // OnSearchPortraitsReady.
            platform::PostToMainWindow(platform::WM_SEARCHRESULTPREPARING, platform::MakePayload<ui::TextInt>(ui::TextInt{a.Text(2), a.Number(1)}));
            return ScriptValue();
        });
        // Args: user_id, words, online, key, then the peer's RS/MS/HS/PS-seen ports and
        // addresses, then its RS/MS/HS/PS servers' ports and addresses.
        ui::RegisterExternalMethod("fnAddContactApply", [](const ExternalArgs& a) {
            auto p = std::make_unique<ui::UserMsgParams>();
            p->m_nKind = ui::UserMsgParams::TYPE_APPLYTOADDCONTACT;
            // FillUserMsgParams takes the values in reverse of the page's order, so the indexes
            // run down from 20 to 3. Arguments 5 to 8 are the peer's ports and 9 to 12 its
            // addresses, 13 to 16 the servers' ports and 17 to 20 their addresses. A shifted index
            // would pair an address with another one's port.
            ui::FillUserMsgParams(*p, a.Text(20), a.Text(19), a.Text(18), a.Text(17), a.Number(16), a.Number(15),
                                  a.Number(14), a.Number(13), a.Text(12), a.Text(11), a.Text(10), a.Text(9), a.Number(8),
                                  a.Number(7), a.Number(6), a.Number(5), a.Text(4), a.Number(3));
            p->m_strWords = a.Text(2);
            p->m_n64Target = a.Id(1);
            // Ownership of the parameters passes to the message; the WM_ADDCONTACTAPPLY handler
            // takes them back with Take.
            platform::PostToMainWindow(platform::WM_ADDCONTACTAPPLY, platform::ToPayload(std::move(p)));
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnRightClickPopupMenu", [](const ExternalArgs& a) {
            // 1: a search result, 0: the contact or crowd list.
            platform::PostToMainWindow(platform::WM_CONTACTMENU, platform::MakePayload<int64_t>(a.Id(2)), 0, a.Number(1));
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnUpdateContactMemo", [](const ExternalArgs& a) {
            // Called once the service has taken the memo.
            model::SetContactMemo(a.Id(2), a.Text(1));
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnGetAllContactsJSON", [](const ExternalArgs&) { return ScriptValue::Text(model::AllContactsToJson()); });
        ui::RegisterExternalMethod("fnGetGroupsJSON", [](const ExternalArgs&) { return ScriptValue::Text(model::GroupsToPageJson()); });
        ui::RegisterExternalMethod("fnGetGroupMembersJSON",
                 [](const ExternalArgs& a) { return ScriptValue::Text(model::GroupMembersToJson(a.Number(1))); });
        ui::RegisterExternalMethod("fnGetRecents", [](const ExternalArgs&) { return ScriptValue::Text(model::RecentContactsForPage()); });
        // The add-contact dialog's groups, the one new contacts went to last selected.
        ui::RegisterExternalMethod("fnAddContactGetGroupsHTML",
                 [](const ExternalArgs&) { return ScriptValue::Text(model::BuildGroupListHtml(Accounts().g_vecAccounts)); });
        ui::RegisterExternalMethod("fnGroupMembersConfigCanceled", [](const ExternalArgs&) {
            platform::PostToMainWindow(platform::WM_GROUPMEMBERSCFGCANCELED);
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnSearchConditionReset", [](const ExternalArgs& a) {
            platform::PostToMainWindow(platform::WM_SEARCHCONDITIONRESET, {}, a.Number(1));
            return ScriptValue();
        });
    });
}

void ContactsController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    // The order inside counts: the contact has to be inserted before the desktop can show the list
    // holding it, and a refused notice returns before either the list or the notifier is touched.
    Dlg().PeerActions().On(chat::PeerAction::ContactAdded, [this](model::MessageRecord& r) {
        if (!OnContactAddedNotice(r)) return;
        // The list that now holds the new contact comes into view.
        m_desktop.ShowContactInDesktop(r.m_n64SenderID);
        NotifyNewMessage(Dlg().Faces(), r);
    });
    Dlg().PeerActions().On(chat::PeerAction::ReAddApplicant,
                           [](model::MessageRecord& r) { ReAddApplicant(r.m_n64SenderID); });
    maps.OnMessage(platform::WM_CREATEGROUP, [this](platform::Message& m) { return OnCreateGroup(m); });
    maps.OnMessage(platform::WM_RENAMEGROUP, [this](platform::Message& m) { return OnRenameGroup(m); });
    maps.OnMessage(platform::WM_GROUPMEMBERSCHANGED, [this](platform::Message& m) { return OnGroupMembersChanged(m); });
    maps.OnMessage(platform::WM_GLOBALCFMOK, [this](platform::Message& m) { return OnGlobalCfmOK(m); });
    maps.OnMessage(platform::WM_ADDCONTACTSSUCCEED, [this](platform::Message& m) { return OnAddContactsSucceed(m); });
    maps.OnMessage(platform::WM_SEARCHRESULTPREPARING, [this](platform::Message& m) { return OnSearchResultPreparing(m); });
    maps.OnMessage(platform::WM_SEARCHPORTRAITSREADY, [this](platform::Message& m) { return OnSearchPortraitsReady(m); });
    maps.OnMessage(platform::WM_SEARCHCONDITIONRESET, [this](platform::Message& m) { return OnSearchConditionReset(m); });
    maps.OnMessage(platform::WM_CONTACTBLACKLISTED, [this](platform::Message& m) { return OnContactBlacklisted(m); });
    // The handler only takes the parameters and starts the sending thread, so the UI thread does
    // not wait for the network.
    maps.OnMessage(platform::WM_ADDCONTACTAPPLY, [this](platform::Message& m) {
        if (auto p = m.Take<ui::UserMsgParams>()) SendApplication(Dlg().EngineRt(), *p);
        return int64_t{0};
    });
    maps.OnMessage(platform::WM_DELUSER, [this](platform::Message& m) { return OnDelUser(m); });
}

// ---- Prompts and dialogs ----

void ContactsController::PromptCfm(GlobalCfmKind kind, const std::string& name, const std::string& para) {
    // Asks the user through the page. The kind and the parameter travel as text and are expected
    // back through fnGlobalCfmOK, so for deleting contact 1001 OnGlobalCfmOK receives
    // CFM_DELETE_CONTACT and 1001. Nothing is changed until that answer comes.
    if (!Dlg().m_bDocComplete) return;
    Dlg().Call("fnPromptGlobalCfmDlg", {GlobalCfmText(kind, name), std::to_string(kind), para});
}

// The form is built anew at each opening from the session's stored search conditions, so the last
// search's values are carried into it.
void ContactsController::DlgSearchContactInit() {
    if (!Dlg().m_bDocComplete) return;
    m_info.CloseInfoDlg();
    const std::string html =
        model::BuildSearchDialogHtml(model::GetProfileDictionary(), model::Session().g_SearchConditions);
    Dlg().Call("fnDlgSearchContactInit", {html});
}

void ContactsController::CreateGroup() {
    if (!Dlg().m_bDocComplete) return;
    size_t groups = 0;
    {
        // The lock covers just the reading of the size and is released before the page is called,
        // so script never runs while the global lists are held.
        std::lock_guard lock(model::g_csGlobal);
        groups = model::Lists().g_vecContactGroups.size();
    }
    // The limit itself is already full: with kMaxOwnGroups groups in the list a further one is
    // refused, with one fewer the dialog opens.
    if (groups >= static_cast<size_t>(kMaxOwnGroups)) m_desktop.PromptGlobalErr(kGroupLimitText, 0);
    else Dlg().Call("fnCreateGroup");
}

void ContactsController::ConfigGroup(int32_t hideTo, int32_t screenTo, int32_t groupId) {
    // The namespace is needed: inside the class the plain name finds this member, which hides the
    // free function and takes no reporter. OnCreateGroup has the same need.
    mainwnd::ConfigGroup(hideTo, screenTo, groupId, Reporter());
}

// Hands a group change to the page, which passes it to the service. A report made while the page
// is not loaded is dropped, not kept for later.
void ContactsController::UpdateGroupsChangedToServer(const GroupsReport& r) {
    if (!Dlg().m_bDocComplete) return;
    Dlg().Call("fnUpdateGroupsChangedToServer",
               {r.m_strContactIds, std::to_string(r.m_nGroupID), r.m_strGroupsJson, std::to_string(r.m_nType)});
}

GroupsReporter ContactsController::Reporter() {
    // The reporter holds this controller's pointer, so it may be used only while the controller
    // lives. The edits get it as a function and so need not know about the page.
    return [this](const GroupsReport& r) { UpdateGroupsChangedToServer(r); };
}

void ContactsController::Refresh(int32_t view, int32_t keepPage) {
    m_desktop.RefreshDesktop(view, keepPage);
}

// ---- Commands ----

void ContactsController::BindCommands(ui::WindowMaps& maps) {
    // One handler serves the whole id range, both ends included; MoveMenuContact works out the
    // destination from the id.
    maps.OnCommands(ID_MOVETO_GROUP_FIRST, ID_MOVETO_BLACKLIST, [this](uint32_t nID) { MoveMenuContact(nID); });
    maps.OnCommand(ID_SEARCH_CONTACT, [this] { DlgSearchContactInit(); });
    maps.OnCommand(ID_LOCATE_CONTACT, [this] {
        if (Dlg().m_bDocComplete) Dlg().Call("fnShowLocateContact");
    });
    maps.OnCommand(ID_NEW_GROUP, [this] { CreateGroup(); });
    maps.OnCommand(ID_GROUP_RENAME, [this] {
        // The group is read when the command runs, not when it is bound, so the command acts on
        // the group shown at that moment. The rename and delete commands both skip a group that is
        // not an own one.
        const int32_t shown = model::Session().g_nDefaultGroupId;
        if (Dlg().m_bDocComplete && IsOwnGroup(shown))
            Dlg().Call("fnRenameGroup", {std::to_string(shown), model::GetGroupName(shown)});
    });
    maps.OnCommand(ID_GROUP_MEMBERS, [this] { ConfigGroupMembers(model::Session().g_nDefaultGroupId); });
    maps.OnCommand(ID_GROUP_DELETE, [this] {
        const int32_t shown = model::Session().g_nDefaultGroupId;
        if (IsOwnGroup(shown)) PromptCfm(CFM_DELETE_GROUP, model::GetGroupName(shown), std::to_string(shown));
    });
    BindContactFlagCommands(maps);
    maps.OnCommand(ID_CONTACT_MEMO, [this] { EditContactMemo(); });
    maps.OnCommand(ID_RECENT_CONTACTS, [this] {
        if (!Dlg().m_bDocComplete) return;
        Dlg().Call("fnCloseSearch");
        Dlg().Call("fnShowRecentContacts", {model::RecentContactsForPage()});
    });
    maps.OnCommand(ID_CONTACT_DELETE, [this] {
        // The contact is looked up again by the id the menu was opened on. If it was removed while
        // the menu stood open, the copy has no positive id and no question is asked.
        const model::ContactRecord c = model::GetContactCopy(model::Session().g_n64MenuContactID);
        if (c.m_n64ContactID > 0) PromptCfm(CFM_DELETE_CONTACT, DisplayName(c), std::to_string(c.m_n64ContactID));
    });
}

namespace {

// Every contact, each marked whether it belongs to the group: the page's
// dialog lists them all with the members ticked. "" when there is no contact.
std::string GroupMembersDialogJson(int32_t groupId) {
    Json::Value list(Json::arrayValue);
    {
        std::lock_guard lock(model::g_csGlobal);
        for (const model::ContactRecord& c : model::Lists().g_vecContacts) {
            Json::Value o(Json::objectValue);
            o["m_n64ContactID"] = Json::Int64(c.m_n64ContactID);
            o["m_strNickname"] = model::GetNicknameOrId(c);
            o["m_bPortraitSetted"] = c.m_bPortraitSetted;
            o["m_strPortraitFile"] = model::GetPortraitFileToShow(c.m_n64ContactID);
            o["m_bHideToPeer"] = c.m_bHideToPeer;
            o["m_bShowToPeer"] = c.m_bShowToPeer;
            o["m_bScreenToPeer"] = c.m_bScreenToPeer;
            o["b_ismember"] = c.m_nGroupID == groupId ? 1 : 0;
            list.append(o);
        }
    }
    return list.empty() ? std::string() : util::JsonToStyledText(list);
}

}  // namespace

// Opens the members dialog for an own group only. The ticked result comes back through
// fnGroupMembersChanged and is applied in OnGroupMembersChanged.
void ContactsController::ConfigGroupMembers(int32_t groupId) {
    if (!Dlg().m_bDocComplete || !IsOwnGroup(groupId)) return;
    Dlg().Call("fnConfigGroupMembers", {std::to_string(groupId), model::GetGroupName(groupId), GroupMembersDialogJson(groupId)});
}

void ContactsController::BindContactFlagCommands(ui::WindowMaps& maps) {
    using Toggle = std::optional<int32_t> (*)(int64_t);
    // One row describes a menu toggle completely: the command, the edit, the page function and how
    // its arguments are laid out. A new flag of the same kind needs a row, not another handler.
    struct FlagRow {
        uint32_t id;
        Toggle toggle;
        const char* pageFn;
        bool idFirst;  // the page function takes the id before the flag
        bool goneAsZero;  // a target that is no contact (any more) reaches the page with 0
    };
    static constexpr FlagRow kRows[] = {
        {ID_HIDE_TO_PEER, mainwnd::ToggleHideToPeer, "fnUpdateContactHideToPeerFlag", false, false},
        {ID_SHOW_TO_PEER, mainwnd::ToggleShowToPeer, "fnUpdateContactShowToPeerFlag", false, true},
        {ID_SCREEN_TO_PEER, mainwnd::ToggleScreenToPeer, "fnUpdateContactScreenToPeerFlag", false, true},
        {ID_CARE_ONLINE, mainwnd::ToggleCareOnline, "fnUpdateCareOnlineToServer", true, false},
    };
    // Capturing row by value copies the whole row into the handler, so each command keeps its own
    // settings after the loop has moved on.
    for (const FlagRow& row : kRows)
        maps.OnCommand(row.id, [this, row] {
            // Tested before the toggle, not after: otherwise the local flag would flip with nobody
            // to tell the page or the service.
            if (!Dlg().m_bDocComplete) return;
            const int64_t id = model::Session().g_n64MenuContactID;
            // Otherwise such a target changes nothing and reaches neither the
            // page nor the service.
            const auto f = row.goneAsZero ? std::optional<int32_t>(row.toggle(id).value_or(0)) : row.toggle(id);
            // An empty result means the toggle changed nothing. For rows with goneAsZero it has
            // already become 0 and goes on to the page.
            if (!f) return;
            const std::string idText = std::to_string(id), flag = std::to_string(*f);
            // With contact 1001 and a new flag of 1, the care-online row calls its page function
            // with "1001", "1", the other rows with "1", "1001".
            if (row.idFirst) Dlg().Call(row.pageFn, {idText, flag});
            else Dlg().Call(row.pageFn, {flag, idText});
        });
}

// Opens the memo editor with the stored text. Nothing is saved here: the new memo is written by
// fnUpdateContactMemo once the page reports it accepted.
void ContactsController::EditContactMemo() {
    m_info.CloseInfoDlg();
    const int64_t id = model::Session().g_n64MenuContactID;
    const model::ContactRecord c = model::GetContactCopy(id);
    if (!Dlg().m_bDocComplete) return;
    Dlg().Call("fnMemoEdit", {std::to_string(id), MemoEditName(c), model::GetPortraitFileToShow(id), c.m_strMemo});
}

// Moves the contact the menu was opened on. The blacklist and the friends entry have ids of their
// own and are tested first; for the rest the distance from ID_MOVETO_GROUP_FIRST is the group id,
// so ID_MOVETO_GROUP_FIRST + 3 moves it to group 3. An id that is no longer a contact is left
// alone.
void ContactsController::MoveMenuContact(uint32_t nID) {
    const int64_t id = model::Session().g_n64MenuContactID;
    if (id <= 0 || !model::IsContact(id)) return;
    if (nID == ID_MOVETO_BLACKLIST) {
        // Its chat window goes when it agrees to close: with a transfer under
        // way it says so and stays, and the transfer goes on.
        if (chat::CPalvoChat* w = FindChatWindow(id, chat::CHAT_SINGLE); w && w->CanClose())
            platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
        BlacklistContact(id);
    } else if (nID == ID_MOVETO_FRIENDS) {
        MoveContactToDefaultGroup(id, Reporter());
    } else {
        MoveContactToGroup(id, static_cast<int32_t>(nID - ID_MOVETO_GROUP_FIRST), true, Reporter());
    }
    // Redraws the view that was already open, keeping its page, since the contact may have left
    // the list on screen.
    Refresh(model::Session().g_nDesktopView, 1);
}

// Shared by the menu and by WM_CONTACTBLACKLISTED. It does not refresh the desktop for the
// blacklisted contact itself, so both callers do that afterwards.
void ContactsController::BlacklistContact(int64_t id) {
    const BlacklistOutcome out = MoveContactToBlacklist(id, Reporter());
    // The blacklist is full: the oldest entry goes as a deleted contact.
    if (out.m_n64DroppedID) DeleteContact(out.m_n64DroppedID);
}

// ---- Messages ----

int64_t ContactsController::OnCreateGroup(platform::Message& m) {
    auto name = m.Take<std::string>();
    if (!name) return 0;
    const auto id = mainwnd::CreateGroup(*name, Reporter());
    // No id means no group was made; the desktop then stays on the view it had.
    if (!id) return 0;
    // The new group has to be the current one before the refresh, because view 2 shows the group
    // named by g_nDefaultGroupId.
    model::Session().g_nDefaultGroupId = *id;
    Refresh(2, 0);
    return 0;
}

// The number in the payload is the group id and the text its new name. The group's list is shown
// again afterwards so that the new name appears.
int64_t ContactsController::OnRenameGroup(platform::Message& m) {
    auto p = m.Take<ui::IntText>();
    if (!p) return 0;
    RenameGroup(p->m_strText, p->m_nValue, Reporter());
    m_desktop.ShowGroupContacts(p->m_nValue);
    return 0;
}

int64_t ContactsController::OnGroupMembersChanged(platform::Message& m) {
    auto p = m.Take<ui::IntText>();
    if (!p) return 0;
    // A refused members text leaves the desktop as it is; only an applied change brings the
    // group's list into view.
    if (!SetGroupMembers(p->m_strText, p->m_nValue, Reporter())) {
        util::WriteLogF("group %d: members text refused", p->m_nValue);
        return 0;
    }
    m_desktop.ShowGroupContacts(p->m_nValue);
    return 0;
}

// Carries out what PromptCfm asked about, once the user has agreed. The kind chooses the action
// and the id parameter is read as a contact, crowd, account or group according to it; an unknown
// kind does nothing.
int64_t ContactsController::OnGlobalCfmOK(platform::Message& m) {
    auto p = m.Take<ui::GlobalCfmParams>();
    if (!p || !Dlg().m_bDocComplete) return 0;
    auto& session = model::Session();
    switch (p->m_nType) {
    case CFM_QUIT_WITHOUT_BASEINFO:
        // Cleared before the close is requested, so exit steps that depend on being logged in are
        // skipped: ConnController::HoldsExit, for one, then does not wait for the router.
        g_bLoggedIn = 0;
        Dlg().RequestClose(0);
        break;
    case CFM_DELETE_ACCOUNT: DeleteAccount(p->m_n64Para); break;
    case CFM_DELETE_GROUP: {
        const auto group = static_cast<int32_t>(p->m_n64Para);
        // Both values are taken before the delete, so the choice rests on what was on screen at
        // the time. With group 5 open in view 2, deleting 5 switches to view 1 from its start;
        // with group 6 open nothing is redrawn; in view 1 the list is redrawn on its present page.
        const bool shown = session.g_nDesktopView == 2 && session.g_nDefaultGroupId == group;
        const int32_t view = session.g_nDesktopView;
        DeleteGroup(group, Reporter());
        if (shown) Refresh(1, 0);
        else if (view == 1) Refresh(1, 1);
        break;
    }
    case CFM_DELETE_CONTACT: DeleteContact(p->m_n64Para); break;
    case CFM_DISMISS_CROWD:
        // The owner's check and the single notice after the service's answer
        // are the crowds' own.
        m_crowds.DismissCrowd(p->m_n64Para);
        break;
    case CFM_QUIT_CROWD: {
        const model::CrowdRecord crowd = model::GetCrowdCopy(p->m_n64Para);
        // Leaving a crowd is posted as the removal of a member, with the user's own id as that
        // member.
        platform::PostToMainWindow(platform::WM_CROWDDELMEMBER,
                 platform::MakePayload<ui::IdPair>(ui::IdPair{crowd.m_n64CrowdID, session.g_n64UserID.load()}));
        break;
    }
    default: break;
    }
    return 0;
}

// Removes everything kept for a contact: notifier, record, group membership, recent entry, chat
// window, portrait and history. It is also the way out for the oldest blacklist entry, so it may
// run without the user having asked for this contact. The lists are cleaned before the refresh, or
// the desktop would draw the contact once more.
void ContactsController::DeleteContact(int64_t id) {
    RemoveMsgNotifier(id);
    model::RemoveContact(id);
    model::RemoveIdFromGroups(id);
    model::RemoveRecentContact(id);
    Refresh(model::Session().g_nDesktopView, 1);
    if (chat::CPalvoChat* w = FindChatWindow(id, chat::CHAT_SINGLE))
        platform::PostMessage(w->GetSafeHwnd(), platform::WM_CLOSEHTML);
    std::error_code ec;
    // An empty path means no portrait to remove, and a file already missing only sets the error
    // code.
    if (const std::string path = model::GetContactPortraitPath(id); !path.empty()) std::filesystem::remove(path, ec);
    // The history can refer to pictures in two places, the shared temp folder for sent ones and
    // the user's own received folder, so clearing it needs both.
    model::InlineImageFolders folders;
    folders.sent = util::GetAppSubFolder("temp");
    folders.received = util::GetUserSubFolder("received", util::Process().g_strUserID);
    chat::SessionHistory().ClearHistory(id, model::Session().g_n64UserID, model::Session().g_bEnableMob != 0, folders);
    Dlg().Call("fnContactDeleted", {std::to_string(id)});
}

// Deletes a remembered account's local data: listed temporary files, the account entry, the
// portrait and the data folder. The id came back from the page, so it is checked again here
// although OnDelUser checked it before asking.
void ContactsController::DeleteAccount(int64_t id) {
    const std::string idText = std::to_string(id);
    // Only a remembered account's own folder: never the data-folder root or
    // a path the page made up.
    bool remembered = false;
    for (const auto& a : Accounts().g_vecAccounts) remembered |= a.m_strID == idText;
    if (!remembered || !IsDeletableAccountId(idText)) {
        util::WriteLogF("account %s: not deleted", idText.c_str());
        return;
    }
    model::DeleteListedTempFiles(id);
    Accounts().RemoveAccount(idText);
    std::error_code ec;
    if (const std::string portrait = model::GetCrowdPortraitPath(id); !portrait.empty())
        std::filesystem::remove(portrait, ec);
    // "%s%s": the data folder ends with its separator.
    const std::string root = util::GetUserDataFolder();
    // An empty root would make the path relative to the current directory, so nothing is removed
    // then.
    if (!root.empty()) {
        const std::filesystem::path folder = std::filesystem::path(root) / idText;
        // A last check before a recursive delete: the final path component must be the id itself.
        // Root "/data/" and id "1001" give "/data/1001", whose last component matches.
        if (folder.filename() == idText) std::filesystem::remove_all(folder, ec);
    }
    // Built after RemoveAccount, so the deleted account is gone from the page's list. With no
    // account left the page gets an empty text.
    const std::string users = Accounts().g_vecAccounts.empty() ? std::string() : BuildUsersJson(Accounts().g_vecAccounts);
    Dlg().Call("fnInitUsers", {users});
}

int64_t ContactsController::OnAddContactsSucceed(platform::Message& m) {
    auto p = m.Take<ui::IntText>();
    if (!p) return 0;
    // Stays 0 when the reply holds no contact. With 1001 and 1002 in it, it ends as 1002, and that
    // contact's list is the one opened.
    int64_t last = 0;
    for (model::ContactRecord& c : ParseAddContactsReply(p->m_strText)) {
        last = c.m_n64ContactID;
        // The group asked for goes in and the group actually used comes back, so the record must
        // take it before it is inserted.
        c.m_nGroupID = FileAddedContact(c.m_n64ContactID, p->m_nValue);
        InsertAddedContact(c);
        // Returns without waiting for a download, so a reply with many contacts does not hold up
        // the UI thread.
        EnsurePortrait(c);
        Accounts().SaveJoinGroup(p->m_nValue);
        // Sent after the contact is in our own list, one notice for each contact added, each on a
        // thread of its own.
        SendContactAddedNotice(Dlg().EngineRt(), c);
        // A conference attender added for the conference stays pending until
        // its first heartbeat links it: an announcement now would be refused.
    }
    // The desktop opens the list that holds the (last) new contact.
    if (last) m_desktop.ShowContactInDesktop(last);
    else Refresh(model::Session().g_nDesktopView, 1);
    return 0;
}

int64_t ContactsController::OnSearchResultPreparing(platform::Message& m) {
    auto p = m.Take<ui::TextInt>();
    if (!p) return 0;
    // The rows go to the page once their portraits are on disk.
    platform::StartThread("sr portraits", [text = std::move(p->m_strText), kind = p->m_nValue]() mutable {
        ThreadSRDownloadPortraits(std::move(text), kind);
    });
    return 0;
}

int64_t ContactsController::OnSearchPortraitsReady(platform::Message& m) {
    auto p = m.Take<ui::TextInt>();
    if (!p || !Dlg().m_bDocComplete) return 0;
    if (p->m_nValue == 0) {
        // The call does two things: it hands the page the result rows and returns the conditions
        // the page searched with, which are kept for the next opening of the search dialog.
        const std::string conditions = Dlg().Call("fnAppendSearchResult", {p->m_strText}).AsText();
        // A text over 1,023 bytes is outside what the page writes: conditions stay.
        if (conditions.size() < 1024) ReadSearchConditions(conditions, model::Session().g_SearchConditions);
    } else if (p->m_nValue == 1) {
        Dlg().Call("fnAppendCrowdSearchResult", {p->m_strText});
    }
    return 0;
}

int64_t ContactsController::OnSearchConditionReset(platform::Message& m) {
    if (m.wParam == 0) {
        // The reset has to come first, because DlgSearchContactInit builds the form from these
        // same conditions and would otherwise show the old ones.
        model::ResetSearchConditions();
        DlgSearchContactInit();
    } else {
        // A non-zero value belongs to the crowd search, which is reopened by running its menu
        // command.
        Dlg().OnCommand(ID_SEARCH_CROWD);
    }
    return 0;
}

// The blacklisting was asked for elsewhere and arrives with the id as its payload. The refresh is
// needed here, since BlacklistContact redraws only when an old entry was dropped.
int64_t ContactsController::OnContactBlacklisted(platform::Message& m) {
    auto id = m.Take<int64_t>();
    if (!id) return 0;
    BlacklistContact(*id);
    Refresh(model::Session().g_nDesktopView, 1);
    return 0;
}

// Only asks the question; the deletion follows in DeleteAccount after the user agrees. An id that
// is not remembered, or that IsDeletableAccountId refuses, brings up no prompt.
int64_t ContactsController::OnDelUser(platform::Message& m) {
    auto id = m.Take<std::string>();
    if (!id) return 0;
    bool remembered = false;
    for (const auto& a : Accounts().g_vecAccounts) remembered |= a.m_strID == *id;
    if (remembered && IsDeletableAccountId(*id)) PromptCfm(CFM_DELETE_ACCOUNT, *id, *id);
    return 0;
}

}  // namespace mainwnd
