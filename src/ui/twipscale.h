#pragma once
// Places controls by the designer's twips (1440 per inch, 15 per pixel at 96 dpi). Each axis
// has its own scale: the screen's dpi, widened where the platform font needs more room than
// the original design's font had, so that no text is cut off.

#include <QRect>

#include <cmath>

struct TwipScale {
    double x = 1.0 / 15; // pixels per twip, horizontally
    double y = 1.0 / 15; // pixels per twip, vertically

    // Twips per inch over the logical dpi of the screen.
    static TwipScale forDpi(double dpiX, double dpiY) { return {dpiX / 1440.0, dpiY / 1440.0}; }

    int px(double twips) const { return static_cast<int>(std::lround(twips * x)); }
    int py(double twips) const { return static_cast<int>(std::lround(twips * y)); }

    // Edges are rounded, not sizes, so that controls that touch in twips still touch (and
    // never overlap) in pixels.
    QRect rect(double left, double top, double width, double height) const {
        const int l = px(left);
        const int t = py(top);
        return {l, t, px(left + width) - l, py(top + height) - t};
    }
    QSize size(double width, double height) const { return {px(width), py(height)}; }
};
