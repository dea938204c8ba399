// The merged conversations panel without a window: which one-to-one
// conversations share the merged window, the one it shows, the JSON its page
// speaks, and where the windows go when the panel is split again. The merged
// window keeps one MergePanel in step with its page's panel items.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chat/core/chat_mode.h"

namespace chat {

// One-to-one chats open as tabs of one merged window (the user's switch,
// kept while the program runs). UI thread only.
extern int32_t g_bMergeChatWindows;

// Merged window size; a normal one-to-one window is 423 x 521.
inline constexpr int kMergedWidth = 423;
inline constexpr int kMergedHeight = 557;
// Border scale of the merged window (offsets: the whole part of 46 x scale).
inline constexpr float kMergedBorderScaleX = 1.5608857f;
inline constexpr float kMergedBorderScaleY = 1.0794574f;
// The window's alpha while it changes between merged and normal: see-through
// (with a compositor) until its fade brings back its own opacity.
inline constexpr int kMergeSwitchAlpha = 191;

// The conversations of one merged window in panel order, and the one shown.
class MergePanel {
public:
    // Replaces the panel: `ids` in order, the first one shown (duplicates
    // and ids that are not positive are left out).
    void Reset(const std::vector<int64_t>& ids);
    // Puts a conversation first and shows it; false (nothing changes) when
    // it is in the panel already.
    bool Prepend(int64_t id);
    // Takes a conversation out. When it was the one shown, the first that
    // remains is shown. False when it was not in the panel.
    bool Remove(int64_t id);
    // Shows another conversation of the panel; false when it is shown
    // already or not in the panel.
    bool Select(int64_t id);
    void Clear();

    bool Contains(int64_t id) const;
    bool Empty() const { return m_ids.empty(); }
    size_t Size() const { return m_ids.size(); }
    // The conversation shown (0 for an empty panel).
    int64_t Selected() const { return m_selected; }
    const std::vector<int64_t>& Ids() const { return m_ids; }
    // Where `id` stands in the panel; -1 when it is not there.
    int IndexOf(int64_t id) const;

private:
    std::vector<int64_t> m_ids;
    int64_t m_selected = 0;
};

// The block of WM_OPENCHATFROMJSON: a merged window's conversations (JSON
// array, the first one shown) and where it opens.
struct OpenChatJsonBlock {
    std::string m_strJson;
    int32_t m_nLeft = 0;
    int32_t m_nTop = 0;
};

// One open chat window as the mode switch sees it.
struct MergeCandidate {
    int64_t key = 0;          // peer, crowd or conference id
    int mode = CHAT_SINGLE;
    bool callWaitBar = false;  // a call request waits in the window
};

// The windows that join the panel when merging is switched on in the window
// of `selfPeer`, in window-list order: one-to-one windows only (a crowd's
// key is no contact id, so crowds keep their own windows), none that shows a
// call wait bar, none of the same peer.
std::vector<int64_t> PickMergedPeers(int64_t selfPeer, const std::vector<MergeCandidate>& windows);

// The page's item of one conversation.
struct MergedContactItem {
    int64_t contactId = 0;
    std::string nickname;  // else the id in decimal (empty for id 0)
    std::string portrait;
    int onlineStatus = 1;  // 1 (offline) unless the contact's online flag is set
    bool focus = false;
};
// {"contact_id":..,"nickname":..,"portrait":..,"online_status":..,"focus":..}
std::string MergedContactItemJson(const MergedContactItem& item);
// A JSON array of items.
std::string MergedContactItemsJson(const std::vector<MergedContactItem>& items);

// The panel's ids as the page gives them ("fnGetMergedContacts": strings in
// panel order; numbers are taken too). Elements that are not ids are left
// out; text that does not parse gives an empty list.
std::vector<int64_t> ParseMergedIds(const std::string& json);
// The same list as the page writes it: ["100000","100002"].
std::string MergedIdsJson(const std::vector<int64_t>& ids);

// Where the n-th conversation split out of the merged window opens: 40
// pixels up and left per step from the merged window's corner, kept on the
// screen by random corrections. `random(n)` gives a number 0..n-1.
struct CascadePos {
    int x = 0;
    int y = 0;
};
CascadePos SplitCascadePosition(int anchorLeft, int anchorTop, int index, int screenWidth, int screenHeight,
                                const std::function<int(int)>& random);

}  // namespace chat
