#pragma once
// Places controls by the designer's twips (1440 per inch, 15 per pixel at 96 dpi). Each axis
// has its own scale: the screen's dpi, widened where the platform font needs more room than
// the original design's font had, so that no text is cut off.

#include <QRect>

#include <algorithm>
#include <cmath>

// A control's place in the design, in twips.
struct TwipBox {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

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
    QRect rect(const TwipBox& box) const { return rect(box.left, box.top, box.width, box.height); }
    QSize size(double width, double height) const { return {px(width), py(height)}; }
};

// Widens a scale until every text fits the twips the design gives it: each control reports the
// pixels its text needs against its design twips, and the scale grows by the largest ratio.
class ScaleFit {
public:
    explicit ScaleFit(TwipScale base)
        : m_base(base) {}

    void width(int pixels, double twips) { m_wide = std::max(m_wide, pixels / (twips * m_base.x)); }
    void height(int pixels, double twips) {
        m_tall = std::max(m_tall, pixels / (twips * m_base.y));
    }
    TwipScale scale() const { return {m_base.x * m_wide, m_base.y * m_tall}; }

private:
    TwipScale m_base;
    double m_wide = 1.0;
    double m_tall = 1.0;
};
