// A conference window (the chat window in conference mode): it announces
// this user to the other attenders (39), keeps one attender record ("tile")
// per remote attender that is present, lets the creator remove attenders and
// end the conference (40), carries short lines between attenders (41, shown
// on TIMER_CONFWORDS), keeps the page's attender boxes in step, and runs the
// conference's media: the own capture to every participant, and every
// participant's sound through the mix slots and the mixer. The records and
// the sender checks are chat/core/conference_state.h; the main window hands
// received records here once they passed them. UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/core/conference_state.h"
#include "chat/parts/chat_part.h"

namespace media::devices {
class CallScreen;
}

namespace chat {

class CallMedia;
class CPalvoAVChatbox;
class ConferenceVideo;

// Claims (or refreshes) the participant record of a contact; a user who is
// no contact gets none, so no media flow to or from a stranger.
void AddOrUpdateAVPeer(int64_t id);

class ConferencePart : public ChatModePart {
public:
    explicit ConferencePart(CPalvoChat& w);
    ~ConferencePart() override;

    void Bind(ui::WindowMaps& maps) override;
    void OnInit() override;
    void OnClose() override;
    int64_t ConversationKey() const override { return static_cast<int64_t>(m_nConfID); }
    std::string Title() const override;
    void ApplyLook() override;
    void StartPage() override;

    // Participant records, attender boxes and announcements for the
    // attenders of the window's conference (first: the page has just loaded).
    void StartConferenceMedia(bool first);
    // A checked presence (39) of this conference: own media start once; a
    // sender seen for the first time gets its mix slot, its box and an answer.
    void OnConferenceAttenderReady(const ConferencePresence& p);
    // The attender's record, page box and answer.
    void ShowConferenceAttender(const ConferencePresence& p);
    // The creator removes an attender (the page's delete control).
    void DeleteConferenceAttender(int64_t id);
    // A checked change (40): the end, this user's removal, or another
    // attender's departure.
    void FinishConference(const ConferenceChange& c, ConferenceChangeEffect effect);
    void SendConferenceWords(const std::string& text);
    // A received line; kept only from an attender that is present.
    void QueueConferenceWords(const ConferenceWords& w);
    void ShowConferenceReceiverStatus(int64_t id, bool online);
    // This user leaves (the exit control, closing the window): the others
    // are told when `notify` is set. `keepShown`: the window stays, to say
    // why (a device that failed).
    void HangUpConference(bool notify, bool keepShown = false);
    // An attender whose addresses were not known has them now.
    void OnAttenderAddressKnown(int64_t id);

    bool IsAudioConference() const { return m_nConfMedia != 0; }
    bool HasAttenderScreen(int64_t id) const;
    int FindFreeTileIndex() const;
    // Attenders with a record here (present), in the order they came.
    std::vector<int64_t> PresentAttenders() const;
    // Every attender the creator's page lists (invited or present), read from
    // the page; empty when the page cannot say.
    std::vector<int64_t> PageAttenders();
    bool MediaRunning() const { return m_pMedia != nullptr; }
    // This user's own screen (hidden in an audio conference) once its media started.
    media::devices::CallScreen* OwnScreen() const;
    bool Finished() const { return m_bFinished; }
    // The speech box of the attenders' lines while it exists.
    CPalvoAVChatbox* WordsBox() const;
    // Lines shown since the window opened, as the page got them (tests).
    const std::vector<std::string>& ShownWords() const { return m_vecShownWords; }

    // A video conference's screens (created on first use), or null.
    ConferenceVideo* VideoScreens() const { return m_pVideo.get(); }
    // The window moved to (x, y): the screens follow it.
    void FollowWindow(int x, int y);

    int m_nConfMedia = 1;
    int m_bConfCreator = 0;
    int m_nConfID = 0;
    std::vector<int64_t> m_vecConfPendingIds;

private:
    struct Tile {
        int64_t m_n64AttenderID = 0;  // -1 once marked for destruction
        int m_nTileIndex = 0;
    };

    bool PageLoaded() const;
    void Send(int64_t to, uint8_t type, const std::vector<uint8_t>& record);
    bool OpenPlaySide();
    bool StartOwnMedia();
    void AddTile(int64_t id, int index);
    void MarkTileForDestroy(int64_t id);
    void OnConferenceDestroyScreen();
    void OnConferenceAttenderLeft(const ConferenceChange& c);
    void RemovePendingAttender(int64_t id);
    void ShowQueuedWords();
    void StopMedia();

    std::vector<std::optional<Tile>> m_vecConfScreens;
    std::deque<ConferenceWords> m_vecConfWords;
    std::vector<std::string> m_vecShownWords;
    std::unique_ptr<CallMedia> m_pMedia;
    bool m_bOwnMediaStarted = false;
    bool m_bFinished = false;
    ConferenceVideo& Video();
    std::unique_ptr<ConferenceVideo> m_pVideo;
};

}  // namespace chat
