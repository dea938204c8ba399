/*
 * Gives page scripts a set of callable methods for signing in and for the work around it. Many
 * handlers do little on the spot: they take the arguments out of the call, wrap any text in a
 * payload and post a message to the main window, which carries on from there. Others answer the
 * page at once from session state, the account store or the clock, and a few write state
 * themselves, such as the server lists. Two page notes use a separate channel and act only when
 * the main window sent them.
 */
#include "main/external_login.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>

#include "main/accounts.h"
#include "main/core/session.h"
#include "main/core/session_rules.h"
#include "model/globals.h"
#include "model/session_state.h"
#include "platform/message_queue.h"
#include "ui/base_html.h"
#include "ui/external_object.h"
#include "ui/param_blocks.h"
#include "platform/window_handles.h"
#include "util/json.h"
#include "util/log.h"
#include "util/session_globals.h"

namespace mainwnd {

namespace {

using ui::ExternalArgs;
using ui::ScriptValue;

// Posts to the main window; the handler owns the payload.
void PostText(uint32_t msg, std::string text) { platform::PostToMainWindow(msg, platform::MakePayload<std::string>(std::move(text))); }

// Each handler has to return a ScriptValue, so those with no answer for the page hand back a
// default-made one.
ScriptValue Nothing() { return ScriptValue(); }

ScriptValue OnIPs(const ExternalArgs& a) {
    util::WriteLog("fnIPs finished");
    util::WriteLogF("PSs=%s", a.Text(1).c_str());
    util::WriteLogF("HSs=%s", a.Text(2).c_str());
    util::WriteLogF("MSs=%s", a.Text(3).c_str());
    util::WriteLogF("RSs=%s", a.Text(4).c_str());
    // The engine reads the lists during an address change: replace them under
    // the lock that guards them, and take texts of any length.
    {
        std::lock_guard lock(model::g_csGlobal);
        // The array keeps the order of the page's arguments: index i is filled from text i + 1, so
        // i = 2 parses argument 3 into g_vecMS. Changing the order here sends addresses to the
        // wrong list.
        std::vector<model::ServerEntry>* lists[4] = {&model::AddressesUnderLock().g_vecPS, &model::AddressesUnderLock().g_vecHS, &model::AddressesUnderLock().g_vecMS, &model::AddressesUnderLock().g_vecRS};
        for (size_t i = 0; i < 4; ++i) ParseServerList(a.Text(i + 1), *lists[i]);
    }
    // Posted after the block above has released the lock and all four lists are parsed, so the
    // handler finds the complete set.
    platform::PostToMainWindow(platform::WM_IPSFETCHED);
    return Nothing();
}

ScriptValue OnNotifyLoginSuccess(const ExternalArgs& a) {
    int32_t expected = 0;
    // Only the call that turns the flag from 0 to 1 goes on. Of two reports in a row, the first
    // posts the message and the second finds 1 and returns without posting. A later login gets
    // through only once the flag is back at 0.
    if (!g_bLoggedIn.compare_exchange_strong(expected, 1)) return Nothing();
    auto p = std::make_unique<ui::LoginSuccessParams>();
    p->m_bRemember = a.Flag(1);
    p->m_bGlspek = a.Flag(2);
    p->m_strUserID = a.Text(3);
    p->m_strEncPwd = a.Text(4);
    p->m_strLoginReply = a.Text(5);
    // Ownership of the parameters moves into the payload; p is empty from here on.
    platform::PostToMainWindow(platform::WM_LOGINSUCCESS, platform::ToPayload(std::move(p)));
    return Nothing();
}

ScriptValue OnGetCurTime(const ExternalArgs&) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Fills the caller's own struct, where plain localtime would use a buffer shared by the whole
    // process.
    localtime_r(&t, &tm);
    return ScriptValue::Text(CurTimeJson(tm.tm_hour, tm.tm_min));
}

}  // namespace

// A repeated call registers nothing, and one that arrives during the first waits for it to finish.
// The handlers capture nothing and reach their data through globals, so they depend on no object's
// lifetime.
void RegisterLoginMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterExternalMethod("fnLoginStart", [](const ExternalArgs& a) {
            // The same argument is stored twice, as the text the page gave and as the number
            // parsed from it.
            model::SetUserId(a.Text(1), ui::ParseIdText(a.Text(1)));
            return Nothing();
        });
        ui::RegisterExternalMethod("fnIsValidUser",
                 [](const ExternalArgs& a) { return ScriptValue::Bool(Accounts().IsKnownAccount(a.Text(1))); });
        ui::RegisterExternalMethod("fnDelUser", [](const ExternalArgs& a) {
            PostText(platform::WM_DELUSER, a.Text(1));
            return Nothing();
        });
        ui::RegisterExternalMethod("fnClearUserRememberedPwd", [](const ExternalArgs& a) {
            Accounts().SaveRememberedPassword(a.Text(1), "", "", model::Addresses().g_strMAC);
            return Nothing();
        });
        ui::RegisterExternalMethod("fnSetLoginOnlineStatus", [](const ExternalArgs& a) {
            // The page's number is normalised first, so the raw value is not what the session
            // stores.
            model::SetOnlineStatus(NormaliseStatus(a.Number(1)));
            return Nothing();
        });
        ui::RegisterExternalMethod("fnIPs", OnIPs);
        ui::RegisterExternalMethod("fnIsIPsQueryOK", [](const ExternalArgs&) { return ScriptValue::Bool(model::AreServerListsReady() != 0); });
        // Starting and stopping are only posted: the script gets its return value without waiting
        // for the engine to change state.
        ui::RegisterExternalMethod("fnStartMsgEngine", [](const ExternalArgs&) {
            platform::PostToMainWindow(platform::WM_STARTMSGENGINE);
            return Nothing();
        });
        ui::RegisterExternalMethod("fnStopMsgEngine", [](const ExternalArgs&) {
            platform::PostToMainWindow(platform::WM_STOPMSGENGINE);
            return Nothing();
        });
        ui::RegisterExternalMethod("fnNotifyLoginSuccess", OnNotifyLoginSuccess);
        ui::RegisterExternalMethod("fnRelogin", [](const ExternalArgs&) {
            platform::PostToMainWindow(platform::WM_RELOGIN);
            return Nothing();
        });
        ui::RegisterExternalMethod("fnGetSessionKey", [](const ExternalArgs&) {
            // Sent, not posted, because the next line reads the key from the session: the handler
            // must have run by then. With a posted message the page could be given the previous
            // key.
            platform::SendMessage(platform::Windows().g_hMainWnd, platform::WM_GETSESSIONKEY);
            return ScriptValue::Text(model::Session().g_strWebSessionKey);
        });
        // The page's signing state, ["prefix", "number"], on the program's own
        // channel: only the main window's page signs.
        ui::RegisterPageNote("websession", [](ui::CPalvoBaseHtml& w, const std::string& text) {
            Json::Value v;
            // The order of the tests matters: the size and the elements are looked at only once
            // the value is known to be an array. Both elements must be strings, so ["ab", "7"] is
            // accepted and ["ab", 7] is dropped. A refused note leaves the session unchanged.
            if (w.GetSafeHwnd() != platform::Windows().g_hMainWnd || !util::ParseJson(text, v) || !v.isArray() ||
                v.size() != 2 || !v[0].isString() || !v[1].isString())
                return;
            auto& s = model::Session();
            const std::string prefix = v[0].asString();
            const int64_t number = ui::ParseIdText(v[1].asString());
            // Numbers only grow within one prefix; a new challenge starts over.
            if (prefix != s.g_strWebKeyPrefix) s.g_n64WebKeyNumber = 0;
            // The prefix is replaced only after the comparison above, which needs the old one.
            s.g_strWebKeyPrefix = prefix;
            // With 7 stored and the same prefix, a note of 5 leaves 7 and a note of 9 gives 9.
            // Under a new prefix the number was just set to 0, so a note of 3 gives 3.
            s.g_n64WebKeyNumber = std::max(s.g_n64WebKeyNumber, number);
        });
        ui::RegisterExternalMethod("fnGetAddressData", [](const ExternalArgs&) { return ScriptValue::Text(model::MyAddressToJson()); });
        // The text travels on unparsed, so making sense of it is left to the message's handler.
        // The contacts and mobile message methods below do the same.
        ui::RegisterExternalMethod("fnUserRoutersFetched", [](const ExternalArgs& a) {
            PostText(platform::WM_USERROUTERSFETCHED, a.Text(1));
            return Nothing();
        });
        // The exit report's end, on the program's own channel: the exit waits
        // for it. Only the main window's page reports the exit.
        ui::RegisterPageNote("exitreported", [](ui::CPalvoBaseHtml& w, const std::string&) {
            if (w.GetSafeHwnd() == platform::Windows().g_hMainWnd) platform::PostToMainWindow(platform::WM_EXITREPORTED);
        });
        ui::RegisterExternalMethod("fnContactsCommDataFetched", [](const ExternalArgs& a) {
            PostText(platform::WM_CONTACTSCOMMDATAFETCHED, a.Text(1));
            return Nothing();
        });
        ui::RegisterExternalMethod("fnMobMsgsGottenFromServer", [](const ExternalArgs& a) {
            PostText(platform::WM_MOBMSGSFETCHED, a.Text(1));
            return Nothing();
        });
        ui::RegisterExternalMethod("fnUpdateToNewRelease", [](const ExternalArgs&) {
            platform::PostToMainWindow(platform::WM_UPDATETONEWRELEASE);
            return Nothing();
        });
        ui::RegisterExternalMethod("fnCancelUpdateToNewRelease", [](const ExternalArgs&) {
            platform::PostToMainWindow(platform::WM_CANCELUPDATETONEWRELEASE);
            return Nothing();
        });
        ui::RegisterExternalMethod("fnGetCurTime", OnGetCurTime);
        // Seconds since the Unix epoch, whatever the time zone, passed as text; fnGetCurTime gives
        // the local hour and minute instead.
        ui::RegisterExternalMethod("fnGetCurTimeUT", [](const ExternalArgs&) {
            return ScriptValue::Text(std::to_string(static_cast<int64_t>(std::time(nullptr))));
        });
        // The year is the one stored with the login reply, not the local clock's, so a wrong date
        // on the machine does not alter it.
        ui::RegisterExternalMethod("fnGetCurrentYear",
                 [](const ExternalArgs&) { return ScriptValue::Int(model::Session().m_loginReply.g_nCurrentYear); });
    });
}

}  // namespace mainwnd
