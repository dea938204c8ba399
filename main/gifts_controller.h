#pragma once
// Coins, gifts, medals and the star period of the main window: opens the
// main page's send-gifts, gifts-box and star-apply dialogs with the values
// they need, sends the gift notice once the page has bought the gifts, turns
// a received notice into the gifts list and the notifier, and shows the
// medal the online time has earned. The purchases themselves are the page's
// calls to the web service. UI thread only.

#include <cstdint>
#include <string>

#include "main/main_controller.h"
#include "main/main_faces.h"
#include "model/message_record.h"

namespace ui {
struct GiftsSentParams;
}

namespace mainwnd {

class GiftsController : public MainController, public GiftsShown {
public:
    GiftsController(CPalvoDlg& dlg, SpaceShown& space) : MainController(dlg), m_space(space) {}

    void Bind(ui::WindowMaps& maps) override;
    void RegisterExternalMethods() override;

    // The medal of the online time beside the own name (the login
    // controller, which counts the online time, grows it first).
    void ShowMedals() override;
    void DlgStarApply();
    void DlgSendGifts(int64_t receiverId);
    // Opens (or refreshes) the gifts box; promptNewGift points at the newest.
    void DlgGiftsBox(bool promptNewGift) override;
    void HoldNewGiftsBox() override { m_bNewGiftsHeld = true; }
    void OpenHeldGiftsBox() override;
    // Whether the page's gifts box is open; false while the page is not loaded.
    bool IsGiftsBoxOpenning();

    // A user's profile came from the service: the open gifts box names that
    // sender by it. Only a sender of my gifts makes the page be asked.
    void OnProfileFetched(int64_t userId, const std::string& profileJson) override;

    // A gift notice that passed the sender checks, deciphered when it came
    // from a contact or crowd member.
    void OnGiftsNotice(const model::MessageRecord& r, bool fromStranger);

private:
    SpaceShown& m_space;
    bool m_bNewGiftsHeld = false;

    void BindCommands(ui::WindowMaps& maps);
    void OnSendGiftsOK(const ui::GiftsSentParams& p);
};

}  // namespace mainwnd
