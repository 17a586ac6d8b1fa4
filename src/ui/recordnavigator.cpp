#include "recordnavigator.h"

#include "ui/uidesign.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStylePainter>

using namespace design;

namespace {

// Steps to the next record with Right and Down and back with Left and Up, like a list of
// records (a plain scroll bar turns the arrow keys around).
class NavigatorBar : public QScrollBar {
public:
    explicit NavigatorBar(QWidget* parent)
        : QScrollBar(Qt::Horizontal, parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int forward = isRightToLeft() ? Qt::Key_Left : Qt::Key_Right;
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
            triggerAction(event->key() == forward ? SliderSingleStepAdd : SliderSingleStepSub);
            return;
        case Qt::Key_Down:
            triggerAction(SliderSingleStepAdd);
            return;
        case Qt::Key_Up:
            triggerAction(SliderSingleStepSub);
            return;
        default:
            QScrollBar::keyPressEvent(event);
        }
    }

    // Scroll bars draw no focus of their own in most styles; a keyboard user must see where
    // the arrow keys go.
    void paintEvent(QPaintEvent* event) override {
        QScrollBar::paintEvent(event);
        if (!hasFocus())
            return;
        QStylePainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

} // namespace

RecordNavigator::RecordNavigator(QWidget* client, QObject* parent)
    : QObject(parent) {
    m_counter = new QLineEdit(client);
    m_counter->setObjectName(QStringLiteral("Text2"));
    m_counter->setFont(uiFont(normalPoints));
    m_counter->setReadOnly(true);
    m_counter->setFrame(false);
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setColour(m_counter, QPalette::Base, windowGrey);
    m_counter->setAccessibleName(QStringLiteral("Record counter"));
    m_counter->setFocusPolicy(Qt::ClickFocus);

    m_bar = new NavigatorBar(client);
    m_bar->setObjectName(QStringLiteral("HScroll1"));
    m_bar->setRange(1, 1);
    m_bar->setValue(1);
    m_bar->setTracking(false);
    m_bar->setFocusPolicy(Qt::StrongFocus);
    m_bar->setAccessibleName(QStringLiteral("Record navigator"));
    connect(m_bar, &QScrollBar::valueChanged, this, &RecordNavigator::moved);
}

int RecordNavigator::position() const {
    return m_bar->value();
}

void RecordNavigator::setPosition(int k) {
    m_bar->setValue(k);
}

void RecordNavigator::setPositionQuietly(int k) {
    const QSignalBlocker quiet(m_bar);
    m_bar->setValue(k);
}

void RecordNavigator::setCount(int count) {
    // A smaller maximum pulls the position down with it; that is no move of its own.
    const QSignalBlocker quiet(m_bar);
    m_bar->setMaximum(std::max(count, 1));
}

void RecordNavigator::showPosition(int k, int count) {
    m_counter->setText(QStringLiteral("#%1 / %2").arg(k).arg(count));
    m_bar->setAccessibleDescription(QStringLiteral("Record %1 of %2").arg(k).arg(count));
}

void RecordNavigator::clearCounter() {
    m_counter->clear();
    m_bar->setAccessibleDescription(QString());
}

void RecordNavigator::fit(ScaleFit& fit) const {
    fit.width(lineEditWidth(m_counter, QStringLiteral("#1000 / 1000")), design::counter.width);
}

int RecordNavigator::place(const TwipScale& s, int dy) {
    // The design's box holds 4-digit counts. A log of a million beacons needs 7 digits, and a
    // right-aligned box too narrow for its text scrolls the "#" out of view: the box grows to
    // the left, into the end of the status line, rather than widening the whole window.
    QRect box = design::moved(s.rect(design::counter), dy);
    const int needed = lineEditWidth(m_counter, QStringLiteral("#1000000 / 1000000"));
    if (box.width() < needed)
        box.setLeft(box.right() + 1 - needed);
    m_counter->setGeometry(box);
    m_bar->setGeometry(design::moved(s.rect(design::navigator), dy));
    return box.left();
}
