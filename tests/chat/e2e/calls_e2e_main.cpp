// The real program with a driver for conferences, each client with a
// private sound server and a generated tone as its microphone: three clients
// (PALVO_E2E_CONFERENCE, see ConferenceDriver) or four (PALVO_E2E_CONFERENCE4,
// see ConferenceFourDriver). Reports "event: ..." lines; PALVO_E2E_SHOT_<name>
// are the conference window's pictures. Calls between two clients are tested
// on the program itself (program_call*_test.py).
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/palvo_app.h"
#include "chat/av_chatbox.h"
#include "chat/call_media.h"
#include "chat/core/call_state.h"
#include "chat/palvo_chat.h"
#include "chat/parts/conference_video.h"
#include "main/chat_list.h"
#include "main/conference_controller.h"
#include "main/notifier_fired.h"
#include "media/audio_mix.h"
#include "media/av_peers.h"
#include "chat/core/chat_payload.h"
#include "chat/core/conference_state.h"
#include "util/text.h"
#include "main/core/session.h"
#include "main/open_chat.h"
#include "main/palvo_dlg.h"
#include "media/devices/source_factory.h"
#include "media/av_peers.h"
#include "media/devices/view/call_screen.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "net/engine.h"
#include "platform/message_queue.h"
#include "tests/support/conference_steps.h"
#include "tests/support/e2e_driver.h"
#include "platform/gtk/window_shot.h"
#include "util/paths.h"
#include "util/session_globals.h"

namespace {

using e2e::Env;
using e2e::Event;
using e2e::JsQuote;

std::string Eval(ui::CPalvoBaseHtml* w, const std::string& js) {
    return w ? w->CallScriptFunction("eval", {js}).AsText() : std::string();
}

using media::devices::Rect;

}  // namespace

int RunConferenceDriver();
int RunConferenceFourDriver();

int main() {
    if (Env("PALVO_E2E_CONFERENCE")) return RunConferenceDriver();
    if (Env("PALVO_E2E_CONFERENCE4")) return RunConferenceFourDriver();
    std::fprintf(stderr, "set PALVO_E2E_CONFERENCE or PALVO_E2E_CONFERENCE4\n");
    return 2;
}


// ---- An audio conference of three clients (PALVO_E2E_CONFERENCE) ----
//   creator: opens an audio conference and invites PALVO_E2E_PEERS from its
//            page; once both are present and heard, says two lines (markup,
//            then 16 Chinese characters); once the leaver has gone, ends it.
//   invitee: opens the conference from the invitation's notifier road; reports
//            the lines as its speech box shows them; with PALVO_E2E_LEAVE set
//            it leaves once it has both lines, else it waits for the end.
// Each side reports "conf-..." events and what still runs at the end.
namespace {

const char* const kConfWords = "<b>粗</b><i>x</i>";
const char* const kConfSixteen = "一二三四五六七八九十百千万亿兆京";

class ConferenceDriver : public e2e::ConferenceSteps {
protected:
    void Configure() override {
        // These runs end by the program's own grace time.
        m_sweepOnExit = false;
        m_creator = std::string(Env("PALVO_E2E_CONFERENCE")) == "creator";
        m_leaver = Env("PALVO_E2E_LEAVE") != nullptr;
        // A video conference: PALVO_E2E_PATTERNS gives each user's camera
        // pattern ("id:pattern,..."), so each tile tells whose picture it shows.
        m_video = Env("PALVO_E2E_CONF_VIDEO") != nullptr;
        std::string patterns = Env("PALVO_E2E_PATTERNS") ? Env("PALVO_E2E_PATTERNS") : "";
        for (size_t p = 0; p < patterns.size();) {
            const size_t e = patterns.find(',', p), c = patterns.find(':', p);
            if (c == std::string::npos) break;
            m_patterns[std::atoll(patterns.substr(p, c - p).c_str())] = std::atoi(patterns.substr(c + 1, e - c - 1).c_str());
            p = e == std::string::npos ? patterns.size() : e + 1;
        }
        if (Env("PALVO_E2E_USER")) m_sources.cameraPattern = m_patterns[std::atoll(Env("PALVO_E2E_USER"))];
    }

private:
    void Shot(const char* name) {
        const char* path = Env((std::string("PALVO_E2E_SHOT_") + name).c_str());
        if (!m_video || !path) {
            e2e::SaveWindowShot(Window(), path);
            return;
        }
        if (GdkPixbuf* pb = VideoPicture()) {
            shot::SavePng(pb, path);
            g_object_unref(pb);
        }
    }
    chat::ConferenceVideo* Screens() { return Conf() ? Conf()->VideoScreens() : nullptr; }
    GtkWidget* OwnSelfView() {
        chat::ConferenceVideo* v = Screens();
        return v && v->OwnScreen() && v->OwnScreen()->GetSelfView() ? v->OwnScreen()->GetSelfView()->Window() : nullptr;
    }
    Rect WindowRect() {
        Rect r;
        if (Window()) Window()->GetWindowRect(&r.x, &r.y, &r.width, &r.height);
        return r;
    }
    // The conference window with its tiles and the own self view, as they lie.
    GdkPixbuf* VideoPicture() {
        if (!Window()) return nullptr;
        std::vector<GtkWidget*> wins {GTK_WIDGET(Window()->GetGtkWindow())};
        if (chat::ConferenceVideo* v = Screens())
            for (int i = 0; i < 4; ++i)
                if (media::devices::CallScreen* t = v->TileAt(i)) wins.push_back(t->Window());
        if (GtkWidget* self = OwnSelfView()) wins.push_back(self);
        const Rect P = WindowRect();
        return shot::DrawWindowsIn(wins, GdkRectangle {P.x, P.y, P.width, P.height});
    }
    // The colour that fills most of r: "red", "green", "blue" or "mixed".
    static std::string Fill(GdkPixbuf* pb, const Rect& r) {
        int all = 0, red = 0, green = 0, blue = 0;
        const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, gdk_pixbuf_get_height(pb)); y += 2)
            for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, gdk_pixbuf_get_width(pb)); x += 2) {
                const guchar* p = gdk_pixbuf_get_pixels(pb) + y * stride + x * n;
                ++all;
                red += p[0] > 170 && p[1] < 60 && p[2] < 60;
                green += p[0] < 60 && p[1] > 170 && p[2] < 60;
                blue += p[0] < 60 && p[1] < 60 && p[2] > 170;
            }
        if (all == 0) return "none";
        if (red * 10 >= all * 9) return "red";
        if (green * 10 >= all * 9) return "green";
        if (blue * 10 >= all * 9) return "blue";
        return "mixed";
    }
    static std::string PatternColour(int pattern) {
        return pattern == 4 ? "red" : pattern == 5 ? "green" : pattern == 6 ? "blue" : "?";
    }
    // Per delete control on the page: its attender and whether its middle
    // lies in the hover hole of that attender's tile (window coordinates).
    std::string DeleteControls() {
        chat::ConferenceVideo* v = Screens();
        if (!v) return "";
        const std::string js =
            "$('#conf_attenders .conf_del').map(function(){var r=this.getBoundingClientRect();"
            "return $(this).closest('.conf_attender').attr('attender_id')+':'+Math.round(r.left+r.width/2)+':'+"
            "Math.round(r.top+r.height/2);}).get().join(',')";
        const std::string all = PageEval(js);
        const Rect P = WindowRect();
        std::string out;
        for (size_t p = 0; p < all.size();) {
            const size_t e = all.find(',', p);
            const std::string item = all.substr(p, e == std::string::npos ? std::string::npos : e - p);
            p = e == std::string::npos ? all.size() : e + 1;
            int64_t id = 0;
            int x = 0, y = 0;
            if (std::sscanf(item.c_str(), "%ld:%d:%d", &id, &x, &y) != 3) continue;
            media::devices::CallScreen* t = v->TileOf(id);
            bool inHole = false;
            if (t) {
                const Rect h = media::devices::ConferenceTileHoverHole(), r = t->ScreenRect();
                const int hx = r.x - P.x + h.x, hy = r.y - P.y + h.y;
                inHole = x >= hx && x < hx + h.width && y >= hy && y < hy + h.height;
            }
            out += " del=" + std::to_string(id) + (inHole ? ":in-hole" : ":outside");
        }
        return out;
    }
    // Every other attender's tile has taken pictures for a while.
    bool TilesShowing() {
        chat::ConferenceVideo* v = Screens();
        if (!v) return false;
        for (int64_t p : m_peers)
            if (!v->TileOf(p) || chat::ConferenceTilePictures(p) < 15) return false;
        return true;
    }
    // Per tile: index, attender, the colour it shows and the colour that
    // attender's camera sends; and the own self view's colour.
    std::string TilesReport() {
        chat::ConferenceVideo* v = Screens();
        GdkPixbuf* pb = VideoPicture();
        if (!v || !pb) return "no-picture";
        const Rect P = WindowRect();
        std::string out = "tiles=" + std::to_string(v->TileCount());
        for (int i = 0; i < 4; ++i) {
            media::devices::CallScreen* t = v->TileAt(i);
            if (!t) continue;
            const Rect r = t->ScreenRect();
            // The middle of the tile, clear of its notch.
            const Rect mid {r.x - P.x + r.width / 4, r.y - P.y + r.height / 4, r.width / 2, r.height / 2};
            out += " tile" + std::to_string(i) + "=" + std::to_string(t->AttenderId()) + ":" + Fill(pb, mid) +
                   ":want-" + PatternColour(m_patterns[t->AttenderId()]) + ":" + std::to_string(r.width) + "x" +
                   std::to_string(r.height);
        }
        if (v->OwnScreen() && v->OwnScreen()->GetSelfView()) {
            const Rect r = v->OwnScreen()->GetSelfView()->WindowRect();
            out += " self=" + Fill(pb, {r.x - P.x + 8, r.y - P.y + 8, r.width - 16, r.height - 16}) + ":want-" +
                   PatternColour(m_sources.cameraPattern);
        }
        g_object_unref(pb);
        return out;
    }
    void Say(const char* words) {
        PageEval("$('#conf_words').val(" + JsQuote(words) + ");$('#conf_words_send').click();1");
    }
    void ReportEnded() {
        Event("conf-ended " + State() +
              " boxes=" + BoxCount() +
              " tiles=" + std::to_string(Screens() ? Screens()->TileCount() : 0) +
              " title=" + PageEval("$('#peer_name').text()"));
    }
    // Both others present, and their seconds mixed here for a while.
    bool AllPresentAndHeard() {
        for (int64_t p : m_peers)
            if (!Present(p)) return false;
        if (!m_heardFrom) m_heardFrom = chat::MixedAudioFrames();
        return chat::MixedAudioFrames() >= m_heardFrom + 8;
    }

    bool CreatorStep() override {
        switch (m_step) {
        case 10: return OpenStep(!m_video, 11);
        case 11:
            if (!PageReady()) return true;
            Event("conf-open title=" + PageEval("$('#peer_name').text()") + " conf=" + std::to_string(Conf()->m_nConfID));
            for (int64_t p : m_peers) Invite(p);
            Event("conf-invited boxes=" + Boxes());
            Next(12);
            return true;
        case 12:
            if (!AllPresentAndHeard() || (m_video && !TilesShowing())) return true;
            Event("conf-present boxes=" + Boxes() + " mixed=" + std::to_string(chat::MixedAudioFrames()));
            if (m_video) Event("conf-tiles " + TilesReport());
            Shot("creator_present");
            Say(kConfWords);
            Next(13);
            return true;
        case 13:
            if (StepMs() < 1000) return true;
            Say(kConfSixteen);
            Next(14);
            return true;
        case 14:
            // The leaver's departure.
            if (!Conf() || Present(m_peers.front())) return true;
            Event("conf-left-seen boxes=" + Boxes());
            Next(15);
            return true;
        case 15:
            if (StepMs() < 3000) return true;
            if (m_video) Event("conf-video-after-leave " + TilesReport() + " leaver-graph=" +
                               std::to_string(chat::ConferenceTilePictures(m_peers.front())) + " " + DeleteControls());
            Shot("creator_after_leave");
            if (m_video) {
                // The other attender goes by the creator's delete control.
                PageEval("$('#conf_attenders .conf_attender[attender_id=\"" + std::to_string(m_peers.back()) +
                         "\"] .conf_del').click();1");
                Next(18);
                return true;
            }
            ExitConference();
            Next(16);
            return true;
        case 18:
            if (StepMs() < 2000) return true;
            Event("conf-video-after-remove " + TilesReport() + " removed-graph=" +
                  std::to_string(chat::ConferenceTilePictures(m_peers.back())) + " boxes=" + Boxes());
            ExitConference();
            Next(16);
            return true;
        case 16:
            if (StepMs() < 1500) return true;
            ReportEnded();
            Shot("creator_end");
            Next(17);
            return true;
        case 17:
            if (StepMs() < 3000) return true;
            Finish();
            return false;
        default: return true;
        }
    }

    bool InviteeStep() override {
        // The stayer's window closes itself a second after the creator's
        // end, whichever step it is at: the end is read before that.
        if (!m_leaver && !m_endReported && m_step >= 52 && Conf() && Conf()->Finished()) {
            m_endReported = true;
            ReportEnded();
            Shot("stayer_end");
        }
        switch (m_step) {
        case 50: {
            // The invitation's notifier, clicked.
            if (m_confId == 0) {
                m_confId = InvitationFrom(m_peers.front());
                if (m_confId == 0) return true;
                Event("conf-invited nick=" + util::Cp936ToString(r_nick(m_confId).data(), 16));
                Next(50);
            }
            if (StepMs() < 1000) return true;
            mainwnd::OnMsgNotifierFired(m_video ? 38 : 37, m_confId, 0);
            Next(51);
            return true;
        }
        case 51:
            if (!PageReady()) return true;
            Event("conf-joined title=" + PageEval("$('#peer_name').text()"));
            Next(52);
            return true;
        case 52:
            if (!AllPresentAndHeard() || (m_video && !TilesShowing())) return true;
            Event("conf-present boxes=" + Boxes() + " mixed=" + std::to_string(chat::MixedAudioFrames()));
            if (m_video) Event("conf-tiles " + TilesReport());
            Next(53);
            return true;
        case 53: {
            if (!Conf() || Conf()->ShownWords().size() < 2) return true;
            chat::CPalvoAVChatbox* box = WordsBox();
            // The speech box loads its page a moment after its first line.
            if (!box || !box->m_bDocComplete || Eval(box, "String($('#msg').text())").empty()) return true;
            const std::string text = box && box->m_bDocComplete ? Eval(box, "String($('#msg').text())") : "";
            const std::string tags = box && box->m_bDocComplete ? Eval(box, "String($('#msg b, #msg i').length)") : "?";
            Event(std::string("conf-words first=") + (Conf()->ShownWords()[0] == chat::EscapeHtml(kConfWords) ? "escaped" : "raw") +
                  " second=" + (Conf()->ShownWords()[1] == kConfSixteen ? "whole" : "cut") +
                  " box-text=" + text + " box-tags=" + tags);
            Shot(m_leaver ? "leaver_present" : "stayer_present");
            Next(m_leaver ? 54 : 60);
            return true;
        }
        case 54:
            if (StepMs() < 2000) return true;
            ExitConference();
            Next(55);
            return true;
        case 55:
            if (StepMs() < 1500) return true;
            ReportEnded();
            Next(56);
            return true;
        case 56:
            if (StepMs() < 2000) return true;
            Finish();
            return false;
        case 60:
            // The stayer sees the leaver go, then the creator's end.
            if (m_peers.size() > 1 && !m_sawLeave && !Present(m_peers.back())) {
                m_sawLeave = true;
                m_sawLeaveAt = g_get_monotonic_time();
                Event("conf-left-seen boxes=" + Boxes());
            }
            if (m_video && m_sawLeave && !m_reportedLeave && Conf() && !Conf()->Finished() &&
                g_get_monotonic_time() - m_sawLeaveAt > 1600000) {
                m_reportedLeave = true;
                Event("conf-video-after-leave " + TilesReport() + " leaver-graph=" +
                      std::to_string(chat::ConferenceTilePictures(m_peers.back())));
            }
            if (!m_endReported) return true;
            Next(61);
            return true;
        case 61:
            if (StepMs() < 2000) return true;
            Finish();
            return false;
        default: return true;
        }
    }

    static std::array<char, 16> r_nick(uint32_t confId) { return chat::Conferences().Get(confId).m_szCreatorNick; }

    chat::CPalvoAVChatbox* WordsBox() { return Conf() ? Conf()->WordsBox() : nullptr; }

    bool m_leaver = false, m_sawLeave = false, m_video = false, m_reportedLeave = false, m_endReported = false;
    int64_t m_sawLeaveAt = 0;
    std::map<int64_t, int> m_patterns;
};

}  // namespace

int RunConferenceDriver() {
    static ConferenceDriver driver;
    return e2e::RunProgram(driver);
}


// ---- An audio conference of four clients (PALVO_E2E_CONFERENCE4) ----
//   creator: PALVO_E2E_PEERS is B, C, D. Invites B and C; once both are
//            heard invites D; once all three are heard waits for B to
//            leave, has C offline and online again on its housekeeping
//            look, removes C with its box's control, then ends it.
//   leaver (B): leaves once D is heard.
//   removed (C): waits for the removal; its window closes by itself.
//   late (D): joins when invited; waits for the end; its window closes.
// Times of the removal and the end go out as wall-clock milliseconds, so
// the test can match them against the datagrams it saw. The creator
// leaves a file behind when it is done; the others run until they see it,
// so that a client that kept sending would be caught.
namespace {

class ConferenceFourDriver : public e2e::ConferenceSteps {
protected:
    void Configure() override {
        // These runs end by the program's own grace time.
        m_sweepOnExit = false;
        m_boxDels = true;
        m_role = Env("PALVO_E2E_CONFERENCE4");
        m_creator = m_role == "creator";
    }
    std::string LinkedDetail() override { return " port=" + std::to_string(net::Engine().g_nPortLocal.load()); }

private:
    static std::string WallMs() { return std::to_string(g_get_real_time() / 1000); }
    // Every one of `ids` seen present (one may have left again since: a
    // slow late joiner meets the leaver only briefly), and seconds mixed
    // here for a while since.
    bool PresentAndHeard(const std::vector<int64_t>& ids) {
        for (int64_t p : ids)
            if (Present(p)) m_seen.insert(p);
        for (int64_t p : ids)
            if (!m_seen.count(p)) return false;
        if (!m_heardFrom) m_heardFrom = chat::MixedAudioFrames();
        return chat::MixedAudioFrames() >= m_heardFrom + 10;
    }
    void Shot(const char* name) {
        if (const char* path = Env((std::string("PALVO_E2E_SHOT_") + name).c_str())) e2e::SaveWindowShot(Window(), path);
    }
    static std::string Sending(int64_t id) {
        const media::PeerRef p = media::AvPeers().Find(id);
        return p && p->m_bOnline.load() ? "1" : "0";
    }
    static void SetOnline(int64_t id, bool online) {
        std::lock_guard lock(model::g_csGlobal);
        if (model::ContactRecord* c = model::FindContact(id)) c->m_bOnline = online ? 1 : 0;
    }
    bool DoneFileThere() {
        const char* f = Env("PALVO_E2E_DONE_FILE");
        return f && g_file_test(f, G_FILE_TEST_EXISTS);
    }

    bool CreatorStep() override {
        const int64_t b = m_peers.at(0), c = m_peers.at(1), d = m_peers.at(2);
        switch (m_step) {
        case 10: return OpenStep(true, 11);
        case 11:
            if (!PageReady()) return true;
            Invite(b);
            Invite(c);
            Next(12);
            return true;
        case 12:
            if (!PresentAndHeard({b, c})) return true;
            Event("conf-three boxes=" + Boxes());
            m_heardFrom = 0;
            Invite(d);
            Next(13);
            return true;
        case 13:
            if (!PresentAndHeard({b, c, d})) return true;
            // The housekeeping look: every attender online, every box present.
            mainwnd::ScanAVPeers();
            Event("conf-four boxes=" + Boxes() + " peers=" + std::to_string(media::AvPeers().Snapshot().size()));
            Shot("four_creator");
            Next(14);
            return true;
        case 14:
            if (Present(b)) return true;
            Event("conf-left-seen boxes=" + Boxes());
            Next(15);
            return true;
        case 15:
            // C shows offline on the housekeeping look: its box turns to
            // connecting and A's senders skip it (until C's next heartbeat
            // brings it back); then online again.
            if (StepMs() < 2500) return true;
            SetOnline(c, false);
            mainwnd::ScanAVPeers();
            Event("conf-offline boxes=" + Boxes() + " sending=" + Sending(c));
            SetOnline(c, true);
            mainwnd::ScanAVPeers();
            Event("conf-online-again boxes=" + Boxes() + " sending=" + Sending(c));
            Next(21);
            return true;
        case 21: {
            if (StepMs() < 1500) return true;
            // The removal control on C's box, as the user clicks it.
            const std::string found =
                PageEval("String($('#conf_attenders .conf_attender[attender_id=\"" + std::to_string(c) +
                         "\"] .conf_del').length)");
            Event("conf-removing t=" + WallMs() + " control=" + found);
            PageEval("$('#conf_attenders .conf_attender[attender_id=\"" + std::to_string(c) + "\"] .conf_del')[0].click();1");
            Next(16);
            return true;
        }
        case 16:
            if (Present(c)) {
                if (StepMs() > 5000) {
                    Event("conf-remove-failed boxes=" + Boxes());
                    Finish();
                    return false;
                }
                return true;
            }
            Event("conf-removed boxes=" + Boxes() + " peers=" + std::to_string(media::AvPeers().Snapshot().size()) +
                  " records=" + std::to_string(chat::Conferences().Get(static_cast<uint32_t>(Conf()->m_nConfID)).m_nAttenderCnt));
            Next(17);
            return true;
        case 17:
            // Long enough for a sender that kept C to show on the wire.
            if (StepMs() < 4000) return true;
            Shot("four_creator_after_remove");
            Event("conf-ending t=" + WallMs());
            ExitConference();
            Next(18);
            return true;
        case 18:
            if (StepMs() < 1500) return true;
            Event("conf-ended " + State() + " boxes=" + BoxCount());
            Next(19);
            return true;
        case 19:
            if (StepMs() < 4000) return true;
            if (const char* f = Env("PALVO_E2E_DONE_FILE")) g_file_set_contents(f, "done", -1, nullptr);
            Finish();
            return false;
        default: return true;
        }
    }

    bool InviteeStep() override {
        const int64_t creator = m_peers.at(0);
        switch (m_step) {
        case 50:
            if (m_confId == 0) {
                m_confId = InvitationFrom(creator);
                if (m_confId == 0) return true;
                Next(50);
            }
            if (StepMs() < 1000) return true;
            mainwnd::OnMsgNotifierFired(37, m_confId, 0);
            Next(51);
            return true;
        case 51:
            if (!PageReady()) return true;
            m_hWnd = Window()->GetSafeHwnd();
            Event("conf-joined t=" + WallMs());
            Next(52);
            return true;
        case 52:
            // Everyone of the first record and, for B and C, D that came late.
            if (!PresentAndHeard(m_peers)) return true;
            Event("conf-four boxes=" + Boxes());
            Shot(("four_" + m_role).c_str());
            Next(m_role == "leaver" ? 53 : 60);
            return true;
        case 53:
            // Long enough for the late joiner to hear this side too.
            if (StepMs() < 5000) return true;
            ExitConference();
            Next(54);
            return true;
        case 54:
            if (StepMs() < 1500) return true;
            Event("conf-ended " + State());
            Next(70);
            return true;
        case 60:
            if (m_role == "late" && !m_sawRemoval && m_peers.size() > 2 && !Present(m_peers[2])) {
                m_sawRemoval = true;
                Event("conf-left-seen boxes=" + Boxes());
            }
            if (!Conf() || !Conf()->Finished()) return true;
            Event("conf-ended " + State() + " title=" + PageEval("$('#peer_name').text()") +
                  " boxes=" + BoxCount());
            Next(61);
            return true;
        case 61:
            // The window goes by itself a moment after the end.
            if (StepMs() < 3000) return true;
            Event(std::string("conf-window ") + (platform::IsWindow(m_hWnd) ? "open" : "closed") + " " + State());
            Next(70);
            return true;
        case 70:
            if (!DoneFileThere() && StepMs() < 40000) return true;
            Finish();
            return false;
        default: return true;
        }
    }

    std::string m_role;
    std::set<int64_t> m_seen;
    bool m_sawRemoval = false;
    platform::HWND m_hWnd = platform::kNoWindow;
};

}  // namespace

int RunConferenceFourDriver() {
    static ConferenceFourDriver driver;
    return e2e::RunProgram(driver);
}
