#pragma once
// The steps of the conference bench's driver (bench/conference): its
// attenders (PALVO_E2E_PEERS, the creator first on the invitees' side), a
// tone of PALVO_E2E_TONE_HZ in place of the microphone, the conference
// window and its page, and the login and link steps.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "chat/call_media.h"
#include "chat/core/call_state.h"
#include "chat/core/conference_state.h"
#include "chat/palvo_chat.h"
#include "chat/parts/conference.h"
#include "main/main_faces.h"
#include "main/palvo_dlg.h"
#include "main/core/session.h"
#include "main/open_chat.h"
#include "media/audio_mix.h"
#include "media/av_peers.h"
#include "media/devices/source_factory.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "platform/window_handles.h"
#include "net/engine_runtime.h"
#include "tests/support/e2e_driver.h"

namespace e2e {

// A list of ids "id,id,...", in order.
inline std::vector<int64_t> IdList(const char* text) {
    std::vector<int64_t> ids;
    const std::string all = text ? text : "";
    for (size_t p = 0; p < all.size();) {
        const size_t e = all.find(',', p);
        ids.push_back(std::atoll(all.substr(p, e - p).c_str()));
        p = e == std::string::npos ? all.size() : e + 1;
    }
    return ids;
}

class ConferenceSteps : public StepDriver {
protected:
    void Started() override {
        mainwnd::RegisterChatMethods();
        m_peers = IdList(Env("PALVO_E2E_PEERS"));
        m_sources.toneHz = Env("PALVO_E2E_TONE_HZ") ? std::atof(Env("PALVO_E2E_TONE_HZ")) : 440.0;
        Configure();
        media::devices::SetSources(&m_sources);
    }
    // The driver's own settings, before the sources go in place.
    virtual void Configure() {}
    // The part after the links: the creator's steps from 10, the others' from 50.
    virtual bool CreatorStep() = 0;
    virtual bool InviteeStep() = 0;
    // What the "linked" event adds.
    virtual std::string LinkedDetail() { return ""; }

    std::string TimeoutEvent() override {
        return "timeout step=" + std::to_string(m_step) + " boxes=" + Boxes() +
               " mixed=" + std::to_string(m_dlg->Calls()->routes->MixedAudioFrames());
    }

    bool Step() override {
        switch (m_step) {
        case 0: return LoginStep();
        case 1:
            if (!mainwnd::g_bLoggedIn) return true;
            for (int64_t p : m_peers) {
                const model::ContactRecord c = model::GetContactCopy(p);
                if (!c.m_bOnline || !c.m_bLinked) return true;
            }
            Event("linked ms=" + std::to_string(Ms()) + LinkedDetail());
            Next(m_creator ? 10 : 50);
            return true;
        default: break;
        }
        return m_creator ? CreatorStep() : InviteeStep();
    }

    // The conference window of this program's main window while it lives.
    chat::CPalvoChat* Window() {
        if (!m_dlg || !platform::IsWindow(platform::Windows().g_hMainWnd)) return nullptr;
        return m_dlg->Faces().conference->CurrentConferenceWindow();
    }
    chat::ConferencePart* Conf() { return Window() ? Window()->Conference() : nullptr; }
    std::string PageEval(const std::string& js) { return Eval(Window(), js); }
    bool PageReady() { return Window() && Window()->IsMapped() && PageEval("String(g_bPageInited)") == "true"; }
    // Each attender's box: its id and class (and "+del" with m_boxDels when it
    // has a removal control).
    std::string Boxes() {
        return PageEval(std::string("$('#conf_attenders .conf_attender').map(function(){return $(this).attr('attender_id')+':'+"
                                    "$(this).attr('class').replace('conf_attender ','')") +
                        (m_boxDels ? "+($(this).find('.conf_del').length?'+del':'')" : "") + ";}).get().join(',')");
    }
    std::string BoxCount() { return PageEval("String($('#conf_attenders .conf_attender').length)"); }
    bool Present(int64_t id) {
        if (!Conf()) return false;
        const std::vector<int64_t> p = Conf()->PresentAttenders();
        return std::find(p.begin(), p.end(), id) != p.end();
    }
    void Invite(int64_t id) {
        PageEval("fnConferenceInviteContact(" + JsQuote(std::to_string(id)) + "," +
                 JsQuote(model::GetNicknameOrId(model::GetContactCopy(id))) + ",'');1");
    }
    // What still runs of the call machinery.
    std::string State() {
        return std::string("session=") + (chat::TheAvSession().Current() ? "1" : "0") +
               " stopped=" + (chat::TheAvSession().Stopped() ? "1" : "0") +
               " media=" + (Conf() && Conf()->MediaRunning() ? "1" : "0") +
               " slots=" + std::to_string(media::TheAudioMixSlots().Registered()) +
               " peers=" + std::to_string(media::AvPeers().Snapshot().size()) +
               " records=" + std::to_string(chat::Conferences().Size()) +
               " engine-av-stopped=" + std::to_string(m_dlg->EngineRt().State().g_bAvStopped.load());
    }
    void ExitConference() { PageEval("document.getElementById('conf_exit').click();1"); }

    // The creator's step 10: a moment after the links show (the invitees'
    // engines settle), opens the conference; then `next`.
    bool OpenStep(bool audioOnly, int next) {
        if (StepMs() < 1500) return true;
        if (!m_dlg->Faces().conference->OpenConferenceWindow(0, audioOnly)) {
            Event("conf-open-failed");
            Finish();
            return false;
        }
        Next(next);
        return true;
    }
    // The conference whose invitation came from `creator` (0 while none).
    static uint32_t InvitationFrom(int64_t creator) {
        uint32_t id = 0;
        for (const chat::ConferenceRecord& r : chat::Conferences().Records())
            if (r.m_n64CreatorID == creator) id = r.m_nConfID;
        return id;
    }

    media::devices::TestSourceFactory m_sources;
    std::vector<int64_t> m_peers;
    bool m_creator = false, m_boxDels = false;
    uint32_t m_confId = 0;
    uint64_t m_heardFrom = 0;
};

}  // namespace e2e
