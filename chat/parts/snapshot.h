// Screen captures sent from the chat window: the capture menu of
// "a_snapshot", the three capture modes (which windows go out of the way),
// the capture window's end and the picture into the input box.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chat/parts/chat_part.h"
#include "ui/popup_menu.h"

namespace chat {

class CPalvoSnapShot;

class SnapshotPart : public ChatPart {
public:
    explicit SnapshotPart(CPalvoChat& w);
    ~SnapshotPart() override;

    void Bind(ui::WindowMaps& maps) override;
    void OnClose() override;

    // The capture menu at the window's left + 310, top + 411.
    void OnSnapshotClick();
    // Hides what the mode says and starts a new capture (an old one ends first).
    void StartCapture(int nCaptureMode);
    // The capture's ends: restore the windows; with a picture, put it in the
    // input box.
    void OnSnapshotDone(const std::string& path, int64_t nCaptureMode);
    void OnSnapshotCancel(int64_t nCaptureMode);

    // The running capture, or null.
    CPalvoSnapShot* Capture() const { return m_pSnapShot.get(); }
    const std::vector<ui::MenuItem>& LastMenu() const { return m_lastMenu; }

private:
    void EndCapture(int64_t nCaptureMode);

    std::unique_ptr<CPalvoSnapShot> m_pSnapShot;
    std::vector<ui::MenuItem> m_lastMenu;
};

}  // namespace chat
