// A crowd conversation: the crowd's identity, its wide window, border and
// title, the page's crowd start values, the member list with its
// six-second refresh and the members' comings, goings and renames, the
// notice, the user's own nickname in the crowd and the owner's removal of a
// member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chat/parts/chat_part.h"
#include "model/crowd_record.h"

namespace chat {

class CrowdPart : public ChatModePart {
public:
    using ChatModePart::ChatModePart;
    ~CrowdPart() override;

    void Bind(ui::WindowMaps& maps) override;
    int64_t ConversationKey() const override { return m_n64CrowdID; }
    std::string Title() const override;
    int Width() const override;
    void ApplyLook() override;
    void StartPage() override;

    void SetChatCrowd(int64_t crowdId);
    // Full list (fnShowMembers) or only names and states (the refresh).
    void ShowCrowdMembers(bool instantOnly);
    // The main window has stored the crowd's data: the full list, and the
    // description line a page started before the data could not show.
    void OnCrowdDataArrived();
    // The crowd's picture changed on disk; `file` is a copy the page may keep.
    void UpdateCrowdPortrait(const std::string& file);

    // The member's whisper lines when that member is the one selected in the
    // page; otherwise, with notify, only the page's mark on the member.
    void ShowWhisper(int64_t memberId, bool notify);
    // The member selected in the page's list; 0 before the page has loaded.
    int64_t GetCrowdSelectedMemberID();
    void OnWhisperToggleClick();

    // The page's unread mark of the crowd notice.
    void UpdateCrowdNoticeReadNotify();
    // A member's change told by the main window while this window is open.
    void UpdateMemberInnerNickname(int64_t memberId);
    void OnCrowdMemberDeleted(int64_t memberId);
    void OnCrowdMemberAttended(int64_t crowdId, int64_t memberId);
    // `file` is a copy the page may keep.
    void UpdateMemberPortrait(const std::string& memberId, const std::string& file);

    void OnCrowdAlbumClick();
    void OnCrowdNoticeClick();
    void OnCrowdSetupClick();
    void OnCrowdSetupOk();
    void OnDelMemberClick();
    void OnDeleteConfirmOk();

    int64_t m_n64CrowdID = 0;
    std::string m_strCrowdNumber;
    std::string m_strCrowdName;
    int m_bWhisper = 0;
    int m_bCrowdAdmin = 0;

    const std::vector<std::string>& LastInitArgs() const { return m_lastInitArgs; }

private:
    void InitCrowdPage(const model::CrowdRecord& c);
    void TellIfNotMember(const model::CrowdRecord& c);

    std::vector<std::string> m_lastInitArgs;
    bool m_bStartedWithoutData = false;
    bool m_bHistoryShown = false;
    bool m_bToldNotMember = false;
};

// Said once in a crowd's window whose member list is gone for good.
inline constexpr const char* kLineNotCrowdMember = "您已不是该群的成员";
inline constexpr const char* kLineCrowdDismissed = "该群已解散";

}  // namespace chat
