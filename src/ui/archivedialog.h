#pragma once
// File > "Open Archive...": which beacons of the archive to open. A time range (From, To, in
// UTC) set by hand, by one of the quick choices "last pass", "last 24 hours" and "everything",
// or by a pass of the archive's pass list (start, end, beacons; a double-click opens it).

#include "archive/archive.h"

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <vector>

class QButtonGroup;
class QDateTimeEdit;
class QDialogButtonBox;
class QRadioButton;
class QTreeWidget;

// What was chosen: the range and how the status line names it ("everything",
// "2019-02-13 12:00:00 to 2019-02-13 12:09:51").
struct ArchiveChoice {
    TimeRange range;
    QString shown;
};

class ArchiveDialog : public QDialog {
    Q_OBJECT
public:
    // `passes`: the archive's passes, oldest first; `nowUtc`: the end of "last 24 hours".
    ArchiveDialog(std::vector<Pass> passes, const QDateTime& nowUtc, QWidget* parent = nullptr);

    ArchiveChoice choice() const;
    // Whether the range can be opened (To after From).
    bool canOpen() const;

    QRadioButton* lastPass() const { return m_lastPass; }
    QRadioButton* lastDay() const { return m_lastDay; }
    QRadioButton* everything() const { return m_everything; }
    QDateTimeEdit* from() const { return m_from; }
    QDateTimeEdit* to() const { return m_to; }
    QTreeWidget* passList() const { return m_passList; }

private:
    void chooseLastPass();
    void chooseLastDay();
    void chooseEverything();
    void passSelected();
    // A range set by hand: no quick choice is what it shows.
    void rangeEdited();
    void setRange(std::int64_t from, std::int64_t to);
    void uncheckQuickChoices();
    void updateOpenButton();

    std::vector<Pass> m_passes;
    QDateTime m_now;
    bool m_setting = false; // the edits are being set by a choice, not by hand
    QRadioButton* m_lastPass = nullptr;
    QRadioButton* m_lastDay = nullptr;
    QRadioButton* m_everything = nullptr;
    QButtonGroup* m_quick = nullptr;
    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
    QTreeWidget* m_passList = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};
