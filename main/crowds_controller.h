#pragma once
// Crowds on the main window: creating and joining them, their data fetched
// through the page, quitting, removing members and dismissing, the notices
// members send each other, and the desktop's crowd lists (views 3 and 4).
// The page-callable crowd methods are registered here. UI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "main/main_controller.h"
#include "model/message_record.h"

namespace mainwnd {

class CrowdsController : public MainController {
public:
    using MainController::MainController;

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;
    bool OnCommand(uint32_t nID) override;

    void ShowCreatedCrowds();
    void ShowAttendedCrowds();
    void ShowCrowdInDesktop(int64_t crowdId);

    // Asks the page for the crowd's data unless a fetch is under way.
    void GetCrowdData(int64_t crowdId);
    // Quits the crowd (member == the user) or, for the owner, removes a member.
    void DeleteCrowdMember(int64_t crowdId, int64_t memberId);
    // The owner's confirmed dismissal: the service is asked; the members are
    // told once it has answered.
    void DismissCrowd(int64_t crowdId);

    // A received notice of types 16 to 19 or 46.
    void OnCrowdNotice(const model::MessageRecord& record);

private:
    int64_t OnCrowdCreated(platform::Message& m);
    int64_t OnCrowdPortraitUploaded(platform::Message& m);
    int64_t OnCrowdAttended(platform::Message& m);
    int64_t OnCrowdDataFetched(platform::Message& m);
    void AfterCrowdData(int64_t crowdId, int32_t portraitsStale);
    void OnAnnounceTimer();

    // Joined crowds whose members still have to hear of the user (type 17),
    // tried until a member is reachable.
    struct Announcement {
        int64_t crowdId = 0;
        int triesLeft = 0;
    };
    std::vector<Announcement> m_announce;

public:
    void RefreshCrowdViews();
};

// The crowds controller of the live main window, or null.
CrowdsController* MainCrowdsController();

}  // namespace mainwnd
