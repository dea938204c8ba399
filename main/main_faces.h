#pragma once
// What the main window's controllers need of one another. Each face is a
// narrow view of one controller's feature, implemented by the controller
// that owns it and handed to the others when the controllers are made
// (main_controllers.cpp): a controller names what it uses and never reaches
// a whole other controller. UI thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/message_queue.h"

namespace model {
struct ContactRecord;
}
namespace ui {
class ExternalArgs;
}
namespace chat {
class CPalvoChat;
}

namespace mainwnd {

class PeerActionRows;
class SpaceWindow;
struct ChatOpenRequest;

// The info card shown over the desktop, held by handle: it may close on its
// own at any time.
class InfoCard {
public:
    // Asks the card to close while the handle still names a window, and
    // forgets it.
    virtual void CloseInfoDlg() = 0;
    // The card's handle (kNoWindow when none is held).
    virtual platform::HWND InfoDlg() const = 0;
    // Holds the card just shown.
    virtual void SetInfoDlg(platform::HWND hWnd) = 0;

protected:
    ~InfoCard() = default;
};

// The desktop's contact lists.
class DesktopView {
public:
    // Draws `view` again; `keepPage` stays on the list page shown, `keepInfo`
    // leaves an open info card in place.
    virtual void RefreshDesktop(int32_t view, int32_t keepPage, bool keepInfo = false) = 0;
    virtual void ShowGroupContacts(int32_t groupId) = 0;
    // Opens the list that holds the contact at the page that shows it.
    virtual void ShowContactInDesktop(int64_t id) = 0;
    virtual void UpdateDesktopContactNickname(const model::ContactRecord& c, const std::string& nickname) = 0;
    virtual void ShowSkin(bool bReset) = 0;
    // An error prompt over the desktop (an open info card closes first).
    virtual void PromptGlobalErr(const std::string& text, int32_t disabled) = 0;

protected:
    ~DesktopView() = default;
};

// The main window hidden to the tray and brought back.
class MainWindowHiding {
public:
    virtual void HideToTray(bool bAnimate) = 0;
    virtual void RestoreMainWindow() = 0;
    virtual bool IsHiddenToTray() const = 0;

protected:
    ~MainWindowHiding() = default;
};

// The icon in the notification area.
class TrayIconView {
public:
    // Creates the icon when there is none.
    virtual void EnsureTray() = 0;
    // My status or nickname changed: the icon and tip follow.
    virtual void UpdateTrayIcon() = 0;
    // A status was set: the icon shows its picture.
    virtual void ShowStatusIcon() = 0;
    // A new notifier waits: the icon blinks.
    virtual void StartBlink() = 0;
    // An icon is there to come back from.
    virtual bool IsIconShown() const = 0;

protected:
    ~TrayIconView() = default;
};

// Whether a login has succeeded in this window.
class LoginState {
public:
    virtual bool IsLoggedIn() const = 0;

protected:
    ~LoginState() = default;
};

// The crowd lists of the desktop.
class CrowdLists {
public:
    virtual void ShowCreatedCrowds() = 0;
    virtual void ShowAttendedCrowds() = 0;
    // The owner's confirmed dismissal.
    virtual void DismissCrowd(int64_t crowdId) = 0;
    // A crowd's state changed: the crowd lists shown are drawn again.
    virtual void RefreshCrowdViews() = 0;

protected:
    ~CrowdLists() = default;
};

// The user's online status as the status menus set it.
class PresenceSwitch {
public:
    // bSave: remembered as the account's status for the next login.
    virtual void SetOnlineStatusOnline(int bSave) = 0;
    virtual void SetOnlineStatusInvisible(int bSave) = 0;
    virtual void SetOnlineStatusBusy(int bSave) = 0;
    virtual void SetOnlineStatusAway(int bSave) = 0;
    // The session started: address reports and server keep-alives begin.
    virtual void StartSessionTimers() = 0;

protected:
    ~PresenceSwitch() = default;
};

// The portraits of contacts and crowds and the user's own.
class PortraitUpkeep {
public:
    virtual void UpdatePortraits() = 0;
    virtual void ShowSelfPortrait() = 0;

protected:
    ~PortraitUpkeep() = default;
};

// The space window (the stars and gifts pages), held by handle.
class SpaceShown {
public:
    // The open space window, or null.
    virtual SpaceWindow* Space() const = 0;
    virtual void CloseSpace() = 0;

protected:
    ~SpaceShown() = default;
};

// Medals and the gifts box.
class GiftsShown {
public:
    virtual void ShowMedals() = 0;
    // Opens (or refreshes) the gifts box; promptNewGift points at the newest.
    virtual void DlgGiftsBox(bool promptNewGift) = 0;
    // New gifts wait while the first profile set-up holds the page: the box
    // with its new-gift prompt opens once the desktop shows.
    virtual void HoldNewGiftsBox() = 0;
    virtual void OpenHeldGiftsBox() = 0;
    // A user's profile came from the service.
    virtual void OnProfileFetched(int64_t userId, const std::string& profileJson) = 0;

protected:
    ~GiftsShown() = default;
};

// The user's profile form.
class ProfileForms {
public:
    // initMode: the first set-up after login.
    virtual void SetupBaseInfo(const std::string& nickname, bool initMode) = 0;
    // The page saved the form (fnBaseInfoSetted).
    virtual void BaseInfoSetted(const ui::ExternalArgs& a) = 0;

protected:
    ~ProfileForms() = default;
};

// Chat windows opening, which keeps the info card away for a while.
class ChatOpening {
public:
    virtual bool IsOpening() const = 0;
    virtual void HoldInfoAway(uint32_t ms) = 0;

protected:
    ~ChatOpening() = default;
};

// Users' profiles from the service.
class UserProfiles {
public:
    // The cached profile text (cached = 1), or "" after asking the page to
    // fetch it (cached = 0).
    virtual std::string GetUserProfile(int64_t userId, int* cached) = 0;

protected:
    ~UserProfiles() = default;
};

// The main window's own skin pictures.
class SysSkins {
public:
    // The account's remembered custom picture, chosen again.
    virtual std::string ApplyCustSkinSys() = 0;
    // The next custom picture of the cycle.
    virtual std::string GetNextCustSkinSys() = 0;

protected:
    ~SysSkins() = default;
};

// The members of the user's own contact groups.
class GroupMembers {
public:
    virtual void ConfigGroupMembers(int32_t groupId) = 0;
    // The page's group settings, submitted.
    virtual void ConfigGroup(int32_t hideTo, int32_t screenTo, int32_t groupId) = 0;

protected:
    ~GroupMembers() = default;
};

// The cover of the locked main window.
class LockCover {
public:
    // 1 when the password is the login password (the cover then goes).
    virtual int VerifyLockPassword(const std::string& utf8Password) = 0;
    // The cover is up (a lock, or the idle switch's lock): the user is away.
    virtual bool IsCovered() const = 0;

protected:
    ~LockCover() = default;
};

// Opening chat windows from the main window (the info card closes first).
class ChatOpener {
public:
    virtual void OpenContactChat(int64_t contactId, const ChatOpenRequest& request) = 0;
    virtual void OpenCrowdChat(int64_t crowdId) = 0;

protected:
    ~ChatOpener() = default;
};

// The camera preview of the devices set-up.
class CameraSnapshot {
public:
    // The preview's picture as a portrait file, or "" without one.
    virtual std::string SnapShot() = 0;

protected:
    ~CameraSnapshot() = default;
};

// The new-message sound.
class MessageSound {
public:
    // Heard at most once in a burst of messages (see chat::MsgSoundLimiter),
    // and only while the option allows it.
    virtual void PlayNewMessageSound() = 0;
    // Silences whatever sound of the program is playing (the exit does not
    // leave it ringing while the service is asked).
    virtual void StopSounds() = 0;

protected:
    ~MessageSound() = default;
};

// The conference window, held by handle: it may close on its own at any time.
class ConferenceWindows {
public:
    // Opens the conference window (confId 0: a new conference this user
    // creates); false, with the one-session prompt, while a call or
    // conference runs.
    virtual bool OpenConferenceWindow(uint32_t confId, bool audio) = 0;
    // The live conference window, or null.
    virtual chat::CPalvoChat* CurrentConferenceWindow() const = 0;

protected:
    ~ConferenceWindows() = default;
};

// The file choosers the main window opens, given to it when it is made
// (tests give their own, which answer without a dialog).
struct FilePickers {
    // A picture made into the user's portrait file; "" when none was chosen.
    std::function<std::string()> portraitImage;
    // A picture for the skins; "" when none was chosen.
    std::function<std::string()> skinFile;
};

// Addresses opened outside the program, given to the main window when it is
// made (tests give one that keeps the addresses instead).
struct UrlOpener {
    // A web address or a file URI, in the user's browser or file manager.
    std::function<void(const std::string& url)> openUrl;

    void Open(const std::string& url) const {
        if (openUrl) openUrl(url);
    }
};

// The faces of one main window's controllers, kept by the window: its exit
// road and its peer-message rows use some. All are set when the controllers
// are made and cleared when they go.
struct MainFaces {
    InfoCard* info = nullptr;
    DesktopView* desktop = nullptr;
    TrayIconView* tray = nullptr;
    CrowdLists* crowds = nullptr;
    GroupMembers* groups = nullptr;
    GiftsShown* gifts = nullptr;
    ProfileForms* profile = nullptr;
    UserProfiles* profiles = nullptr;
    SysSkins* skins = nullptr;
    LockCover* lock = nullptr;
    ChatOpener* chats = nullptr;
    CameraSnapshot* camera = nullptr;
    MessageSound* sound = nullptr;
    ConferenceWindows* conference = nullptr;
    PeerActionRows* peerActions = nullptr;
    FilePickers* pickers = nullptr;
};

}  // namespace mainwnd
