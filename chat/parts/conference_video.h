// The screens of a video conference over its window: the own screen (only
// its self view shows, the camera at 320 x 240 in the middle of the grid)
// and one tile per remote attender in the 2 x 2 grid, each fed by that
// attender's own receive graph. Tiles are found by their index (0 to 3) and
// by their attender; a tile marked for destruction keeps its place until
// its second has passed. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "media/devices/view/call_screen.h"

namespace chat {

class CPalvoChat;
class CallMedia;

class ConferenceVideo {
public:
    // creator: the tiles open their hover hole to the page's delete control.
    ConferenceVideo(CPalvoChat& w, bool creator);
    ~ConferenceVideo();
    ConferenceVideo(const ConferenceVideo&) = delete;
    ConferenceVideo& operator=(const ConferenceVideo&) = delete;

    // The own screen, opened through the media so that their camera graph
    // feeds the sender; placed at once.
    media::devices::CallScreen* OpenOwnScreen(CallMedia& media);
    // A tile at `index` showing `id`, with its receive graph; false when the
    // index is taken or out of the grid.
    bool AddTile(int64_t id, int index);
    // The attender's graph goes now; its tile is marked (attender -1) and
    // `destroy` runs a second later. False without a tile for `id`.
    bool MarkTile(int64_t id, std::function<void()> destroy);
    // Deletes the marked tiles whose second has passed; their indexes.
    std::vector<int> DestroyMarked();
    // Every tile and graph gone (the end of the conference).
    void Clear();
    // The window moved to (x, y): the tiles and the own screen follow. A
    // drag's end tells the new place before the window keeps it.
    void Follow(int x, int y);

    // The own screen while the media that own it run, or null.
    media::devices::CallScreen* OwnScreen() const { return m_own; }
    media::devices::CallScreen* TileAt(int index) const;
    media::devices::CallScreen* TileOf(int64_t id) const;
    size_t TileCount() const { return m_tiles.size(); }

private:
    media::devices::Rect ParentRect() const;
    // While a move is followed: its place, not the window's last one.
    bool m_bFollowing = false;
    int m_nFollowX = 0, m_nFollowY = 0;

    CPalvoChat& m_w;
    bool m_bCreator;
    media::devices::CallScreen* m_own = nullptr;  // the media's
    std::map<int, std::unique_ptr<media::devices::CallScreen>> m_tiles;
    std::map<int, bool> m_due;  // tiles whose destroy second has passed
};

}  // namespace chat
