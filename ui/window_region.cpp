/*
 * Cuts a window's corners by giving it a shape region. RoundedRegionPoints yields a polygon,
 * RasteriseRegion turns it into a pixel mask, and SetRoundedRegion gathers the mask's runs into a
 * cairo region for GTK. The region depends on the size, so it has to be set again after a resize.
 */
#include "ui/window_region.h"

#include <algorithm>
#include <gtk/gtk.h>

#include "ui/base_html.h"

namespace ui {

std::vector<RegionPoint> RoundedRegionPoints(int w, int h, bool bSmallCorners) {
    if (bSmallCorners)
        return {{1, 3},         {2, 2},         {3, 1},     {w - 3, 1}, {w - 2, 2}, {w - 1, 3},
                {w - 1, h - 3}, {w - 2, h - 2}, {w - 3, h - 1}, {3, h - 1}, {2, h - 3}, {1, h - 4}};
    return {{1, 5}, {5, 1}, {w - 4, 1}, {w - 1, 5}, {w - 1, h - 3}, {w - 2, h - 2}, {w - 3, h - 1}, {3, h - 1},
            {2, h - 3}, {1, h - 4}};
}

std::vector<unsigned char> RasteriseRegion(const std::vector<RegionPoint>& pts, int w, int h) {
    // The clamps keep a negative size from turning into a huge allocation.
    std::vector<unsigned char> mask(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0), 0);
    size_t n = pts.size();
    for (int y = 0; y < h; ++y) {
        // Sample each pixel at its centre; a pixel is in when its centre is.
        double sy = y + 0.5;
        std::vector<double> xs;
        for (size_t i = 0; i < n; ++i) {
            const RegionPoint& a = pts[i];
            const RegionPoint& b = pts[(i + 1) % n];
            // One end counts as inside the test and the other does not, so a vertex is not counted
            // twice; a horizontal edge fails both halves, which keeps the division below from
            // being by zero.
            if ((a.y <= sy && b.y > sy) || (b.y <= sy && a.y > sy))
                xs.push_back(a.x + (sy - a.y) * double(b.x - a.x) / double(b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        // Crossings pair up as entry and exit. With w = 100, large corners and a tall window, row
        // 1 (sy = 1.5) crosses at 4.5 and 96.375, so pixels 4 to 95 are set.
        for (size_t k = 0; k + 1 < xs.size(); k += 2)
            for (int x = 0; x < w; ++x)
                if (x + 0.5 >= xs[k] && x + 0.5 < xs[k + 1]) mask[size_t(y) * w + x] = 1;
    }
    return mask;
}

void SetRoundedRegion(platform::HWND hWnd, bool bSmallCorners) {
    CPalvoBaseHtml* wnd = CPalvoBaseHtml::FromHwnd(hWnd);
    if (!wnd || !wnd->GetGtkWindow()) return;
    int w = 0, h = 0;
    gtk_window_get_size(wnd->GetGtkWindow(), &w, &h);
    SetRoundedRegion(hWnd, bSmallCorners, w, h);
}

void SetRoundedRegion(platform::HWND hWnd, bool bSmallCorners, int w, int h) {
    CPalvoBaseHtml* wnd = CPalvoBaseHtml::FromHwnd(hWnd);
    if (!wnd || !wnd->GetGtkWindow() || w <= 0 || h <= 0) return;
    auto mask = RasteriseRegion(RoundedRegionPoints(w, h, bSmallCorners), w, h);
    cairo_region_t* r = cairo_region_create();
    for (int y = 0; y < h; ++y) {
        int x = 0;
        while (x < w) {
            while (x < w && !mask[size_t(y) * w + x]) ++x;
            int start = x;
            while (x < w && mask[size_t(y) * w + x]) ++x;
            // Each run of set pixels becomes one rectangle a pixel high; x equals start when the
            // row ended without another run.
            if (x > start) {
                cairo_rectangle_int_t rc{start, y, x - start, 1};
                cairo_region_union_rectangle(r, &rc);
            }
        }
    }
    gtk_widget_shape_combine_region(GTK_WIDGET(wnd->GetGtkWindow()), r);
    // GTK keeps its own copy of the region.
    cairo_region_destroy(r);
}

void SetRoundedRegionMain(platform::HWND hWnd) { SetRoundedRegion(hWnd, false); }

}  // namespace ui
