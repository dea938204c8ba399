// What a chat window is built from: the conversation part every chat has,
// one mode part (one-to-one, crowd or conference) and the feature parts the
// mode asks for (call, merge). Each part owns its state and adds its own
// timer, message, command and click rows; the window calls the hooks below
// on every part in the order they were added. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ui/window_maps.h"

namespace chat {

class CPalvoChat;

class ChatPart : public ui::WindowPart {
public:
    explicit ChatPart(CPalvoChat& w) : m_w(w) { platform::AssertOnUiThread(); }

    // The window is created: start the part's timers.
    virtual void OnInit() {}
    // The window is about to close (not when it closes after a hang-up).
    virtual void OnClose() {}

protected:
    CPalvoChat& m_w;
};

// The kind of conversation: its key, its look and the start of its page.
class ChatModePart : public ChatPart {
public:
    using ChatPart::ChatPart;

    // Peer id, crowd id or conference id.
    virtual int64_t ConversationKey() const = 0;
    // The title of the window ("" for none).
    virtual std::string Title() const { return {}; }
    virtual int Width() const;
    // Border picture, scale and opacity, set on the window before it is created.
    virtual void ApplyLook();
    // The page has loaded: hand it the conversation's start values.
    virtual void StartPage() {}
    // False (after telling the user) while closing would break running work.
    virtual bool CanClose() { return true; }
};

}  // namespace chat
