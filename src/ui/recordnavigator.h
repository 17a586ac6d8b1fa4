#pragma once
// The record navigator of the bottom row: a horizontal scroll bar (HScroll1) over the records
// of the batch, and the counter beside it (Text2, "#5 / 12"). Minimum and start position 1;
// the maximum follows the record count, and a smaller maximum pulls the position down with it.
// The position counts when it is set, not while the thumb is dragged.

#include "ui/twipscale.h"

#include <QObject>

class QLineEdit;
class QScrollBar;
class QWidget;

class RecordNavigator : public QObject {
    Q_OBJECT
public:
    RecordNavigator(QWidget* client, QObject* parent);

    int position() const;
    void setPosition(int k);
    // Moves to record k without telling `moved`: the caller shows the record itself.
    void setPositionQuietly(int k);
    // The maximum for `count` records (at least 1), without a move of its own.
    void setCount(int count);
    // The counter and the screen reader's description for position k of `count`.
    void showPosition(int k, int count);
    // An empty counter: a new batch starts and its records are not counted yet.
    void clearCounter();

    QScrollBar* bar() const { return m_bar; }
    QLineEdit* counter() const { return m_counter; }

    void fit(ScaleFit& fit) const;
    // Places the bar and the counter, `dy` pixels below their design place, the counter wide
    // enough for "#1000000 / 1000000". Returns the counter's left edge.
    int place(const TwipScale& scale, int dy);

Q_SIGNALS:
    // The user (or setPosition) moved to record k.
    void moved(int k);

private:
    QScrollBar* m_bar = nullptr;
    QLineEdit* m_counter = nullptr;
};
