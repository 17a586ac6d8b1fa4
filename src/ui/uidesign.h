#pragma once
// The window's design in one place: where every control sits in twips, its colours and fonts,
// and how much room a text needs. Both the scale fitting (which widens the design until every
// text fits) and the placing of the controls read the same boxes from here.

#include "ui/twipscale.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QPalette>
#include <QRect>
#include <QStyle>
#include <QWidget>

#include <array>

namespace design {

// Fonts: the platform's family at the design's point sizes.
inline QFont uiFont(double pointSize, bool bold = false) {
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}
inline constexpr double normalPoints = 8.25;
inline constexpr double chartCaptionPoints = 9.75;

inline const QColor windowGrey(240, 240, 240);
inline const QColor selectedYellow(255, 255, 192);
inline const QColor captionGrey(128, 128, 128);
inline const QColor pathBlue(0, 0, 192);
// A value out of its limits: dark enough to read on white and on the selection's yellow.
inline const QColor stateRed(192, 0, 0);
inline const QColor stateAmber(160, 96, 0);

inline void setColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// --- Geometry, in twips ----------------------------------------------------------------------

inline constexpr int clientWidth = 10275;
inline constexpr int clientHeight = 8865;

// The parameter grid: three columns of selector, value box and unit label per group.
inline constexpr std::array<int, 3> columnLeft{120, 3480, 6840};
inline constexpr std::array<int, 6> rowTop{240, 480, 720, 960, 1200, 1440};
inline constexpr int selectorWidth = 1815, selectorHeight = 255;
inline constexpr int valueOffset = 1920, valueWidth = 735, wideValueWidth = 1215;
inline constexpr int valueHeight = 285;
inline constexpr int unitOffset = 2760, unitWidth = 375, unitHeight = 255;

inline constexpr TwipBox beaconGroup{120, 120, 10095, 1815};
inline constexpr TwipBox statusGroup{120, 2040, 10095, 1335};

// The line below the groups: path, on-board clock, "RX Time:" and the reception time.
inline constexpr TwipBox pathLabel{120, 3480, 1815, 255};
inline constexpr TwipBox obcLabel{3840, 3480, 3255, 255};
inline constexpr TwipBox rxCaption{7320, 3480, 855, 255};
inline constexpr TwipBox rxTimeLabel{8280, 3480, 1935, 255};

// The chart frame; the chart and the bar toggle inside it.
inline constexpr TwipBox chartFrame{120, 3840, 10095, 4455};
inline constexpr int chartFrameCaption = 240; // the frame's caption band
inline constexpr TwipBox chart{120, 240, 9855, 4095};
inline constexpr TwipBox barToggle{9600, 4080, 375, 255};

// The bottom row.
inline constexpr TwipBox snapshotButton{120, 8400, 495, 315};
inline constexpr TwipBox statusLine{720, 8400, 6855, 285};
inline constexpr TwipBox counter{7800, 8400, 975, 285};
inline constexpr TwipBox navigator{8880, 8400, 1335, 375};

// Below the bottom row, across the window: the sources that heard the beacon shown.
inline constexpr TwipBox sourcesLabel{120, 8865, 10095, 255};
inline constexpr int belowSources = 90;

// --- Room a text needs ------------------------------------------------------------------------

// Width a read-only line edit needs to show `text` whole.
inline int lineEditWidth(const QLineEdit* box, const QString& text) {
    const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
    return QFontMetrics(box->font()).horizontalAdvance(text) + 2 * frame + 2 * 2 + 2;
}

inline int lineEditHeight(const QLineEdit* box) {
    const int frame = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
    return QFontMetrics(box->font()).height() + 2 * frame + 2;
}

inline int textWidth(const QWidget* w, const QString& text) {
    return QFontMetrics(w->font()).horizontalAdvance(text) + 2;
}

// --- Placing in pixels -----------------------------------------------------------------------

// `r` moved down by dy and made dh taller: what the design places below a grown control moves.
inline QRect moved(QRect r, int dy, int dh = 0) {
    r.translate(0, dy);
    r.setHeight(r.height() + dh);
    return r;
}

// Where a group box's contents begin below its caption: below `caption` when given (the
// caption it will show, not the one it has now), else below its own.
inline int contentsTop(QGroupBox* group, const QString& caption = {}) {
    if (caption.isEmpty()) {
        group->ensurePolished();
        return group->contentsRect().top();
    }
    const QString title = group->title();
    group->setTitle(caption);
    group->ensurePolished();
    const int top = group->contentsRect().top();
    group->setTitle(title);
    return top;
}

} // namespace design
