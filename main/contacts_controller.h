#pragma once
// Contacts and groups on the main window: the contact search and its
// results, adding contacts, the own groups (create, rename, members, delete),
// moves between groups and to the blacklist, the contact menu, the global
// confirmations and the dictionary lookups the pages ask for.

#include <cstdint>
#include <string>

#include "main/core/contact_edits.h"
#include "model/message_record.h"
#include "main/main_controller.h"
#include "main/main_faces.h"

namespace mainwnd {

// Menu commands of the contact menus.
enum : uint32_t {
    ID_MOVETO_GROUP_FIRST = 4100,  // + own group id
    ID_MOVETO_FRIENDS = 4199,
    ID_MOVETO_BLACKLIST = 4200,
    ID_CONTACT_DELETE = 33239,
    ID_HIDE_TO_PEER = 33234,
    ID_CARE_ONLINE = 33244,
    ID_SHOW_TO_PEER = 33406,
    ID_SCREEN_TO_PEER = 33408,
    ID_CONTACT_MEMO = 33409,
    ID_RECENT_CONTACTS = 33148,
    ID_SEARCH_CONTACT = 33416,
    ID_SEARCH_CROWD = 33417,
    ID_LOCATE_CONTACT = 33341,
    ID_NEW_GROUP = 33420,
    // The group shown in the desktop (view 2).
    ID_GROUP_MEMBERS = 33335,
    ID_GROUP_RENAME = 33336,
    ID_GROUP_DELETE = 33337,
};

// A user who added me (type 14 by the stranger road): the user becomes my
// contact with the friends (the caller draws the desktop again). False when
// no stranger record names the sender.
bool OnContactAddedNotice(const model::MessageRecord& r);
// An application from a contact or crowd member: added back to its group
// without a prompt (the page's add-contacts call, answer as usual).
void ReAddApplicant(int64_t sender);

class ContactsController : public MainController, public GroupMembers {
public:
    ContactsController(CPalvoDlg& dlg, InfoCard& info, DesktopView& desktop, CrowdLists& crowds);

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    // The members dialog of an own group (the page answers with the new
    // member list).
    void ConfigGroupMembers(int32_t groupId) override;

    void PromptGlobalErr(const std::string& text, int32_t disabled);
    void DlgSearchContactInit();
    void CreateGroup();
    void ConfigGroup(int32_t hideTo, int32_t screenTo, int32_t groupId) override;
    void UpdateGroupsChangedToServer(const GroupsReport& report);
    GroupsReporter Reporter();

private:
    InfoCard& m_info;
    DesktopView& m_desktop;
    CrowdLists& m_crowds;


    void BindCommands(ui::WindowMaps& maps);
    int64_t OnCreateGroup(platform::Message& m);
    int64_t OnRenameGroup(platform::Message& m);
    int64_t OnGroupMembersChanged(platform::Message& m);
    int64_t OnGlobalCfmOK(platform::Message& m);
    int64_t OnAddContactsSucceed(platform::Message& m);
    int64_t OnSearchResultPreparing(platform::Message& m);
    int64_t OnSearchPortraitsReady(platform::Message& m);
    int64_t OnSearchConditionReset(platform::Message& m);
    int64_t OnContactBlacklisted(platform::Message& m);
    int64_t OnDelUser(platform::Message& m);

    void MoveMenuContact(uint32_t nID);
    void BindContactFlagCommands(ui::WindowMaps& maps);
    void EditContactMemo();
    void BlacklistContact(int64_t id);
    void DeleteContact(int64_t id);
    void DeleteAccount(int64_t id);
    void PromptCfm(GlobalCfmKind kind, const std::string& name, const std::string& para);
    void Refresh(int32_t view, int32_t keepPage);
};

}  // namespace mainwnd
