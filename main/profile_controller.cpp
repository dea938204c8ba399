/*
 * Moves the user's profile and options between the page, the session and the windows.
 * SetupBaseInfo and SetupOptions fill the page's forms from session values, and the page answers
 * through the calls set up in RegisterExternalMethods, which store the result under g_csGlobal.
 * Work on windows or uploads is mostly posted to the main window and picked up by message
 * handlers, after the new values are stored. Arguments go by fixed position in both directions, so
 * a change of order must be made on the page and here together.
 */
#include "main/profile_controller.h"

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/core/contact_edits.h"
#include "main/core/main_menus.h"
#include "main/core/profile_form.h"
#include "main/core/session.h"
#include "main/palvo_dlg.h"

#include <utility>
#include "model/globals.h"
#include "model/option_lists.h"
#include "model/portraits.h"
#include "model/profile_dictionary.h"
#include "model/record_lists.h"
#include "model/session_state.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "ui/base_html.h"
#include "ui/external_object.h"
#include "util/crc32.h"
#include "util/gtk/clipboard.h"
#include "util/gtk/image_util.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "util/timetext.h"

namespace mainwnd {

using ui::ExternalArgs;
using ui::ScriptValue;

// The main window becomes the dialog's parent; when the handle leads to no window the dialog opens
// with a null parent.
std::string PickPortraitImageDialog() {
    auto* dlg = ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd);
    return util::PickPortraitImage(dlg ? dlg->GetGtkWindow() : nullptr);
}


// Takes the submitted form: 1 portrait path, 2 whether a portrait is set, 3 nickname, 4 gender, 5
// to 7 birth year, month and day, 8 area, 9 city, 10 whether to post WM_BASEINFOSETTED at the end.
void ProfileController::BaseInfoSetted(const ExternalArgs& a) {
    const std::string portrait = a.Text(1);
    const int32_t setted = a.Number(2);
    {
        // The nickname and the registration values change under one lock, so a reader holding it
        // sees the old set or the new one, not a mixture.
        std::lock_guard lock(model::g_csGlobal);
        model::LoginReplyValues& r = model::Session().m_loginReply;
        r.g_nRegCity = a.Number(9);
        r.g_nRegArea = a.Number(8);
        r.g_nRegBirthDay = a.Number(7);
        r.g_nRegBirthMonth = a.Number(6);
        r.g_nRegBirthYear = a.Number(5);
        r.g_nRegGender = a.Number(4);
        model::Session().g_strNickname = a.Text(3);
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    if (setted) {
        // A portrait marked as set but without a readable file leaves the stored checksum alone
        // and starts no upload.
        if (!portrait.empty() && fs::is_regular_file(portrait, ec)) {
            // The file is read before the lock is taken, so disk access does not hold up others
            // waiting for g_csGlobal.
            const auto crc = static_cast<int64_t>(util::GetFileHeadCRC32(portrait));
            bool changed = false;
            {
                // Starts as the login reply's: the portrait the service holds.
                std::lock_guard lock(model::g_csGlobal);
                // Stores the new checksum and compares the old one in a single step. With 100
                // stored, a file giving 100 yields false and no upload; one giving 250 stores 250
                // and yields true, and submitting that file again yields false.
                changed = std::exchange(model::Session().m_loginReply.g_n64PortraitCRC, crc) != crc;
            }
            if (changed)
                platform::PostToMainWindow(platform::WM_UPLOADSELFPORTRAIT, platform::MakePayload<std::string>(portrait));
        }
    } else {
        const std::string own = model::GetCrowdPortraitPath(model::Session().g_n64UserID.load());
        // The error_code form does not throw, and a file that is already gone does not count as an
        // error.
        if (!own.empty()) fs::remove(own, ec);
        // A portrait picked again after the removal goes up again.
        std::lock_guard lock(model::g_csGlobal);
        model::Session().m_loginReply.g_n64PortraitCRC = 0;
        // The empty path is the sign of a removal: OnSelfPortraitUploaded finds no file, clears
        // the portrait flag and tells the page.
        platform::PostToMainWindow(platform::WM_SELFPORTRAITUPLOADED, platform::MakePayload<std::string>(std::string()));
    }
    // Comes last, so whoever handles the message finds the new values already in the session.
    if (a.Number(10)) platform::PostToMainWindow(platform::WM_BASEINFOSETTED);
}

namespace {

// Gathers the page's fifteen options, applies them to the session in one go and then lets the
// windows follow. The positions match what SetupOptions sends after its first argument.
void OptionsChanged(const ExternalArgs& a) {
    OptionsChange c;
    c.addcontact_type = a.Number(1);
    c.addcontact_question = a.Text(2);
    c.addcontact_answer = a.Text(3);
    c.idle_minutes = a.Number(4);
    c.idle_switchstatus = a.Number(5);
    c.autoreply_msg = a.Text(6);
    c.openscope = a.Number(7);
    c.quickreply_msg = a.Text(8);
    c.b_msgsound = a.Number(9);
    c.b_classicchatui = a.Number(10);
    c.b_classicchattime = a.Number(11);
    c.b_alwaystopmost = a.Number(12);
    c.b_minlock = a.Number(13);
    c.b_autohidenav = a.Number(14);
    c.b_videofullsize = a.Number(15);
    // Declared outside the locked block because the change flags are needed after the lock is
    // gone.
    OptionsApplied r;
    {
        std::lock_guard lock(model::g_csGlobal);
        r = ApplyOptionsChange(model::Session().g_Options, c);
    }
    // Windows change only after the lock is left.
    if (r.layoutChanged) platform::PostToMainWindow(platform::WM_OPTIONSCHANGED);
    // Runs directly rather than through a message, with the state just requested.
    if (r.topmostChanged) SetWindowsTopmost(c.b_alwaystopmost != 0);
}

// The input of the last active one-to-one chat window takes the new font.
void RefreshActiveChatFont() {
    chat::CPalvoChat* w = GetActiveChatWindow();
    // Only a window of kind 2 is touched; with no active window, or one of another kind, nothing
    // happens and the stored option is all that changes.
    if (w && w->WindowKind == 2) w->ActivatePage(1);
}

// Font options: what the chat page changed, kept in bounds.
int32_t ChangeFontOption(int32_t model::UserOptions::*field, int32_t value) {
    // The member pointer picks the option, so one locked write serves bold, size and both colours.
    // The value is stored as passed in; callers prepare it. It is returned so that the size calls
    // can report it to the page.
    std::lock_guard lock(model::g_csGlobal);
    model::Session().g_Options.*field = value;
    return value;
}

}  // namespace

void ProfileController::Bind(ui::WindowMaps& maps) {
    BindCommands(maps);
    maps.OnMessage(platform::WM_SETUPBASEINFO, [this](platform::Message&) -> int64_t {
        ShowMyInfo();
        return 0;
    });
    maps.OnMessage(platform::WM_SHOWOPTIONS, [this](platform::Message&) -> int64_t {
        // Opens the same form as the options menu command, but with the first page argument "1"
        // instead of "0".
        SetupOptions(true);
        return 0;
    });
    maps.OnMessage(platform::WM_OPTIONSCHANGED, [](platform::Message&) -> int64_t {
        // The setting is copied out first, so the lock is not held during the page calls below.
        // The loop runs over a copy of ChatWindowList, since a window opened or closed during a
        // call would otherwise upset the iteration.
        int32_t classic = 0;
        {
            std::lock_guard lock(model::g_csGlobal);
            classic = model::Session().g_Options.palvo_opt_classic_chat_ui;
        }
        // The page reads the time format again as it switches. Conference
        // windows show no conversation rows and are left alone.
        for (ui::CPalvoBaseHtml* w : std::vector<ui::CPalvoBaseHtml*>(ui::ChatWindowList.begin(), ui::ChatWindowList.end()))
            if (w->m_bDocComplete && w->WindowKind == 2) w->Call("fnChangeChatUI", {classic ? "1" : "0"});
        return 0;
    });
    maps.OnMessage(platform::WM_INITBASEINFOCANCEL, [this](platform::Message&) -> int64_t {
        // Cancelling the first profile form does not quit here; the page is given the question's
        // text and its number and asks the user.
        if (Dlg().m_bDocComplete)
            Dlg().Call("fnPromptGlobalCfmDlg",
                       {GlobalCfmText(CFM_QUIT_WITHOUT_BASEINFO, ""), std::to_string(CFM_QUIT_WITHOUT_BASEINFO), "0"});
        return 0;
    });
}

void ProfileController::BindCommands(ui::WindowMaps& maps) {
    for (uint32_t id : {ID_SYS_MYINFO, ID_SELF_MYINFO}) maps.OnCommand(id, [this] { ShowMyInfo(); });
    maps.OnCommand(ID_SYS_OPTIONS, [this] { SetupOptions(false); });
}

void ProfileController::ShowMyInfo() {
    std::string nickname;
    {
        // The block ends before SetupBaseInfo is called, because that function takes g_csGlobal
        // itself.
        std::lock_guard lock(model::g_csGlobal);
        nickname = model::Session().g_strNickname;
    }
    SetupBaseInfo(nickname, false);
}

// Fills and opens the profile form. The nickname comes from the caller, not from the session, and
// initMode reaches the page as the last argument, "1" or "0".
void ProfileController::SetupBaseInfo(const std::string& nickname, bool initMode) {
    if (!Dlg().m_bDocComplete) return;
    int32_t gender = 0, year = 0, month = 0, day = 0, area = 0, city = 0;
    {
        std::lock_guard lock(model::g_csGlobal);
        const model::LoginReplyValues& r = model::Session().m_loginReply;
        gender = r.g_nRegGender;
        year = r.g_nRegBirthYear;
        month = r.g_nRegBirthMonth;
        day = r.g_nRegBirthDay;
        area = r.g_nRegArea;
        city = r.g_nRegCity;
    }
    // The stored birth date, area and city go in along with the dictionary and the current year.
    // tm_year counts from 1900, so 125 becomes 2025.
    const ProfileFormLists lists = BuildProfileFormLists(model::GetProfileDictionary(), year, month, day, area, city,
                                                         util::LocalNow().tm_year + 1900);
    // The page deletes what it is given once shown: hand it a copy of the portrait.
    namespace fs = std::filesystem;
    std::error_code ec;
    // The same path that BaseInfoSetted deletes from when the user removes the portrait.
    std::string portrait = model::GetCrowdPortraitPath(model::Session().g_n64UserID.load());
    if (!portrait.empty() && fs::is_regular_file(portrait, ec)) {
        const std::string copy = util::MakeTempFileName();
        // The path is switched only after the copy succeeded; otherwise portrait goes on naming
        // the stored file.
        if (!copy.empty() && fs::copy_file(portrait, copy, fs::copy_options::overwrite_existing, ec)) portrait = copy;
    }
    // Tested again because portrait may now name the copy. An empty path or a missing file gives
    // "0".
    const bool exists = !portrait.empty() && fs::is_regular_file(portrait, ec);
    m_info.CloseInfoDlg();
    const int32_t setted = model::Session().m_loginReply.g_bPortraitSetted;
    // Whether a file exists and whether a portrait is set are sent separately, as they can differ:
    // the session may say set while no file lies on this machine.
    Dlg().Call("fnSetupBaseInfo", {portrait, exists ? "1" : "0", std::to_string(setted), util::Process().g_strUserID, nickname,
                                   std::to_string(gender), lists.years, lists.months, lists.days, lists.areas, lists.cities,
                                   initMode ? "1" : "0"});
}

void ProfileController::SetupOptions(bool promptQuickReply) {
    if (!Dlg().m_bDocComplete) return;
    model::UserOptions o;
    {
        std::lock_guard lock(model::g_csGlobal);
        // Copies the whole structure, texts included, so the long argument list below is built
        // without the lock.
        o = model::Session().g_Options;
    }
    m_info.CloseInfoDlg();
    // After the prompt flag the fifteen options follow in the order OptionsChanged reads them
    // back, from position 1 to 15. A new option has to be added at the same place in both.
    Dlg().Call("fnSetupOptions",
               {promptQuickReply ? "1" : "0", std::to_string(o.privacy_addascontact_type), o.privacy_beforeadd_question,
                o.privacy_beforeadd_answer, std::to_string(o.palvo_opt_idleminutes), std::to_string(o.palvo_opt_idleswitchstatus),
                o.palvo_opt_autoreplycustmsg, std::to_string(o.privacy_openscope), o.palvo_opt_quickreplymsg,
                std::to_string(o.palvo_opt_msg_sound), std::to_string(o.palvo_opt_classic_chat_ui), std::to_string(o.palvo_opt_classic_chat_time),
                std::to_string(o.palvo_opt_alwaystopmost), std::to_string(o.palvo_opt_min_lock), std::to_string(o.palvo_opt_autohidenav),
                std::to_string(o.palvo_opt_videofullsize)});
}

// Registers what the page may call. The two calls that need this controller are tied to its dialog
// through OnPageCall; the rest capture nothing and are registered globally, once per process.
void ProfileController::RegisterExternalMethods() {
    Dlg().OnPageCall("fnBaseInfoSetted", [this](const ExternalArgs& a) {
        BaseInfoSetted(a);
        return ScriptValue();
    });
    Dlg().OnPageCall("fnCreatePortraitBrowseImg", [this](const ExternalArgs&) {
        const FilePickers& pickers = Dlg().Pickers();
        // With no picker installed the page receives an empty text instead of a path.
        return ScriptValue::Text(pickers.portraitImage ? pickers.portraitImage() : std::string());
    });
    // The flag is shared by all controllers, so a later one does not register the global calls
    // again. The functions inside must therefore not capture this: they can outlive the controller
    // that registered them.
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterExternalMethod("fnInitBaseInfoCancel", [](const ExternalArgs&) {
            // Having no controller at hand, the call posts a message, and the handler set in Bind
            // does the work on the main window.
            platform::PostToMainWindow(platform::WM_INITBASEINFOCANCEL);
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnSetupBaseinfo", [](const ExternalArgs&) {
            platform::PostToMainWindow(platform::WM_SETUPBASEINFO);
            return ScriptValue();
        });
        // Only pictures of our own temporary folders: the page's path is no licence to delete.
        ui::RegisterExternalMethod("fnDelTempImgFile", [](const ExternalArgs& a) {
            const std::string path = a.Text(1);
            // A path that fails the test is silently ignored, and so is a failed removal; the page
            // gets the same empty answer in each case.
            if (IsOwnTempPicture(path)) {
                std::error_code ec;
                std::filesystem::remove(path, ec);
            }
            return ScriptValue();
        });
        // The whole text, however long.
        ui::RegisterExternalMethod("fnRemoteTextCopy", [](const ExternalArgs& a) {
            util::CopyTextToClipboard(a.Text(1));
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnEmptyClipboard", [](const ExternalArgs&) {
            util::EmptyClipboard();
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnVisitContactHomepage", [](const ExternalArgs& a) {
            // The contact's id travels as the message payload; the page is answered before the
            // visit is handled.
            platform::PostToMainWindow(platform::WM_VISITHOMEPAGE, platform::MakePayload<int64_t>(a.Id(1)));
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnOptionsChanged", [](const ExternalArgs& a) {
            OptionsChanged(a);
            return ScriptValue();
        });
        // What the info card shows of a contact of mine (empty or 0 for anyone else).
        ui::RegisterExternalMethod("fnGetContactMemo", [](const ExternalArgs& a) {
            // Works on a copy of the contact record, so the text stays valid even if the contact
            // list changes meanwhile.
            return ScriptValue::Text(model::GetContactCopy(a.Id(1)).m_strMemo);
        });
        ui::RegisterExternalMethod("fnGetContactStatusInfo", [](const ExternalArgs& a) {
            return ScriptValue::Text(model::GetContactCopy(a.Id(1)).m_strStatusInfo);
        });
        ui::RegisterExternalMethod("fnGetPrivacyOpenScope", [](const ExternalArgs& a) {
            return ScriptValue::Int(model::GetContactCopy(a.Id(1)).m_nOpenScope);
        });
        ui::RegisterExternalMethod("fnUpdateStatusInfoLocal", [](const ExternalArgs& a) {
            std::lock_guard lock(model::g_csGlobal);
            // Changes the session's text alone; nothing is sent or posted from here.
            model::Session().g_strStatusInfo = a.Text(1);
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnFontBold", [](const ExternalArgs& a) {
            // Any nonzero number is stored as 1, so 5 and 1 both mean bold.
            ChangeFontOption(&model::UserOptions::palvo_opt_font_bold, a.Number(1) ? 1 : 0);
            RefreshActiveChatFont();
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnFontSizeLarger", [](const ExternalArgs&) {
            // FontSizeStep works out the next size from the current one, and the stored result
            // goes back to the page, which need not know the steps itself.
            const int32_t size = ChangeFontOption(&model::UserOptions::palvo_opt_font_size,
                                                  FontSizeStep(model::Session().g_Options.palvo_opt_font_size, +1));
            RefreshActiveChatFont();
            return ScriptValue::Int(size);
        });
        ui::RegisterExternalMethod("fnFontSizeSmaller", [](const ExternalArgs&) {
            // The same path as for the larger size, with a step of -1.
            const int32_t size = ChangeFontOption(&model::UserOptions::palvo_opt_font_size,
                                                  FontSizeStep(model::Session().g_Options.palvo_opt_font_size, -1));
            RefreshActiveChatFont();
            return ScriptValue::Int(size);
        });
        ui::RegisterExternalMethod("fnFontColor", [](const ExternalArgs& a) {
            ChangeFontOption(&model::UserOptions::palvo_opt_font_color, a.Number(1));
            RefreshActiveChatFont();
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnFontColorPeer", [](const ExternalArgs& a) {
            // No refresh follows, unlike the user's own colour, since the refresh is there for the
            // input of the active chat.
            ChangeFontOption(&model::UserOptions::palvo_opt_font_colorpeer, a.Number(1));
            return ScriptValue();
        });
        // The account as the web service last told the page (coins, membership, stars).
        ui::RegisterExternalMethod("fnUpdateAccount", [](const ExternalArgs& a) {
            std::lock_guard lock(model::g_csGlobal);
            // Here the coin count is argument 2 and the membership time argument 1; fnStarApplyOK
            // has its coin count first.
            model::Session().m_loginReply.g_nCoinCount = a.Number(2);
            model::Session().m_loginReply.g_n64PaidMemberValidTime = a.Id(1);
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnStarApplyOK", [](const ExternalArgs& a) {
            std::lock_guard lock(model::g_csGlobal);
            // Stars, their valid time and the coins left change under one lock, so a reader
            // holding it does not see new stars beside the old count.
            model::Session().g_strStars = a.Text(3);
            model::Session().m_loginReply.g_n64StarValidTime = a.Id(2);
            model::Session().m_loginReply.g_nCoinCount = a.Number(1);
            return ScriptValue();
        });
        ui::RegisterExternalMethod("fnGetCoinCnt", [](const ExternalArgs&) {
            std::lock_guard lock(model::g_csGlobal);
            return ScriptValue::Int(model::Session().m_loginReply.g_nCoinCount);
        });
        ui::RegisterExternalMethod("fnGetMemberLevel", [](const ExternalArgs&) {
            int64_t until = 0;
            {
                std::lock_guard lock(model::g_csGlobal);
                // Only the time is copied under the lock; the comparison with the server's time
                // runs after it is released.
                until = model::Session().m_loginReply.g_n64PaidMemberValidTime;
            }
            return ScriptValue::Int(model::IsBeforeServerTime(until) ? 1 : 0);
        });
        ui::RegisterExternalMethod("fnGetSelfNickname", [](const ExternalArgs&) {
            std::lock_guard lock(model::g_csGlobal);
            // The returned text is built before the guard is destroyed, so the nickname is still
            // protected while it is copied.
            return ScriptValue::Text(model::Session().g_strNickname);
        });
    });
}

}  // namespace mainwnd
