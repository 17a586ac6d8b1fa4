#include "parameterpanel.h"

#include "beacon/parametertable.h"
#include "session/telemetrysession.h"
#include "ui/uidesign.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <numeric>
#include <tuple>

using namespace design;

namespace {

// Where each parameter sits in its group: row and column of the grid.
struct Cell {
    int row;
    int column;
};
constexpr std::array<Cell, ParameterTable::count> cells{{
    {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, // 0..9
    {3, 1}, {3, 2}, {4, 1}, {4, 0}, {5, 0}, {5, 1},                                 // 10..15
    {0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2},         // 16..24
    {3, 0}, {3, 1}, {3, 2},                                                         // 25..27
}};
// The one value shown as a date and time (the last reset): the widest text of the panel, and
// no unit label beside it.
constexpr int wideValueIndex = [] {
    for (int i = 0; i < ParameterTable::count; ++i)
        if (ParameterTable::row(i).display == DisplayKind::DateTime)
            return i;
    return -1;
}();
static_assert(wideValueIndex >= 0, "the table has a date-time parameter");

std::size_t at(int i) {
    return static_cast<std::size_t>(i);
}

// The label shows `text`; screen readers hear `spoken` (the text without a caption of its own)
// after the label's name.
void setLabelText(QLabel* label, const QString& text, const QString& spoken) {
    label->setText(text);
    label->setAccessibleDescription(spoken);
}

void setLabelText(QLabel* label, const QString& text) {
    setLabelText(label, text, text);
}

} // namespace

ParameterPanel::ParameterPanel(QWidget* client, QObject* parent)
    : QObject(parent) {
    const QFont normal = uiFont(normalPoints);
    const QColor text = client->palette().color(QPalette::WindowText);

    auto makeGroup = [&](const char* name, const QString& caption) {
        auto* group = new QGroupBox(caption, client);
        group->setObjectName(QString::fromLatin1(name));
        group->setFont(uiFont(normalPoints, true));
        setColour(group, QPalette::WindowText, captionGrey);
        return group;
    };
    m_beaconGroup = makeGroup("Frame2", QStringLiteral("Beacon"));
    m_statusGroup = makeGroup("Frame3", QStringLiteral("Status"));

    // One selection group across both frames.
    m_selectorGroup = new QButtonGroup(this);
    m_selectorGroup->setExclusive(true);
    for (int i = 0; i < ParameterTable::count; ++i) {
        QGroupBox* group = i < ParameterTable::firstStatusIndex ? m_beaconGroup : m_statusGroup;
        auto* selector = new QRadioButton(QStringLiteral("Option1"), group);
        selector->setObjectName(QStringLiteral("Option1_%1").arg(i));
        selector->setFont(normal);
        setColour(selector, QPalette::WindowText, text);
        m_selectorGroup->addButton(selector, i);
        m_selectors[at(i)] = selector;

        auto* value = new QLineEdit(group);
        value->setObjectName(QStringLiteral("Text1_%1").arg(i));
        value->setFont(normal);
        value->setReadOnly(true);
        setColour(value, QPalette::Base, windowGrey);
        m_values[at(i)] = value;

        if (i != wideValueIndex) {
            auto* unit = new QLabel(group);
            unit->setObjectName(QStringLiteral("Label2_%1").arg(i));
            unit->setFont(normal);
            setColour(unit, QPalette::WindowText, text);
            m_units[at(i)] = unit;
        }
    }
    connect(m_selectorGroup, &QButtonGroup::idClicked, this, &ParameterPanel::parameterChosen);
    // An exclusive group is one Tab stop, the button that last had the focus. Qt settles that
    // once a button gets the focus; until then every button would be a stop of its own.
    const std::vector<int> order = gridOrder();
    for (const int i : order) {
        if (i != order.front())
            m_selectors[at(i)]->setFocusPolicy(Qt::ClickFocus);
    }

    auto makeLabel = [&](const char* name, bool bold) {
        auto* label = new QLabel(client);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(uiFont(normalPoints, bold));
        return label;
    };
    m_pathLabel = makeLabel("Label1", true);
    setColour(m_pathLabel, QPalette::WindowText, pathBlue);
    m_pathLabel->setAccessibleName(QStringLiteral("Call-sign path"));
    m_obcLabel = makeLabel("Label4", false);
    m_obcLabel->setAccessibleName(QStringLiteral("On-board clock"));
    m_rxCaption = makeLabel("Label5", false);
    m_rxCaption->setText(QStringLiteral("RX Time:"));
    m_rxTimeLabel = makeLabel("Label6", true);
    m_rxTimeLabel->setAccessibleName(QStringLiteral("Reception time"));
}

void ParameterPanel::writeCaptionsAndUnits() {
    for (int i = 0; i < ParameterTable::count; ++i) {
        const Parameter& row = ParameterTable::row(i);
        const QString caption = row.captionText();
        m_selectors[at(i)]->setText(caption);
        m_selectors[at(i)]->setAccessibleName(caption);
        m_values[at(i)]->setAccessibleName(caption + QStringLiteral(" value"));
        if (!hasUnitLabel(i))
            continue;
        if (i < ParameterTable::firstStatusIndex) {
            m_units[at(i)]->setText(row.unitText());
            m_values[at(i)]->setAccessibleDescription(row.unitText());
        } else {
            // The status rows have no unit; an empty label would still be read out, under
            // the name of its group.
            m_units[at(i)]->hide();
        }
    }
}

void ParameterPanel::select(int i) {
    if (i < 0 || i >= ParameterTable::count)
        return;
    m_selected = i;
    for (int j = 0; j < ParameterTable::count; ++j) {
        if (j != i)
            setColour(m_values[at(j)], QPalette::Base, Qt::white);
    }
    // The two frames form one exclusive group: choosing i clears every other selector.
    m_selectors[at(i)]->setChecked(true);
    setColour(m_values[at(i)], QPalette::Base, selectedYellow);
}

QString ParameterPanel::chartCaption(int i) const {
    const QString caption = m_selectors[at(i)]->text();
    const QString unit = hasUnitLabel(i) ? m_units[at(i)]->text() : QString();
    return unit.isEmpty() ? caption : caption + QStringLiteral(" (") + unit + QStringLiteral(")");
}

void ParameterPanel::clear() {
    for (QLineEdit* box : m_values)
        box->clear();
    for (QLabel* label : {m_pathLabel, m_obcLabel, m_rxTimeLabel})
        setLabelText(label, QString());
    m_shownRecord = 0;
}

void ParameterPanel::showRecord(const TelemetrySession& session, int k) {
    // Positions beyond the batch (a batch without beacons) have nothing to show.
    if (k < 1 || k > session.recordCount()) {
        clear();
        return;
    }
    const TelemetryRecord record = session.record(k);
    for (int i = 0; i < ParameterTable::count; ++i) {
        m_values[at(i)]->setText(session.displayText(record.values[at(i)], i));
        m_values[at(i)]->setCursorPosition(0);
    }
    setLabelText(m_pathLabel, record.path);
    const QString obcTime = session.dateTimeText().fromUnixTime(record.obcSeconds);
    setLabelText(m_obcLabel, QStringLiteral("OBC Time: ") + obcTime, obcTime);
    setLabelText(m_rxTimeLabel, record.rxTime);
    m_shownRecord = k;
}

void ParameterPanel::showState(int i, HealthState state, const QString& description) {
    if (i < 0 || i >= ParameterTable::count)
        return;
    QLineEdit* box = m_values[at(i)];
    // The text, not the box, takes the colour: the box's own stays the selection's yellow.
    const QColor colour = state == HealthState::Ok
                              ? box->parentWidget()->palette().color(QPalette::Text)
                          : isRed(state) ? stateRed
                                         : stateAmber;
    setColour(box, QPalette::Text, colour);
    QFont font = box->font();
    font.setBold(state != HealthState::Ok);
    box->setFont(font);
    // The unit stays what a screen reader hears of a value in its limits; out of them the
    // state comes first: "red high, above 8.4 V".
    const QString unit = i < ParameterTable::firstStatusIndex && hasUnitLabel(i)
                             ? ParameterTable::row(i).unitText()
                             : QString();
    if (state == HealthState::Ok)
        box->setAccessibleDescription(unit);
    else if (unit.isEmpty())
        box->setAccessibleDescription(description);
    else
        box->setAccessibleDescription(description + QLatin1Char(' ') + unit);
}

void ParameterPanel::fit(ScaleFit& fit, const TelemetrySession& session) const {
    // Texts the controls must show whole: the widest a value of its kind usually gets.
    const QLineEdit* wideBox = m_values[at(wideValueIndex)];
    QString dateSample;
    for (int month = 1; month <= 12; ++month) {
        const QDateTime t(QDate(2028, month, 28), QTime(22, 58, 58), Qt::UTC);
        const QString text =
            session.dateTimeText().fromUnixTime(static_cast<double>(t.toSecsSinceEpoch()));
        if (textWidth(wideBox, text) > textWidth(wideBox, dateSample))
            dateSample = text;
    }
    const QString numberSample = session.numberText().twoDecimals(-88888.88);

    for (int i = 0; i < ParameterTable::count; ++i) {
        fit.width(m_selectors[at(i)]->sizeHint().width(), selectorWidth);
        if (hasUnitLabel(i))
            fit.width(textWidth(m_units[at(i)], m_units[at(i)]->text()), unitWidth);
    }
    fit.width(lineEditWidth(m_values[0], numberSample), valueWidth);
    fit.width(lineEditWidth(wideBox, dateSample), wideValueWidth);
    fit.width(textWidth(m_pathLabel, QStringLiteral("AAAAA -> AAAAAA")), pathLabel.width);
    fit.width(textWidth(m_obcLabel, QStringLiteral("OBC Time: ") + dateSample), obcLabel.width);
    fit.width(textWidth(m_rxCaption, m_rxCaption->text()), rxCaption.width);
    fit.width(textWidth(m_rxTimeLabel, QStringLiteral("2028-12-28 22:58:58")), rxTimeLabel.width);
    // The group captions must clear the first row below them.
    fit.height(QFontMetrics(m_beaconGroup->font()).height(), rowTop[0]);
}

int ParameterPanel::place(const TwipScale& s) {
    // The grid rows of the two groups: a value box as high as its text needs, a selector
    // centred on it, and a small gap between rows; the first row below the group's caption.
    // Where that needs more room than the design, the groups grow and everything below them
    // moves down.
    int selectorPx = s.py(selectorHeight);
    for (const QRadioButton* selector : m_selectors)
        selectorPx = std::max(selectorPx, selector->sizeHint().height());
    const int boxPx = std::max(s.py(valueHeight), lineEditHeight(m_values[0]));
    const int unitPx = std::max(s.py(unitHeight), QFontMetrics(m_values[0]->font()).height());
    const int gap = std::max(1, s.py(30));
    const int designPitch = s.py(rowTop[1] - rowTop[0]);
    const int pitch = std::max(designPitch, std::max(selectorPx, boxPx) + gap);
    const int firstRow = std::max(s.py(rowTop[0]), contentsTop(m_beaconGroup) + gap);
    const int extraTop = firstRow - s.py(rowTop[0]);
    const int extraBox = boxPx - s.py(valueHeight);
    const int beaconExtra = extraTop + 5 * (pitch - designPitch) + extraBox;
    const int statusExtra = extraTop + 3 * (pitch - designPitch) + extraBox;
    const int belowGroups = beaconExtra + statusExtra;

    m_beaconGroup->setGeometry(moved(s.rect(beaconGroup), 0, beaconExtra));
    m_statusGroup->setGeometry(moved(s.rect(statusGroup), beaconExtra, statusExtra));
    for (int i = 0; i < ParameterTable::count; ++i) {
        const Cell cell = cells[at(i)];
        const int left = columnLeft[at(cell.column)];
        const int top = firstRow + cell.row * pitch;
        auto placeInRow = [&](QWidget* w, int x, int width, int height) {
            const QRect r = s.rect(x, 0, width, 0);
            w->setGeometry(r.x(), top + (boxPx - height) / 2, r.width(), height);
        };
        placeInRow(m_selectors[at(i)], left, selectorWidth, selectorPx);
        placeInRow(m_values[at(i)], left + valueOffset,
                   i == wideValueIndex ? wideValueWidth : valueWidth, boxPx);
        if (hasUnitLabel(i))
            placeInRow(m_units[at(i)], left + unitOffset, unitWidth, unitPx);
    }

    const int lineHeight =
        std::max(s.py(pathLabel.height), QFontMetrics(m_pathLabel->font()).height());
    auto onPathLine = [&](QLabel* label, const TwipBox& box) {
        label->setGeometry(moved(s.rect(box.left, box.top, box.width, 0), belowGroups, lineHeight));
    };
    onPathLine(m_pathLabel, pathLabel);
    onPathLine(m_obcLabel, obcLabel);
    onPathLine(m_rxCaption, rxCaption);
    onPathLine(m_rxTimeLabel, rxTimeLabel);
    return belowGroups;
}

std::vector<int> ParameterPanel::gridOrder() {
    std::vector<int> order(ParameterTable::count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [](int a, int b) {
        const bool statusA = a >= ParameterTable::firstStatusIndex;
        const bool statusB = b >= ParameterTable::firstStatusIndex;
        return std::tuple(statusA, cells[at(a)].row, cells[at(a)].column) <
               std::tuple(statusB, cells[at(b)].row, cells[at(b)].column);
    });
    return order;
}

std::vector<QWidget*> ParameterPanel::tabChain() const {
    const std::vector<int> order = gridOrder();
    std::vector<QWidget*> chain;
    for (const int i : order) {
        chain.push_back(m_selectors[at(i)]);
        chain.push_back(m_values[at(i)]);
    }
    return chain;
}
