#include "chat/parts/conference.h"

#include <algorithm>

#include <json/json.h>

#include "chat/av_chatbox.h"
#include "chat/call_media.h"
#include "chat/core/call_state.h"
#include "chat/core/chat_page_args.h"
#include "chat/core/chat_payload.h"
#include "chat/core/file_transfers.h"
#include "chat/parts/conference_video.h"
#include "chat/palvo_chat.h"
#include "media/audio_mix.h"
#include "media/av_peers.h"
#include "media/devices/stream_levels.h"
#include "media/devices/view/call_screen.h"
#include "media/media_io.h"
#include "model/contact_record.h"
#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "platform/keep_awake.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "platform/wm_messages.h"
#include "ui/external_object.h"
#include "util/json.h"
#include "util/peer_addr.h"
#include "util/text.h"
#include "util/timetext.h"

namespace chat {

namespace {

int64_t Abs(int64_t id) { return id < 0 ? -id : id; }

int64_t MyId() { return model::Session().g_n64UserID.load(); }

// The speech box of the attenders' lines, kept by handle: it deletes
// itself when its window goes.
CPalvoAVChatbox* Chatbox(platform::HWND h) {
    return h == platform::kNoWindow ? nullptr : dynamic_cast<CPalvoAVChatbox*>(ui::CPalvoBaseHtml::FromHwnd(h));
}
platform::HWND g_hWordsBox = platform::kNoWindow;

}  // namespace

void AddOrUpdateAVPeer(int64_t id) {
    const model::ContactRecord c = model::GetContactCopy(Abs(id));
    if (c.m_n64ContactID <= 0) {
        media::AvPeers().Leave(Abs(id));
        return;
    }
    util::PeerLinkRecord r;
    util::SetPeerSockAddr(r, c.m_bLan, c.m_n64ContactID, c.m_nLinkMode, c.m_szRSIP, c.m_nRSPort, c.m_strIP, c.m_nPort,
                          c.m_strIPRS, c.m_nPortRS);
    media::AvPeers().Join(r);
}

ConferencePart::ConferencePart(CPalvoChat& w) : ChatModePart(w) {}

ConferencePart::~ConferencePart() {
    m_pVideo.reset();
    StopMedia();
    if (CPalvoAVChatbox* box = Chatbox(g_hWordsBox)) box->DestroyWindow();
    g_hWordsBox = platform::kNoWindow;
}

void ConferencePart::Bind(ui::WindowMaps& maps) {
    maps.OnTimer(TIMER_CONFWORDS, [this] { ShowQueuedWords(); });
    // A double click on the words box closes it; the next line opens it again.
    maps.OnMessage(platform::WM_CLOSEAVCHATBOXES, [](platform::Message&) -> int64_t {
        if (CPalvoAVChatbox* box = Chatbox(g_hWordsBox)) box->DestroyWindow();
        g_hWordsBox = platform::kNoWindow;
        return 0;
    });
    maps.OnMessage(platform::WM_CONFERENCEDESTROYSCREEN, [this](platform::Message&) -> int64_t {
        OnConferenceDestroyScreen();
        return 0;
    });
    // Left by the user: the window goes as it does when the conference ends.
    maps.OnClick("conf_exit", [this] {
        HangUpConference(true);
        m_w.StartTimer(TIMER_CONFEND, 1000);
    });
    maps.OnTimer(TIMER_CONFEND, [this] {
        m_w.StopTimer(TIMER_CONFEND);
        if (m_w.CanClose()) platform::PostMessage(m_w.GetSafeHwnd(), platform::WM_CLOSEHTML);
    });
}

void ConferencePart::OnInit() { m_w.StartTimer(TIMER_CONFWORDS, 10000); }

void ConferencePart::OnClose() {
    if (!m_bFinished) HangUpConference(true);
}

std::string ConferencePart::Title() const {
    const ConferenceRecord r = Conferences().Get(static_cast<uint32_t>(m_nConfID));
    std::string nick = m_bConfCreator ? model::GetNicknameOrId(model::GetContactCopy(MyId()))
                                      : util::Cp936ToString(r.m_szCreatorNick.data(), r.m_szCreatorNick.size());
    if (m_bConfCreator && nick.empty()) nick = model::Session().g_strNickname;
    return "\"" + nick + "\"" + (IsAudioConference() ? "召集的语音会议" : "召集的视频会议");
}

void ConferencePart::ApplyLook() {
    ChatModePart::ApplyLook();
    m_w.m_nOpacity = 100;
}

bool ConferencePart::PageLoaded() const { return m_w.m_bDocComplete != 0; }

void ConferencePart::StartPage() {
    const ConferenceRecord r = Conferences().Get(static_cast<uint32_t>(m_nConfID));
    std::string nick = util::Cp936ToString(r.m_szCreatorNick.data(), r.m_szCreatorNick.size());
    if (m_bConfCreator) nick = model::Session().g_strNickname;
    ChatPageOptions o;
    o.albumPath = model::Session().g_strAlbumPath;
    o.fontBold = model::Session().g_Options.palvo_opt_font_bold;
    o.fontColor = model::Session().g_Options.palvo_opt_font_color;
    o.fontColorPeer = model::Session().g_Options.palvo_opt_font_colorpeer;
    m_w.Call("fnInitConference", BuildInitConferenceArgs(o, IsAudioConference(), nick, m_bConfCreator != 0));
    // A joined conference whose record went while the page loaded is over:
    // the window shows the end instead of waiting for attenders.
    if (!m_bConfCreator && !Conferences().Find(static_cast<uint32_t>(m_nConfID))) {
        HangUpConference(false);
        return;
    }
    StartConferenceMedia(true);
}

void ConferencePart::Send(int64_t to, uint8_t type, const std::vector<uint8_t>& record) {
    if (Abs(to) == MyId() || !model::IsContact(Abs(to))) return;
    m_w.Transfers().SendRecord(Abs(to), type, record);
}

bool ConferencePart::HasAttenderScreen(int64_t id) const {
    return std::any_of(m_vecConfScreens.begin(), m_vecConfScreens.end(),
                       [&](const std::optional<Tile>& t) { return t && t->m_n64AttenderID > 0 && t->m_n64AttenderID == Abs(id); });
}

int ConferencePart::FindFreeTileIndex() const {
    for (int i = 0; i < 4; ++i)
        if (std::none_of(m_vecConfScreens.begin(), m_vecConfScreens.end(),
                         [&](const std::optional<Tile>& t) { return t && t->m_nTileIndex == i; }))
            return i;
    return -1;
}

std::vector<int64_t> ConferencePart::PresentAttenders() const {
    std::vector<int64_t> ids;
    for (const auto& t : m_vecConfScreens)
        if (t && t->m_n64AttenderID > 0) ids.push_back(t->m_n64AttenderID);
    return ids;
}

std::vector<int64_t> ConferencePart::PageAttenders() {
    std::vector<int64_t> ids;
    if (!PageLoaded()) return ids;
    const ui::ScriptValue list = m_w.Call("fnGetConferenceAllPeoples");
    Json::Value v;
    if (list.type() != ui::ScriptValue::Type::Text || !util::ParseJson(list.AsText(), v) || !v.isArray()) return ids;
    for (const Json::Value& e : v) {
        const int64_t id = e.isString() ? ui::ParseIdText(e.asString()) : e.isIntegral() ? e.asInt64() : 0;
        if (id != 0) ids.push_back(id);
    }
    return ids;
}

void ConferencePart::AddTile(int64_t id, int index) {
    m_vecConfScreens.push_back(Tile {Abs(id), index});
    if (!IsAudioConference()) Video().AddTile(Abs(id), index);
}

void ConferencePart::RemovePendingAttender(int64_t id) {
    std::erase_if(m_vecConfPendingIds, [&](int64_t p) { return Abs(p) == Abs(id); });
}

void ConferencePart::StartConferenceMedia(bool first) {
    if (!PageLoaded() || m_bFinished) return;
    const ConferenceRecord r = Conferences().Get(static_cast<uint32_t>(m_nConfID));
    if (first) {
        TheAvSession().Start(&m_w);
        SyncMediaGates(m_w.Calls());
        // The announcements below may be answered by sound before the answer:
        // the speaker plays from before they go out.
        OpenPlaySide();
    }
    std::vector<int64_t> announce;
    std::string strangers;
    for (int64_t a : r.Attenders()) {
        if (Abs(a) == MyId()) continue;
        if (!IsAudioConference() && FindFreeTileIndex() < 0) continue;
        const model::ContactRecord c = model::GetContactCopy(Abs(a));
        if (c.m_n64ContactID <= 0) {
            strangers += std::to_string(Abs(a)) + ",";
            if (std::find(m_vecConfPendingIds.begin(), m_vecConfPendingIds.end(), Abs(a)) == m_vecConfPendingIds.end())
                m_vecConfPendingIds.push_back(Abs(a));
            continue;
        }
        if (!first) RemovePendingAttender(a);
        AddOrUpdateAVPeer(a);
        if (HasAttenderScreen(a)) continue;
        const std::string id = std::to_string(Abs(a));
        // A negative id announced itself already: its box shows present.
        // The creator's page has a box per invitation; an invitee's page
        // learns its fellow attenders only here, in a video conference too,
        // or its bar would count the user alone.
        if (IsAudioConference() || !m_bConfCreator)
            m_w.Call(a < 0 ? "fnConferenceAudioAttenderPowerOn" : "fnConferenceAudioAttenderConnecting",
                     {id, model::GetNicknameOrId(c), model::GetPortraitFileToShow(Abs(a))});
        AddTile(a, IsAudioConference() ? 0 : FindFreeTileIndex());
        announce.push_back(Abs(a));
    }
    if (!announce.empty()) {
        if (first) {
            media::devices::SetCaptureLevel(100, 10);
            media::devices::SetSpeakerVolume(100);
        }
        const std::vector<uint8_t> rec = ConferencePresence {MyId(), static_cast<uint32_t>(m_nConfID)}.Write();
        for (int64_t id : announce) Send(id, TYPE_CONFERENCEPRESENCE, rec);
    }
    if (!strangers.empty()) {
        strangers.pop_back();
        platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_ADDCONTACTSNOPROMPT,
                              platform::MakePayload<std::string>(std::move(strangers)));
    }
}

void ConferencePart::OnAttenderAddressKnown(int64_t id) {
    if (std::find(m_vecConfPendingIds.begin(), m_vecConfPendingIds.end(), Abs(id)) != m_vecConfPendingIds.end())
        StartConferenceMedia(false);
}

bool ConferencePart::OpenPlaySide() {
    if (m_pMedia) return m_pMedia->Running();
    if (m_bFinished) return false;
    // An attender's presence can come before this page has loaded: the
    // engine and the mixer must see the session running before the mixer
    // starts, or it ends at once and nothing is heard.
    TheAvSession().Start(&m_w);
    SyncMediaGates(m_w.Calls());
    m_pMedia = std::make_unique<CallMedia>(0, CallMedia::Kind::Conference, m_w.CallWiringShared());
    // The sound is heard through the mixer: every attender's second lands
    // in its slot, and the mixer plays them as one.
    return m_pMedia->BuildRemote(true);
}

bool ConferencePart::StartOwnMedia() {
    if (m_bOwnMediaStarted || m_bFinished) return false;
    m_bOwnMediaStarted = true;
    // The call levels, whoever started the conference: the creator's first
    // run of the media start found nobody to announce, and the last call's
    // end left the levels low.
    media::devices::SetCaptureLevel(100, 10);
    media::devices::SetSpeakerVolume(100);
    // A device that fails ends this user's part in the conference, the
    // others told, as it ends a call; the window stays to say why.
    if (!OpenPlaySide()) {
        m_w.Conversation().AppendSysMsg(kLineDeviceInit, SMT_INFO, SMAT_OPENAVSETUP, "");
        HangUpConference(true, true);
        return true;
    }
    // The own screen first: its camera graph is the one that feeds the sender.
    if (!IsAudioConference()) {
        Video().OpenOwnScreen(*m_pMedia);
    } else {
        // Hidden, as an audio call's: nobody touches the keyboard while
        // listening either, and an idle lock would end the conference.
        media::devices::CallScreen::Options o;
        o.mode = media::devices::ScreenMode::Audio;
        o.smallCapture = true;
        o.keepAwake = [] { platform::SendZeroMouseMove(); };
        m_pMedia->OpenScreen(m_w.GetGtkWindow(), [this] {
            media::devices::Rect r;
            m_w.GetWindowRect(&r.x, &r.y, &r.width, &r.height);
            return r;
        }, std::move(o));
    }
    bool deviceFailed = false;
    if (!m_pMedia->BuildLocal(IsAudioConference(), deviceFailed) && deviceFailed) {
        m_w.Conversation().AppendSysMsg(kLineDeviceInit, SMT_INFO, SMAT_OPENAVSETUP, "");
        HangUpConference(true, true);
        return true;
    }
    // The self view exists now: put it in the grid's middle.
    if (!IsAudioConference()) {
        int x = 0, y = 0, cx = 0, cy = 0;
        m_w.GetWindowRect(&x, &y, &cx, &cy);
        FollowWindow(x, y);
    }
    return true;
}

void ConferencePart::OnConferenceAttenderReady(const ConferencePresence& p) {
    if (p.confId != static_cast<uint32_t>(m_nConfID) || m_bFinished) return;
    StartOwnMedia();
    if (m_bFinished) return;
    if (media::TheAudioMixSlots().RegisterAudioMixSlot(Abs(p.sender))) ShowConferenceAttender(p);
}

void ConferencePart::ShowConferenceAttender(const ConferencePresence& p) {
    if (!PageLoaded() || p.confId != static_cast<uint32_t>(m_nConfID)) return;
    const model::ContactRecord c = model::GetContactCopy(Abs(p.sender));
    const std::string id = std::to_string(Abs(p.sender));
    if (HasAttenderScreen(p.sender)) {
        if (IsAudioConference()) m_w.Call("fnConferenceAudioAttenderPowerOn", {id});
        return;
    }
    int index = 0;
    if (!m_bConfCreator) {
        if (!IsAudioConference() && (index = FindFreeTileIndex()) < 0) return;
        // The box (under the tile in a video conference) counts the attender.
        m_w.Call("fnConferenceAudioAttenderPowerOn",
                 {id, model::GetNicknameOrId(c), model::GetPortraitFileToShow(Abs(p.sender))});
    } else if (IsAudioConference()) {
        m_w.Call("fnConferenceAudioAttenderPowerOn", {id});
    } else {
        index = m_w.Call("fnFindVideoConferenceAttenderScrPosByID", {id}).AsInt() & 0xFFFF;
        m_w.Call("fnConferenceCreateDelPanel", {id, std::to_string(index)});
    }
    AddTile(p.sender, index);
    // The answer finds this user's record in place at the sender and ends
    // the exchange there.
    Send(p.sender, TYPE_CONFERENCEPRESENCE, ConferencePresence {MyId(), static_cast<uint32_t>(m_nConfID)}.Write());
}

void ConferencePart::MarkTileForDestroy(int64_t id) {
    if (!IsAudioConference()) {
        // A video tile goes a second later, when its own timer says so.
        const platform::HWND self = m_w.GetSafeHwnd();
        Video().MarkTile(Abs(id), [self] { platform::PostMessage(self, platform::WM_CONFERENCEDESTROYSCREEN); });
    }
    bool marked = false;
    for (auto& t : m_vecConfScreens)
        if (t && t->m_n64AttenderID == Abs(id)) {
            t->m_n64AttenderID = -1;
            marked = true;
        }
    // Audio tiles have no window of their own to wait for: they go at once.
    if (marked && IsAudioConference()) platform::PostMessage(m_w.GetSafeHwnd(), platform::WM_CONFERENCEDESTROYSCREEN);
}

void ConferencePart::OnConferenceDestroyScreen() {
    if (!PageLoaded()) return;
    const std::vector<int> gone = m_pVideo ? m_pVideo->DestroyMarked() : std::vector<int> {};
    for (auto& t : m_vecConfScreens) {
        if (!t || t->m_n64AttenderID != -1) continue;
        if (!IsAudioConference() && std::find(gone.begin(), gone.end(), t->m_nTileIndex) == gone.end()) continue;
        m_w.Call("fnConferenceDestroyScreen", {std::to_string(t->m_nTileIndex)});
        t.reset();
    }
}

void ConferencePart::DeleteConferenceAttender(int64_t id) {
    // Only the creator removes attenders; the page offers the control to it alone.
    if (!m_bConfCreator || m_bFinished || Abs(id) == MyId()) return;
    const ConferenceRecord before = Conferences().Get(static_cast<uint32_t>(m_nConfID));
    Conferences().RemoveAttender(static_cast<uint32_t>(m_nConfID), id);
    media::AvPeers().Leave(Abs(id));
    MarkTileForDestroy(id);
    media::TheAudioMixSlots().ClearAudioMixSlot(Abs(id));
    if (PageLoaded()) m_w.Call("fnConferenceAttenderDeleted", {std::to_string(Abs(id))});
    ConferenceChange c;
    c.sender = MyId();
    c.confId = static_cast<uint32_t>(m_nConfID);
    c.subject = Abs(id);
    c.kind = ConferenceChange::kKindLeft;
    for (int64_t a : before.Attenders()) Send(a, TYPE_CONFERENCECHANGE, c.Write());
}

void ConferencePart::OnConferenceAttenderLeft(const ConferenceChange& c) {
    Conferences().RemoveAttender(c.confId, c.subject);
    media::AvPeers().Leave(Abs(c.subject));
    if (!PageLoaded()) return;
    const std::string id = std::to_string(Abs(c.subject));
    if (HasAttenderScreen(c.subject)) {
        MarkTileForDestroy(c.subject);
        m_w.Call("fnConferenceAttenderDeleted", {id});
    }
    if (m_bConfCreator) m_w.Call("fnConferenceInvitingRejected", {id});
}

void ConferencePart::FinishConference(const ConferenceChange& c, ConferenceChangeEffect effect) {
    if (c.confId != static_cast<uint32_t>(m_nConfID) || m_bFinished) return;
    if (effect == ConferenceChangeEffect::Finish) {
        HangUpConference(false);
        // Ended by the creator (or this user removed): the hidden window
        // goes once the session had its second to drain.
        m_w.StartTimer(TIMER_CONFEND, 1000);
        return;
    }
    if (effect == ConferenceChangeEffect::AttenderLeft) {
        OnConferenceAttenderLeft(c);
        media::TheAudioMixSlots().ClearAudioMixSlot(Abs(c.subject));
    }
}

void ConferencePart::StopMedia() {
    if (m_pVideo) m_pVideo->Clear();
    if (m_pMedia) m_pMedia->Stop();
    m_pMedia.reset();
}

void ConferencePart::HangUpConference(bool notify, bool keepShown) {
    if (m_bFinished) return;
    m_bFinished = true;
    const uint32_t conf = static_cast<uint32_t>(m_nConfID);
    if (notify) {
        ConferenceChange c;
        c.sender = MyId();
        c.confId = conf;
        c.kind = m_bConfCreator ? ConferenceChange::kKindFinished : ConferenceChange::kKindLeft;
        c.subject = m_bConfCreator ? 0 : MyId();
        // The creator tells everybody its page lists; a page that cannot say,
        // and an attender, go by the record.
        std::vector<int64_t> to = m_bConfCreator ? PageAttenders() : std::vector<int64_t>();
        if (to.empty()) to = Conferences().Get(conf).Attenders();
        for (int64_t id : PresentAttenders()) to.push_back(id);
        std::vector<int64_t> sent;
        for (int64_t id : to) {
            if (std::find(sent.begin(), sent.end(), Abs(id)) != sent.end()) continue;
            sent.push_back(Abs(id));
            Send(id, TYPE_CONFERENCECHANGE, c.Write());
        }
    }
    TheAvSession().Stop(&m_w);
    SyncMediaGates(m_w.Calls());
    StopMedia();
    media::TheAudioMixSlots().ClearAllAudioMixSlots();
    ResetAVPeers(m_w.Calls());
    Conferences().Erase(conf);
    m_nConfID = 0;
    m_vecConfWords.clear();
    for (auto& t : m_vecConfScreens) t.reset();
    TheAvSession().Release(&m_w);
    SyncMediaGates(m_w.Calls());
    media::devices::SetCaptureLevel(30, 10);
    media::devices::SetSpeakerVolume(30);
    if (CPalvoAVChatbox* box = Chatbox(g_hWordsBox)) box->DestroyWindow();
    g_hWordsBox = platform::kNoWindow;
    if (PageLoaded()) m_w.Call("fnConferenceFinish");
    if (!keepShown) m_w.HideWindow();
}

void ConferencePart::SendConferenceWords(const std::string& text) {
    if (m_bFinished || text.empty()) return;
    const auto w = ConferenceWords::Make(MyId(), static_cast<uint32_t>(m_nConfID), text);
    if (!w) return;
    for (int64_t id : PresentAttenders()) Send(id, TYPE_CONFERENCEWORDS, w->Write());
}

void ConferencePart::QueueConferenceWords(const ConferenceWords& w) {
    if (m_bFinished || w.confId != static_cast<uint32_t>(m_nConfID) || !HasAttenderScreen(w.sender)) return;
    m_vecConfWords.push_back(w);
}

void ConferencePart::ShowQueuedWords() {
    // One line a tick: the box shows one line at a time, and each stays
    // long enough to be read.
    if (m_vecConfWords.empty()) return;
    const ConferenceWords w = m_vecConfWords.front();
    m_vecConfWords.pop_front();
    // Another user's text: always shown as text.
    const std::string html = EscapeHtml(w.Text());
    m_vecShownWords.push_back(html);
    if (CPalvoAVChatbox* box = Chatbox(g_hWordsBox)) {
        box->SayInChatbox(w.sender, util::FormatTime(false), html);
        return;
    }
    auto* box = new CPalvoAVChatbox(false, m_w.GetSafeHwnd());
    box->SayInChatbox(w.sender, util::FormatTime(false), html);
    box->Create(ui::IDD_PALVO_DIALOG, m_w.GetSafeHwnd());
    g_hWordsBox = box->GetSafeHwnd();
}

media::devices::CallScreen* ConferencePart::OwnScreen() const { return m_pMedia ? m_pMedia->Screen() : nullptr; }

CPalvoAVChatbox* ConferencePart::WordsBox() const { return Chatbox(g_hWordsBox); }

void ConferencePart::ShowConferenceReceiverStatus(int64_t id, bool online) {
    if (PageLoaded()) m_w.Call("fnAudioConferenceChangeReceiverStatus", {std::to_string(Abs(id)), online ? "1" : "0"});
}

}  // namespace chat

namespace chat {

ConferenceVideo& ConferencePart::Video() {
    if (!m_pVideo) m_pVideo = std::make_unique<ConferenceVideo>(m_w, m_bConfCreator != 0);
    return *m_pVideo;
}

void ConferencePart::FollowWindow(int x, int y) {
    if (m_pVideo) m_pVideo->Follow(x, y);
}

}  // namespace chat
