#pragma once
// The decoration around a page window: one image from the resources (a
// shadow or frame with an alpha channel) painted in a click-through window
// that never takes the focus and follows its page window. Without a
// compositor such a window cannot be transparent, so it then stays unmapped
// and only keeps its place.

#include <cstdint>

#include "platform/gtk/gobject_ref.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace ui {

class CPalvoBaseHtml;

class CImgBorderDlg {
public:
    explicit CImgBorderDlg(CPalvoBaseHtml* pOwner);
    ~CImgBorderDlg();
    CImgBorderDlg(const CImgBorderDlg&) = delete;
    CImgBorderDlg& operator=(const CImgBorderDlg&) = delete;

    // Loads image resource png/<nResID>, replacing the previous one. An image
    // that cannot be loaded paints nothing (size 0 by 0).
    void LoadBorderImage(uint32_t nResID);
    // Values outside 0..100 become 100; the alpha byte is percent * 2.55
    // truncated (98 -> 249, 100 -> 254).
    void SetBorderAlpha(int nPercent);
    bool Create(uint32_t nIDTemplate, CPalvoBaseHtml* pParent);
    // The wanted screen position of the top-left corner, as signed 16-bit
    // values the way they travel in WM_MOVE.
    void OnMove(int16_t x, int16_t y);
    // Off the screen while its page window is away (minimised, on another
    // workspace) and back with it: an override-redirect window shows on
    // every workspace and outlives its owner's minimise.
    void SetAway(bool away);

    GtkWidget* Widget() const { return m_pWindow; }
    int PosX() const { return m_nX; }
    int PosY() const { return m_nY; }
    int Width() const { return m_sizeWnd.cx; }
    int Height() const { return m_sizeWnd.cy; }
    uint8_t AlphaByte() const { return m_nAlphaByte; }

    platform::GObjectRef<GdkPixbuf> m_pImage;
    int m_nImageWidth = 0;
    int m_nImageHeight = 0;
    float m_fScaleX = 1.0f;
    float m_fScaleY = 1.0f;
    int m_nAlphaPercent = 1;
    struct { int cx = 0, cy = 0; } m_sizeWnd;

private:
    void UpdateBorder(int x, int y);
    // Maps the window below its page window where it can be seen (a
    // compositor draws its alpha; it has a size).
    void Reveal();
    static int OnDraw(GtkWidget*, void* cr, void* self);

    CPalvoBaseHtml* m_pOwner;
    GtkWidget* m_pWindow = nullptr;
    uint8_t m_nAlphaByte = 2;
    int m_nX = -1000;
    int m_nY = -1000;
    bool m_bAway = false;
};

}  // namespace ui
