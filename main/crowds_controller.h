#pragma once
// Crowds on the main window: creating and joining them, their data fetched
// through the page, quitting, removing members and dismissing, the notices
// members send each other, and the desktop's crowd lists (views 3 and 4).
// The page-callable crowd methods are registered here. UI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "main/main_controller.h"
#include "main/main_faces.h"
#include "model/message_record.h"

namespace mainwnd {

// The longest the exit waits for crowd notices on their way (as long as the
// file transfers' exit road waits for its senders).
inline constexpr int64_t kExitNoticesWaitMs = 5000;

class CrowdsController : public MainController, public CrowdLists {
public:
    CrowdsController(CPalvoDlg& dlg, const SessionHooks& hooks, InfoCard& info, DesktopView& desktop, PortraitUpkeep& portraits);
    ~CrowdsController() override;

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    // The crowd dialogs of the page: creation (one own crowd at most), search
    // and, for the owner, the settings, opened once the crowd's data is known.
    void CreateCrowd();
    // The user owns as many crowds as one may.
    static bool CreatedCrowdsFull();
    void DlgSearchCrowdInit();
    void OnMenuConfigCrowd(int64_t crowdId);
    void ConfigCrowd(int64_t crowdId);

    void ShowCreatedCrowds() override;
    void ShowAttendedCrowds() override;
    void ShowCrowdInDesktop(int64_t crowdId);

    // Asks the page for the crowd's data unless a fetch is under way.
    void GetCrowdData(int64_t crowdId);
    // Quits the crowd (member == the user) or, for the owner, removes a member.
    void DeleteCrowdMember(int64_t crowdId, int64_t memberId);
    // The owner's confirmed dismissal: the service is asked; the members are
    // told once it has answered.
    void DismissCrowd(int64_t crowdId) override;

    // A received notice of types 16 to 19 or 46.
    void OnCrowdNotice(const model::MessageRecord& record);

    // The exit road: true while crowd notices (also those kept for members
    // not yet reachable) are on their way and the exit should wait for them
    // (a member removed or the notice changed just before); `resume` runs
    // once they are through or at most kExitNoticesWaitMs later.
    bool HoldsExit(const std::function<void()>& resume) override;

    // An application to join (type 33): whether it is for a crowd the user
    // owns, so that the notifier shows it.
    bool OnCrowdApplication(const model::MessageRecord& record);
    // An acceptance (type 34): the crowd joins the lists once the service's
    // crowd data confirm it.
    void OnCrowdAcceptance(const model::MessageRecord& record);

    // A crowd text from a sender the crowd's member list does not show while
    // that list is on its way, or a notice whose sender only the crowd's data
    // can vouch for: kept as it came, and the list asked for.
    void HoldCrowdText(const model::MessageRecord& record);

private:
    const SessionHooks& m_hooks;
    InfoCard& m_info;
    DesktopView& m_desktop;
    PortraitUpkeep& m_portraits;

    void BindCommands(ui::WindowMaps& maps);
    int64_t OnCrowdCreated(platform::Message& m);
    int64_t OnCrowdPortraitUploaded(platform::Message& m);
    int64_t OnCrowdAttended(platform::Message& m);
    int64_t OnCrowdDataFetched(platform::Message& m);
    void AskCrowdData(int64_t crowdId);
    void AfterCrowdData(int64_t crowdId, int32_t portraitsStale);
    void OnAnnounceTimer();
    // A crowd window showed a just-joined crowd's members: announce the user.
    void Announce(int64_t crowdId);

    // Joined crowds whose members still have to hear of the user (type 17),
    // tried until a member is reachable.
    struct Announcement {
        int64_t crowdId = 0;
        int triesLeft = 0;
    };
    std::vector<Announcement> m_announce;
    void OnExitNoticesTimer();
    std::function<void()> m_exitDone;
    int64_t m_exitHoldStartMs = 0;

    int64_t OnAttendCrowdApply(platform::Message& m);
    int64_t OnAttendCrowdSendMsg(platform::Message& m);
    int64_t OnNotifyApplierCrowdAttended(platform::Message& m);
    // A reply for a crowd whose acceptance waits for it; false when none waits.
    bool ConfirmAcceptance(int64_t crowdId, const std::string& reply);
    struct PendingAcceptance {
        int64_t crowdId = 0;
        int64_t senderId = 0;
        std::string crowdName, crowdPortrait;
        model::MessageRecord record;
        int64_t askedAt = 0;
    };
    std::vector<PendingAcceptance> m_accepting;
    // The crowd whose settings dialog waits for its data (0: none).
    int64_t m_n64ConfigCrowdID = 0;

    // Crowd texts (and notices) held until their crowd's data says who may
    // speak in it, in the order they came.
    std::vector<model::MessageRecord> m_heldTexts;
    // The crowd's data came, or the crowd is gone: its held texts are
    // decided again (kept when the sender is a member, else dropped).
    void ReleaseHeldTexts(int64_t crowdId);
    // Takes the crowd out of the lists; the owner's notifier goes with it.
    void RemoveCrowd(int64_t crowdId);
    // The info card goes when it shows this crowd.
    void CloseCrowdCard(int64_t crowdId);

public:
    void RefreshCrowdViews() override;
};

}  // namespace mainwnd
