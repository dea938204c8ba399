/*
 * Opens, finds and removes the screens laid over the conference window. Each screen asks for its
 * parent's rectangle through a callback to ParentRect, so one place decides where they all go. A
 * tile leaves in two steps: MarkTile cuts its pictures and starts the delay, whose end sets a flag
 * in m_due, and a later DestroyMarked erases the tiles so flagged. The own screen is only borrowed
 * from the media.
 */
#include "chat/parts/conference_video.h"

#include "chat/call_media.h"
#include "chat/palvo_chat.h"
#include "platform/keep_awake.h"
#include "platform/message_queue.h"

namespace chat {

using media::devices::CallScreen;

ConferenceVideo::ConferenceVideo(CPalvoChat& w, bool creator) : m_w(w), m_bCreator(creator) {
    platform::AssertOnUiThread();
}

ConferenceVideo::~ConferenceVideo() { Clear(); }

media::devices::Rect ConferenceVideo::ParentRect() const {
    media::devices::Rect r;
    m_w.GetWindowRect(&r.x, &r.y, &r.width, &r.height);
    // Only the position is replaced; a move leaves the size as the window reports it.
    if (m_bFollowing) {
        r.x = m_nFollowX;
        r.y = m_nFollowY;
    }
    return r;
}

CallScreen* ConferenceVideo::OpenOwnScreen(CallMedia& media) {
    CallScreen::Options o;
    o.mode = media::devices::ScreenMode::Video;
    o.smallCapture = true;
    // Nobody touches the keyboard while watching a conference either.
    o.keepAwake = [] { platform::SendZeroMouseMove(); };
    CallScreen* s = media.OpenScreen(m_w.GetGtkWindow(), [this] { return ParentRect(); }, std::move(o));
    s->LayoutVideoScreen();
    m_own = s;
    return s;
}

bool ConferenceVideo::AddTile(int64_t id, int index) {
    // A marked tile is still in m_tiles, so its index is refused until DestroyMarked has erased
    // it.
    if (index < 0 || index > 3 || m_tiles.count(index)) return false;
    CallScreen::Options o;
    o.mode = media::devices::ScreenMode::Video;
    o.smallReceive = true;
    o.attenderId = id;
    o.tileIndex = index;
    o.hoverHole = m_bCreator;
    auto tile = std::make_unique<CallScreen>(m_w.GetGtkWindow(), [this] { return ParentRect(); }, std::move(o));
    tile->ShapeConferenceTile(true);
    if (const auto& routes = m_w.Calls().routes) routes->AttachConferenceTile(id, tile->VideoSink());
    m_tiles[index] = std::move(tile);
    // A flag left from an earlier tile at this index would let DestroyMarked take the new one as
    // soon as it is marked, before its delay ends.
    m_due.erase(index);
    return true;
}

bool ConferenceVideo::MarkTile(int64_t id, std::function<void()> destroy) {
    for (auto& [index, tile] : m_tiles) {
        if (tile->AttenderId() != id) continue;
        if (const auto& routes = m_w.Calls().routes) routes->DetachConferenceTile(id);
        const int at = index;
        // The flag is set before destroy runs, so a DestroyMarked called from there already finds
        // this tile due.
        tile->MarkForDestroy([this, at, destroy = std::move(destroy)] {
            m_due[at] = true;
            if (destroy) destroy();
        });
        return true;
    }
    return false;
}

std::vector<int> ConferenceVideo::DestroyMarked() {
    std::vector<int> gone;
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        // Both tests are needed: with tiles 0 and 2 marked and only 2 due, 2 is erased and
        // returned while 0 stays.
        if (it->second->AttenderId() == -1 && m_due[it->first]) {
            gone.push_back(it->first);
            m_due.erase(it->first);
            it = m_tiles.erase(it);
        } else {
            ++it;
        }
    }
    return gone;
}

void ConferenceVideo::Clear() {
    // Graphs first: no picture reaches a tile that is going.
    if (const auto& routes = m_w.Calls().routes) routes->DetachAllConferenceTiles();
    m_tiles.clear();
    m_due.clear();
    m_own = nullptr;
}

void ConferenceVideo::Follow(int x, int y) {
    m_bFollowing = true;
    m_nFollowX = x;
    m_nFollowY = y;
    for (auto& [index, tile] : m_tiles) tile->ShapeConferenceTile(false);
    if (m_own) m_own->LayoutVideoScreen();
    m_bFollowing = false;
}

CallScreen* ConferenceVideo::TileAt(int index) const {
    auto it = m_tiles.find(index);
    return it == m_tiles.end() ? nullptr : it->second.get();
}

CallScreen* ConferenceVideo::TileOf(int64_t id) const {
    for (auto& [index, tile] : m_tiles)
        if (tile->AttenderId() == id) return tile.get();
    return nullptr;
}

}  // namespace chat
