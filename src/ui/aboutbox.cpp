/*
 * Builds the About dialog and draws its picture. The constructor places a column of three labels
 * and the picture at design coordinates, turned into pixels by a scale for the screen's logical
 * DPI, then fixes the dialog's size and centres it on that screen. The picture paints itself on a
 * fixed 200 by 300 canvas stretched to whatever rectangle it is given, so it needs no image data.
 */
#include "aboutbox.h"

#include "programinfo.h"
#include "ui/uidesign.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>
#include <QVBoxLayout>

#include <array>

using design::uiFont;

QString AboutBox::titleText() {
    return QString::fromUtf8(programTitle);
}

QString AboutBox::versionText() {
    return QStringLiteral("Version ") + QString::fromUtf8(programVersion) +
           QStringLiteral("    (") + QString::fromUtf8(programReleaseDate) + QStringLiteral(")");
}

QString AboutBox::disclaimerText() {
    return QStringLiteral(
        "THIS PROGRAM IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EITHER EXPRESSED OR "
        "IMPLIED, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND "
        "FITNESS FOR A PARTICULAR PURPOSE. THE ENTIRE RISK AS TO THE QUALITY AND PERFORMANCE OF "
        "THE PROGRAM AND OF THE DATA IT DECODES IS WITH YOU. IN NO EVENT SHALL THE AUTHORS BE "
        "LIABLE FOR ANY DAMAGES ARISING OUT OF THE USE OR INABILITY TO USE THE PROGRAM.");
}

// Only a title and a close button, no minimize or maximize, and a size the user cannot drag.
AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("Info"));
    setWindowTitle(QStringLiteral("Info"));
    setAccessibleDescription(QStringLiteral("About ") + titleText());
    setModal(false);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    // The parent's screen, else the primary one; with no screen at all the default scale is used
    // and the centring below is skipped.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const TwipScale scale =
        screen ? TwipScale::forDpi(screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY())
               : TwipScale{};

    // Left column: title, framed version line, disclaimer. Right: the picture.
    auto* text = new QWidget(this);
    text->setGeometry(scale.rect(240, 360, 4800, 4500));
    auto* column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(scale.py(240));

    auto* title = new QLabel(titleText(), text);
    title->setObjectName(QStringLiteral("Title"));
    title->setFont(uiFont(13.5));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);

    auto* version = new QLabel(versionText(), text);
    version->setObjectName(QStringLiteral("Version"));
    version->setFont(uiFont(8.25));
    version->setFrameStyle(QFrame::Box | QFrame::Plain);
    version->setAlignment(Qt::AlignCenter);
    version->setMargin(scale.py(60));
    column->addWidget(version);

    auto* disclaimer = new QLabel(disclaimerText(), text);
    disclaimer->setObjectName(QStringLiteral("Disclaimer"));
    disclaimer->setFont(uiFont(8.25));
    disclaimer->setWordWrap(true);
    disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette grey = disclaimer->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    disclaimer->setPalette(grey);
    column->addWidget(disclaimer);
    column->addStretch(1);

    auto* picture = new SatellitePicture(this);
    picture->setGeometry(scale.rect(5205, 352, 3030, 4500));

    // The text column grows downwards where the platform font needs more room than the design.
    const int needed = text->y() + column->minimumSize().height() + scale.py(240);
    // The height is the larger of the design height and what the column needs below the text
    // widget's top, plus a 240-unit bottom margin; the width stays fixed.
    setFixedSize(scale.px(8355), std::max(scale.py(5205), needed));
    // Puts the dialog's centre on the centre of the screen's free area, which leaves out taskbars
    // and docks.
    if (screen)
        move(screen->availableGeometry().center() - rect().center());
}

SatellitePicture::SatellitePicture(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("Image1"));
    setAccessibleName(QStringLiteral("Picture of a small satellite above the Earth"));
    // The paint event covers every pixel with the sky gradient first, so Qt need not clear the
    // background before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SatellitePicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The scale below uses separate x and y factors, so a widget not shaped 2:3 stretches the
    // picture rather than leaving bars.
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 200 x 300 canvas, scaled to the widget.
    p.scale(width() / 200.0, height() / 300.0);

    QLinearGradient space(0, 0, 0, 300);
    space.setColorAt(0, QColor(8, 12, 36));
    space.setColorAt(1, QColor(24, 38, 86));
    p.fillRect(QRectF(0, 0, 200, 300), space);

    // Each star is {x, y, size}; size 2 is drawn brighter (alpha 230 against 150) and twice as
    // wide, radius 1.4 against 0.7.
    static constexpr std::array<std::array<int, 3>, 22> stars{{
        {14, 18, 2},  {52, 9, 1},    {91, 30, 1},   {137, 14, 2},  {181, 40, 1},  {170, 88, 2},
        {24, 75, 1},  {63, 52, 1},   {8, 131, 2},   {44, 196, 1},  {188, 150, 1}, {155, 205, 1},
        {118, 62, 1}, {30, 240, 1},  {176, 250, 2}, {96, 225, 1},  {72, 170, 1},  {143, 176, 1},
        {112, 8, 1},  {193, 110, 1}, {5, 205, 1},   {128, 248, 1},
    }};
    p.setPen(Qt::NoPen);
    for (const auto& s : stars) {
        p.setBrush(QColor(255, 255, 255, s[2] == 2 ? 230 : 150));
        p.drawEllipse(QPointF(s[0], s[1]), s[2] * 0.7, s[2] * 0.7);
    }

    // The Earth's limb with a thin atmosphere.
    QRadialGradient earth(QPointF(100, 470), 220);
    // The circle's centre is at y 470 with radius 220, so only a 50-unit cap shows at the canvas
    // bottom; inside 0.8 of the radius the first colour holds.
    earth.setColorAt(0.80, QColor(22, 70, 150));
    earth.setColorAt(1.00, QColor(60, 140, 210));
    p.setBrush(earth);
    p.setPen(QPen(QColor(140, 200, 255, 170), 3));
    p.drawEllipse(QPointF(100, 470), 220, 220);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 140, 80, 150));
    p.drawEllipse(QPointF(60, 268), 34, 10);
    p.drawEllipse(QPointF(150, 282), 28, 9);

    // Radio waves from the satellite down to the ground.
    p.setBrush(Qt::NoBrush);
    for (int k = 0; k < 3; ++k) {
        p.setPen(QPen(QColor(255, 230, 140, 200 - 50 * k), 1.6));
        const double r = 18 + 12 * k;
        // Angles are in sixteenths of a degree: from -60 sweeping 60 more clockwise gives the
        // bottom sixth of each circle, centred straight below (100, 168); radii 18, 30 and 42 fade
        // from alpha 200 to 100.
        p.drawArc(QRectF(100 - r, 168 - r, 2 * r, 2 * r), -60 * 16, -60 * 16);
    }

    // From here on the satellite is drawn around the origin, tilted 18 degrees counter-clockwise
    // about (100, 120).
    p.translate(100, 120);
    p.rotate(-18);

    // Solar wings on two struts.
    p.setPen(QPen(QColor(170, 175, 185), 2));
    // One strut runs under both wings and the body; the later fills hide all of it but the two
    // short gaps between them.
    p.drawLine(QPointF(-72, 0), QPointF(72, 0));
    for (const double side : {-1.0, 1.0}) {
        const QRectF wing(side < 0 ? -90 : 26, -15, 64, 30);
        p.setPen(QPen(QColor(190, 200, 220), 1.2));
        p.setBrush(QColor(28, 58, 140));
        p.drawRect(wing);
        p.setPen(QPen(QColor(96, 136, 214), 0.8));
        for (int c = 1; c < 4; ++c)
            p.drawLine(QPointF(wing.left() + c * 16, wing.top()),
                       QPointF(wing.left() + c * 16, wing.bottom()));
        p.drawLine(QPointF(wing.left(), 0), QPointF(wing.right(), 0));
    }

    // Antennas from the corners of the body.
    p.setPen(QPen(QColor(220, 220, 225), 1.2));
    // Each antenna starts inside the body square, which is painted after them and hides their
    // roots.
    p.drawLine(QPointF(-12, -18), QPointF(-30, -58));
    p.drawLine(QPointF(12, -18), QPointF(34, -54));
    p.drawLine(QPointF(-12, 18), QPointF(-26, 52));
    p.drawLine(QPointF(12, 18), QPointF(30, 50));

    // The body in gold foil with a camera lens.
    QLinearGradient foil(-20, -20, 20, 20);
    foil.setColorAt(0, QColor(236, 196, 92));
    foil.setColorAt(1, QColor(150, 104, 28));
    p.setPen(QPen(QColor(110, 78, 20), 1.2));
    p.setBrush(foil);
    p.drawRoundedRect(QRectF(-20, -20, 40, 40), 3, 3);
    p.setPen(QPen(QColor(70, 50, 20, 160), 0.8));
    p.drawLine(QPointF(-20, -7), QPointF(20, -7));
    p.drawLine(QPointF(-20, 7), QPointF(20, 7));
    p.setPen(QPen(QColor(40, 40, 48), 1));
    p.setBrush(QColor(18, 18, 26));
    p.drawEllipse(QPointF(6, 12), 5, 5);
    p.setBrush(QColor(120, 160, 230));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(4.8, 10.8), 1.6, 1.6);
}
