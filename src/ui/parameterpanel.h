#pragma once
// The upper half of the window: for each of the 28 parameters a selector (Option1_i), a
// read-only value box (Text1_i) and a unit label (Label2_i) in the groups "Beacon" (Frame2) and
// "Status" (Frame3), and below them the call-sign path (Label1), the on-board clock (Label4)
// and the reception time (Label5, Label6). It shows one record at a time and tells which
// parameter the user chose; the window decides what follows from a choice.
//
// The panel is no widget of its own: its controls are children of the window's client area,
// where the design places them.

#include "beacon/parametertable.h"
#include "health/judge.h"
#include "ui/twipscale.h"

#include <QObject>

#include <array>
#include <vector>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;
class TelemetrySession;

class ParameterPanel : public QObject {
    Q_OBJECT
public:
    ParameterPanel(QWidget* client, QObject* parent);

    // The captions into the selectors and the units of the "Beacon" group into their labels.
    void writeCaptionsAndUnits();

    // Highlights parameter i (light yellow, its selector chosen); the others turn white.
    void select(int i);
    // The parameter chosen last, 0 before any (none is highlighted then).
    int selected() const { return m_selected; }
    // "5V Current (mA)": the chart frame's caption for parameter i.
    QString chartCaption(int i) const;

    // Shows record k of the session; a k outside 1..count empties the panel.
    void showRecord(const TelemetrySession& session, int k);
    // The judged state of value box i: its text coloured (dark red, amber; bold), and out of
    // limits `description` ("red high, above 8.4") before the unit in what screen readers and
    // colour-blind users learn of the box ("red high, above 8.4 V").
    void showState(int i, HealthState state, const QString& description);
    // Empties the 28 value boxes and the path, clock and time labels.
    void clear();
    // The record shown, 0 when none.
    int shownRecord() const { return m_shownRecord; }

    // Reports the room the panel's texts need to `fit`, measured with `session`'s locale.
    void fit(ScaleFit& fit, const TelemetrySession& session) const;
    // Places the groups and the path line; returns how many pixels the groups grew beyond the
    // design, which everything below them moves down by.
    int place(const TwipScale& scale);
    // Selectors and value boxes in Tab order: row by row, left to right, "Beacon" first.
    std::vector<QWidget*> tabChain() const;

Q_SIGNALS:
    // The user chose parameter i with its selector.
    void parameterChosen(int i);

private:
    bool hasUnitLabel(int i) const { return m_units[static_cast<std::size_t>(i)] != nullptr; }
    static std::vector<int> gridOrder();

    QGroupBox* m_beaconGroup = nullptr; // Frame2
    QGroupBox* m_statusGroup = nullptr; // Frame3
    std::array<QRadioButton*, ParameterTable::count> m_selectors{};
    std::array<QLineEdit*, ParameterTable::count> m_values{};
    std::array<QLabel*, ParameterTable::count> m_units{}; // nullptr for 19
    QButtonGroup* m_selectorGroup = nullptr;
    QLabel* m_pathLabel = nullptr;   // Label1
    QLabel* m_obcLabel = nullptr;    // Label4
    QLabel* m_rxCaption = nullptr;   // Label5
    QLabel* m_rxTimeLabel = nullptr; // Label6
    int m_selected = 0;
    int m_shownRecord = 0;
};
