// The real program with a driver for the conference benchmark
// (bench/conference): it logs in (PALVO_E2E_USER, PALVO_E2E_PWD), waits for
// the links to every other attender (PALVO_E2E_PEERS, the creator first),
// puts a tone of PALVO_E2E_TONE_HZ in place of the microphone and plays one
// part of an audio conference (PALVO_E2E_CONFERENCE):
//   creator: opens the conference and invites the others from its page;
//            once all are present and heard here, holds the conference for
//            PALVO_E2E_BENCH_LOAD_SECONDS ("bench load-start/load-end t="),
//            then ends the conference;
//   invitee: opens it from the invitation's notifier in the main page and stays until
//            the creator ends it.
// Two seconds into the hold each side keeps a picture of its conference
// window (PALVO_E2E_SHOT_conference) and of its main window
// (PALVO_E2E_SHOT_main).
// Once everyone is present each side reports every second the attenders'
// seconds decoded into its mix slots ("bench mixed n= routed= t=").
// Times are CLOCK_MONOTONIC in microseconds, as the Python side reads them.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/call_media.h"
#include "chat/core/conference_state.h"
#include "chat/palvo_chat.h"
#include "chat/parts/conference.h"
#include "main/conference_controller.h"
#include "main/core/session.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "media/audio_mix.h"
#include "media/devices/source_factory.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "tests/support/conference_steps.h"
#include "tests/support/e2e_driver.h"

namespace {

using e2e::Env;
using e2e::Eval;
using e2e::Event;
using e2e::JsQuote;

int64_t Now() { return g_get_monotonic_time(); }

// An audio conference's invitation among the main page's notifiers.
const char* const kInvitation = "#msg_notifiers .msg_notifier[msg_type=37]";

class ConferenceBench : public e2e::ConferenceSteps {
protected:
    void Configure() override {
        m_creator = std::string(Env("PALVO_E2E_CONFERENCE") ? Env("PALVO_E2E_CONFERENCE") : "") == "creator";
        m_loadSeconds = Env("PALVO_E2E_BENCH_LOAD_SECONDS") ? std::atoi(Env("PALVO_E2E_BENCH_LOAD_SECONDS")) : 30;
    }

    bool Step() override {
        if (m_reporting && Now() - m_lastReport >= 1000000) {
            m_lastReport = Now();
            Event("bench mixed n=" + std::to_string(m_dlg->Calls()->routes->MixedAudioFrames()) +
                  " routed=" + std::to_string(m_dlg->Calls()->routes->RoutedAudioFrames()) + " t=" + std::to_string(m_lastReport));
        }
        if (m_reporting && !m_shot && Now() - m_presentAt >= 2000000) {
            m_shot = true;
            e2e::SaveWindowShot(Window(), Env("PALVO_E2E_SHOT_conference"));
            e2e::SaveWindowShot(m_dlg, Env("PALVO_E2E_SHOT_main"));
        }
        return ConferenceSteps::Step();
    }

private:
    // Every other attender present, and their seconds mixed here for a while.
    bool AllPresentAndHeard() {
        for (int64_t p : m_peers)
            if (!Present(p)) return false;
        if (!m_heardFrom) m_heardFrom = m_dlg->Calls()->routes->MixedAudioFrames();
        return m_dlg->Calls()->routes->MixedAudioFrames() >= m_heardFrom + 2 * m_peers.size();
    }
    void OnAllPresent() {
        Event("conf-present boxes=" + Boxes() + " mixed=" + std::to_string(m_dlg->Calls()->routes->MixedAudioFrames()));
        // What is on screen beside the conference: each window draws (and costs) too.
        std::string shown;
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) {
            GtkWindow* win = GTK_WINDOW(w->data);
            if (!gtk_widget_get_visible(GTK_WIDGET(win))) continue;
            int width = 0, height = 0;
            gtk_window_get_size(win, &width, &height);
            const char* title = gtk_window_get_title(win);
            shown += std::string(shown.empty() ? "" : "|") + (title ? title : "") + ":" + std::to_string(width) + "x" +
                     std::to_string(height);
        }
        g_list_free(all);
        Event("bench windows " + shown);
        m_reporting = true;
        m_presentAt = Now();
    }
    void Ended() {
        m_reporting = false;
        Event(std::string("conf-ended media=") + (Conf() && Conf()->MediaRunning() ? "1" : "0") +
              " slots=" + std::to_string(media::TheAudioMixSlots().Registered()));
    }

    bool CreatorStep() override {
        switch (m_step) {
        case 10: return OpenStep(true, 11);
        case 11:
            if (!PageReady()) return true;
            for (int64_t p : m_peers) Invite(p);
            Event("conf-invited boxes=" + Boxes());
            Next(12);
            return true;
        case 12:
            if (!AllPresentAndHeard()) return true;
            OnAllPresent();
            Event("bench load-start t=" + std::to_string(Now()) + " mixed=" + std::to_string(m_dlg->Calls()->routes->MixedAudioFrames()));
            Next(13);
            return true;
        case 13:
            if (StepMs() < m_loadSeconds * 1000) return true;
            Event("bench load-end t=" + std::to_string(Now()) + " mixed=" + std::to_string(m_dlg->Calls()->routes->MixedAudioFrames()));
            Next(14);
            return true;
        case 14:
            // The readings of the end are taken while everything still runs.
            if (StepMs() < 1000) return true;
            ExitConference();
            Next(15);
            return true;
        case 15:
            if (StepMs() < 1500) return true;
            Ended();
            Finish();
            return false;
        default: return true;
        }
    }

    bool InviteeStep() override {
        switch (m_step) {
        case 50:
            // The invitation's notifier in the main page, clicked a moment
            // after it came, as a user accepts (the click also takes it away).
            if (m_confId == 0) {
                m_confId = InvitationFrom(m_peers.front());
                if (m_confId == 0 || Eval(m_dlg, "String($(" + JsQuote(kInvitation) + ").length)") == "0") return true;
                Event("conf-invited conf=" + std::to_string(m_confId));
                Next(50);
            }
            if (StepMs() < 1000) return true;
            Eval(m_dlg, "$(" + JsQuote(kInvitation) + ").first().click();1");
            Next(51);
            return true;
        case 51:
            if (!PageReady()) return true;
            Event("conf-joined");
            Next(52);
            return true;
        case 52:
            if (!AllPresentAndHeard()) return true;
            OnAllPresent();
            Next(53);
            return true;
        case 53:
            if (!Conf() || !Conf()->Finished()) return true;
            Ended();
            Next(54);
            return true;
        case 54:
            if (StepMs() < 1000) return true;
            Finish();
            return false;
        default: return true;
        }
    }

    bool m_reporting = false, m_shot = false;
    int m_loadSeconds = 30;
    int64_t m_lastReport = 0, m_presentAt = 0;
};

}  // namespace

int main() {
    static ConferenceBench driver;
    return e2e::RunProgram(driver);
}
