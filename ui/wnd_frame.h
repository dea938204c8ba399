#pragma once
// The ghost frame of a window drag: invisible for its first 30 ms, then a
// translucent rectangle (an outline where no compositor runs) that follows
// the mouse while exactly the left button is held; the release posts
// WM_DRAGFINISHED to the owner, which moves itself there and deletes the frame.

#include <cstdint>

#include "platform/message_queue.h"

typedef struct _GtkWidget GtkWidget;

namespace ui {

class CPalvoBaseHtml;

inline constexpr uint32_t TIMER_FRAMESHOW = 7;

class CPalvoWndFrame {
public:
    CPalvoWndFrame() = default;
    ~CPalvoWndFrame();
    CPalvoWndFrame(const CPalvoWndFrame&) = delete;
    CPalvoWndFrame& operator=(const CPalvoWndFrame&) = delete;

    bool Create(uint32_t nIDTemplate, CPalvoBaseHtml* pOwner);

    // Mouse input (screen coordinates). `only_left` is true when the left
    // button is the only button or modifier held.
    void OnMouseMove(bool only_left, int screen_x, int screen_y);
    void OnLButtonUp();
    void OnTimer(uint32_t nIDEvent);

    GtkWidget* Widget() const { return m_pWindow; }

    int m_nLeft = 0, m_nTop = 0;        // the window's top-left when the drag began
    int m_nOffsetX = 0, m_nOffsetY = 0; // the cursor's offset from that corner
    int m_nWidth = 0, m_nHeight = 0;
    uint32_t m_nShowTimer = 0;
    // Where the frame is now.
    int m_nCurLeft = 0, m_nCurTop = 0;
    int m_nAlpha = 0;

private:
    void Place();
    platform::HWND m_hWnd = platform::kNoWindow;
    platform::HWND m_hOwner = platform::kNoWindow;
    GtkWidget* m_pWindow = nullptr;
    bool m_bGrabbed = false;
    bool m_bFinished = false;
};

}  // namespace ui
