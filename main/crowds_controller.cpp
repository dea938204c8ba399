#include "main/crowds_controller.h"

#include <filesystem>
#include <memory>

#include "chat/palvo_chat.h"
#include "main/chat_list.h"
#include "main/core/crowd_notices.h"
#include "main/core/portraits_http.h"
#include "main/core/crowd_views.h"
#include "main/core/session_hooks.h"
#include "main/desktop_controller.h"
#include "main/palvo_dlg.h"
#include "model/crowd_notice.h"
#include "model/crowd_tables.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "model/settings.h"
#include "net/link_detect.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "ui/external_object.h"
#include "ui/param_blocks.h"
#include "util/json.h"
#include "util/log.h"
#include "util/session_globals.h"
#include "util/text.h"

namespace mainwnd {

namespace {

constexpr uint32_t ID_MENU_CREATEDCROWDS = 33154;
constexpr uint32_t ID_MENU_ATTENDEDCROWDS = 33155;
constexpr int kAnnounceTries = 40;
constexpr uint32_t kAnnounceIntervalMs = 1500;

std::string Int(int64_t v) { return util::Int64ToString(v); }

bool IsCrowdDataReply(const std::string& text) {
    Json::Value root;
    return util::ParseJson(text, root) && root.isObject();
}

platform::HWND MainWnd() { return platform::Windows().g_hMainWnd.load(); }

}  // namespace

CrowdsController* MainCrowdsController() {
    auto* dlg = dynamic_cast<CPalvoDlg*>(ui::CPalvoBaseHtml::FromHwnd(platform::Windows().g_hMainWnd));
    return dlg ? &dlg->Get<CrowdsController>() : nullptr;
}

void CrowdsController::Bind(ui::WindowMaps& maps) {
    maps.OnMessage(platform::WM_CROWDCREATED, [this](platform::Message& m) { return OnCrowdCreated(m); });
    maps.OnMessage(platform::WM_CROWDPORTRAITUPLOADED,
                   [this](platform::Message& m) { return OnCrowdPortraitUploaded(m); });
    maps.OnMessage(platform::WM_CROWDATTENDED, [this](platform::Message& m) { return OnCrowdAttended(m); });
    maps.OnMessage(platform::WM_CROWDDATAFETCHED, [this](platform::Message& m) { return OnCrowdDataFetched(m); });
    maps.OnMessage(platform::WM_GETCROWDDATA, [this](platform::Message& m) -> int64_t {
        if (auto id = m.Take<int64_t>()) GetCrowdData(*id);
        return 0;
    });
    maps.OnTimer(TIMER_CROWDANNOUNCE, [this] { OnAnnounceTimer(); });
    maps.OnMessage(platform::WM_CROWDDELMEMBER, [this](platform::Message& m) -> int64_t {
        if (auto p = m.Take<ui::IdPair>()) DeleteCrowdMember(p->m_n64CrowdID, p->m_n64MemberID);
        return 0;
    });
}

bool CrowdsController::OnCommand(uint32_t nID) {
    if (nID == ID_MENU_CREATEDCROWDS) ShowCreatedCrowds();
    else if (nID == ID_MENU_ATTENDEDCROWDS) ShowAttendedCrowds();
    else return false;
    return true;
}

// ---- Views 3 and 4 ----

void CrowdsController::ShowCreatedCrowds() {
    if (!Dlg().m_bPageLoaded) return;
    Dlg().Call("fnShowCrowds", {kCreatedCrowdsTitle, "0", CrowdListJson(true)});
    model::Session().g_nDesktopView = kViewCreatedCrowds;
}

void CrowdsController::ShowAttendedCrowds() {
    if (!Dlg().m_bPageLoaded) return;
    Dlg().Call("fnShowCrowds", {kAttendedCrowdsTitle, "0", CrowdListJson(false)});
    model::Session().g_nDesktopView = kViewAttendedCrowds;
}

void CrowdsController::ShowCrowdInDesktop(int64_t crowdId) {
    if (!model::IsKnownCrowd(crowdId)) return;
    bool created = false;
    {
        std::lock_guard lock(model::g_csGlobal);
        for (const model::CrowdRecord& c : model::Lists().g_vecCreatedCrowds)
            if (c.m_n64CrowdID == crowdId) created = true;
    }
    if (created) ShowCreatedCrowds();
    else ShowAttendedCrowds();
}

void CrowdsController::RefreshCrowdViews() {
    const int32_t view = model::Session().g_nDesktopView;
    if (view == kViewCreatedCrowds) ShowCreatedCrowds();
    else if (view == kViewAttendedCrowds) ShowAttendedCrowds();
}

// ---- Creating and joining ----

int64_t CrowdsController::OnCrowdCreated(platform::Message& m) {
    auto info = m.Take<ui::CrowdCreatedInfo>();
    if (!info) return 0;
    std::error_code ec;
    if (info->m_nSysIconIndex == 99 && !info->m_strTempIconFile.empty() &&
        std::filesystem::is_regular_file(info->m_strTempIconFile, ec)) {
        std::string key = Dlg().Call("fnGetEncrypedSessionKey", {"0"}).AsText();
        std::string userId = util::Process().g_strUserID;
        auto shared = std::make_shared<std::unique_ptr<ui::CrowdCreatedInfo>>(std::move(info));
        // The worker posts WM_CROWDPORTRAITUPLOADED whatever the upload's outcome,
        // so a picture that never arrives loses no crowd.
        platform::StartThread("crowdportraitupload", [userId, key, shared] {
            ThreadCrowdPortraitFileUpload(userId, key, std::move(*shared));
        });
        return 0;
    }
    platform::PostMessage(MainWnd(), platform::WM_CROWDPORTRAITUPLOADED, std::move(info));
    return 0;
}

int64_t CrowdsController::OnCrowdPortraitUploaded(platform::Message& m) {
    auto info = m.Take<ui::CrowdCreatedInfo>();
    if (!info) return 0;
    model::AddCreatedCrowd(MakeCreatedCrowd(info->m_n64CrowdID, info->m_strName, info->m_nCategory,
                                            info->m_nSubclass, info->m_strReadme, info->m_nSysIconIndex,
                                            info->m_n64IconFileCrc));
    ShowCrowdInDesktop(info->m_n64CrowdID);
    // With its (empty) member list known, the crowd takes the members that announce themselves.
    GetCrowdData(info->m_n64CrowdID);
    return 0;
}

int64_t CrowdsController::OnCrowdAttended(platform::Message& m) {
    auto text = m.Take<std::string>();
    if (!text) return 0;
    const auto crowd = ReadAttendedCrowd(*text);
    if (!crowd) return 0;
    model::AddAttendedCrowd(*crowd);
    int32_t stale = 0;
    if (model::ParseCrowdData(crowd->m_n64CrowdID, *text, &stale)) AfterCrowdData(crowd->m_n64CrowdID, stale);
    ShowCrowdInDesktop(crowd->m_n64CrowdID);
    return 0;
}

// ---- Crowd data ----

void CrowdsController::GetCrowdData(int64_t crowdId) {
    if (!model::IsKnownCrowd(crowdId) || model::IsCrowdDataRequested(crowdId)) return;
    model::MarkCrowdDataStale(crowdId);
    Dlg().Call("fnGetCrowdDataFromServer", {Int(crowdId)});
}

void CrowdsController::AfterCrowdData(int64_t crowdId, int32_t portraitsStale) {
    (void)portraitsStale;  // the portrait upkeep fetches what is missing on its next run
    CallHook(Hooks().startLinkDetect, static_cast<int32_t>(net::LinkDetectParams::CrowdMembers), crowdId);
    // A joined crowd announces the user to its members once its list is known
    // and the link detection has reached them.
    const model::CrowdRecord c = model::GetCrowdCopy(crowdId);
    if (c.m_bJoinPending) {
        model::ClearCrowdJoinPending(crowdId);
        m_announce.push_back({crowdId, kAnnounceTries});
        Dlg().StartTimer(TIMER_CROWDANNOUNCE, kAnnounceIntervalMs);
    }
}

void CrowdsController::OnAnnounceTimer() {
    std::string nickname;
    {
        std::lock_guard lock(model::g_csGlobal);
        nickname = model::Session().g_strNickname;
    }
    std::vector<Announcement> left;
    for (Announcement a : m_announce) {
        const CrowdNoticeSend r = SendCrowdNotice17(a.crowdId, nickname);
        if (r == CrowdNoticeSend::NoReceiver && --a.triesLeft > 0) left.push_back(a);
        else if (r != CrowdNoticeSend::Started)
            util::WriteLogF("crowd %lld: join announcement not sent", static_cast<long long>(a.crowdId));
    }
    m_announce = std::move(left);
    if (m_announce.empty()) Dlg().StopTimer(TIMER_CROWDANNOUNCE);
}

int64_t CrowdsController::OnCrowdDataFetched(platform::Message& m) {
    auto block = m.Take<ui::IdText>();
    if (!block) return 0;
    const int64_t crowdId = block->m_n64ID;
    const model::CrowdRecord c = model::GetCrowdCopy(crowdId);
    if (c.m_n64CrowdID <= 0) return 0;
    const int64_t self = model::Session().g_n64UserID;
    if (c.m_bQuitPending) {
        SendCrowdNotice16(crowdId, self);
        model::RemoveCrowd(crowdId);
        ShowAttendedCrowds();
        return 0;
    }
    if (c.m_bDismissPending) {
        // Told only once the service has dismissed it, and through the list
        // whose links are known (a fresh list starts unlinked). A refusal
        // keeps the crowd.
        if (!IsCrowdDataReply(block->m_strText)) {
            model::ClearCrowdDismissing(crowdId);
            return 0;
        }
        SendCrowdNotice19(crowdId);
        model::RemoveCrowd(crowdId);
        ShowCreatedCrowds();
        return 0;
    }
    int32_t stale = 0;
    const int parsed = model::ParseCrowdData(crowdId, block->m_strText, &stale);
    if (!parsed) {
        // No answer or no data: a later request may try again.
        model::ClearCrowdDataRequested(crowdId);
        return 0;
    }
    AfterCrowdData(crowdId, stale);
    RefreshCrowdViews();
    // An open crowd window shows the members the reply brought.
    if (chat::CPalvoChat* w = FindChatWindow(crowdId, chat::CHAT_CROWD)) w->Crowd()->ShowCrowdMembers(false);
    return 0;
}

// ---- Leaving, removing, dismissing ----

void CrowdsController::DeleteCrowdMember(int64_t crowdId, int64_t memberId) {
    const model::CrowdRecord c = model::GetCrowdCopy(crowdId);
    if (c.m_n64CrowdID <= 0) return;
    const int64_t self = model::Session().g_n64UserID;
    const bool owner = c.m_n64OwnerID == self;
    if (memberId != self) {
        // Only the owner removes others.
        if (!owner) return;
        SendCrowdNotice16(crowdId, memberId);
        model::RemoveCrowdMember(crowdId, memberId);
    } else {
        if (owner) return;  // the owner dismisses instead
        if (c.m_bDataReceived) {
            SendCrowdNotice16(crowdId, self);
            model::RemoveCrowd(crowdId);
            ShowAttendedCrowds();
        } else {
            model::MarkCrowdQuitting(crowdId);
        }
    }
    Dlg().Call("fnCrowdDelMemberSubmitToServer",
               {Int(crowdId), Int(c.m_n64OwnerID), Int(memberId), c.m_bDataReceived ? "1" : "0"});
}

void CrowdsController::DismissCrowd(int64_t crowdId) {
    if (!model::IsCrowdOwner(crowdId, model::Session().g_n64UserID)) return;
    model::MarkCrowdDismissing(crowdId);
    Dlg().Call("fnCrowdDismissSubmitToServer", {Int(crowdId), model::GetCrowdCopy(crowdId).m_bDataReceived ? "1" : "0"});
}

// ---- Notices from members ----

void CrowdsController::OnCrowdNotice(const model::MessageRecord& record) {
    const CrowdNoticeOutcome out = ApplyCrowdNotice(record);
    if (!out.applied) return;
    // A newcomer announces only its id and nickname: the crowd's data from the
    // service confirms it and brings its addresses.
    if (out.type == model::CROWD_NOTICE_ATTENDED) {
        model::ClearCrowdDataRequested(out.crowdId);
        GetCrowdData(out.crowdId);
    }
    if (out.leftCrowd || out.membersChanged) RefreshCrowdViews();
}

// ---- Page-callable methods ----

void CrowdsController::RegisterExternalMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        using ui::ExternalArgs;
        using ui::ScriptValue;
        ui::RegisterExternalHandler("fnIsCrowd", [](const ExternalArgs& a) {
            return ScriptValue::Bool(model::IsKnownCrowd(a.Id(1)));
        });
        ui::RegisterExternalHandler("fnIsCrowdAdmin", [](const ExternalArgs& a) {
            return ScriptValue::Bool(model::IsKnownCrowd(a.Id(1)) && model::IsCrowdOwner(a.Id(1), a.Id(2)));
        });
        ui::RegisterExternalHandler("fnIsReachAttendedCrowdsMaxCnt", [](const ExternalArgs&) {
            return ScriptValue::Bool(model::IsAttendedCrowdsFull() != 0);
        });
        ui::RegisterExternalHandler("fnCrowdCreated", [](const ExternalArgs& a) {
            const int64_t id = model::ParseLeadingInt64(a.Text(1));
            if (id <= 0) return ScriptValue::Bool(false);
            auto info = std::make_unique<ui::CrowdCreatedInfo>();
            info->m_n64CrowdID = id;
            info->m_strName = a.Text(2);
            info->m_nCategory = a.Number(3);
            info->m_nSubclass = a.Number(4);
            info->m_strReadme = a.Text(5);
            info->m_nSysIconIndex = a.Number(6);
            info->m_strTempIconFile = a.Text(7);
            info->m_n64IconFileCrc = a.Id(8);
            platform::PostMessage(MainWnd(), platform::WM_CROWDCREATED, std::move(info));
            return ScriptValue::Bool(true);
        });
        ui::RegisterExternalHandler("fnCrowdAttended", [](const ExternalArgs& a) {
            platform::PostMessage(MainWnd(), platform::WM_CROWDATTENDED, std::make_unique<std::string>(a.Text(1)));
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnCrowdDataFetched", [](const ExternalArgs& a) {
            auto block = std::make_unique<ui::IdText>();
            block->m_n64ID = a.Id(2);
            block->m_strText = a.Text(1);
            platform::PostMessage(MainWnd(), platform::WM_CROWDDATAFETCHED, std::move(block));
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnMarkCrowdDismissed", [](const ExternalArgs& a) {
            model::MarkCrowdDismissed(a.Id(1));
            if (CrowdsController* c = MainCrowdsController()) c->RefreshCrowdViews();
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnCrowdCfgUpdated", [](const ExternalArgs& a) {
            const int64_t crowdId = a.Id(1);
            const bool changed = a.Number(7) != 0;
            model::UpdateCreatedCrowd(crowdId, a.Number(2), a.Text(3), a.Text(4), a.Text(5), changed ? a.Id(6) : 0);
            if (changed) SendCrowdConfigNotice(crowdId, model::GetCrowdNotice(crowdId), a.Id(6));
            return ScriptValue();
        });
        ui::RegisterExternalHandler("fnCrowdBroadcastInnerNickname", [](const ExternalArgs& a) {
            const int64_t crowdId = a.Id(2);
            model::SetCrowdSelfNickname(crowdId, a.Text(1));
            SendCrowdNicknameNotice(crowdId, a.Text(1));
            return ScriptValue();
        });
    });
}

}  // namespace mainwnd
