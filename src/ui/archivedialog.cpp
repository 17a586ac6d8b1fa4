/*
 * Builds the Open Archive dialog and keeps its three inputs in step: the quick-choice radio
 * buttons, the From/To edits and the pass list. Each quick choice and each pass selection writes
 * the edits through setRange, which raises m_setting so the edits' change signals are not taken
 * for a hand edit. A hand edit instead clears the quick choices and the pass selection. The Open
 * button follows canOpen after every range change, and choice() turns the final state into a
 * TimeRange and its status-line text.
 */
#include "archivedialog.h"

#include <QButtonGroup>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr std::int64_t daySeconds = 86400;

// Seconds since the epoch as a UTC date-time, so the edits and the pass list show UTC whatever the
// local time zone is.
QDateTime utc(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// The same format as the time edits, so a pass row reads like the range it sets.
QString timeText(std::int64_t seconds) {
    return utc(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTimeEdit* timeEdit(const char* name, QWidget* parent) {
    auto* edit = new QDateTimeEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setTimeSpec(Qt::UTC);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    edit->setCalendarPopup(true);
    return edit;
}

} // namespace

ArchiveDialog::ArchiveDialog(std::vector<Pass> passes, const QDateTime& nowUtc, QWidget* parent)
    : QDialog(parent)
    , m_passes(std::move(passes))
    , m_now(nowUtc.toUTC()) {
    setObjectName(QStringLiteral("FormOpenArchive"));
    setWindowTitle(QStringLiteral("Open Archive"));

    m_lastPass = new QRadioButton(QStringLiteral("last pass"), this);
    m_lastPass->setObjectName(QStringLiteral("OptionLastPass"));
    m_lastDay = new QRadioButton(QStringLiteral("last 24 hours"), this);
    m_lastDay->setObjectName(QStringLiteral("OptionLastDay"));
    m_everything = new QRadioButton(QStringLiteral("everything"), this);
    m_everything->setObjectName(QStringLiteral("OptionEverything"));
    m_quick = new QButtonGroup(this);
    for (QRadioButton* r : {m_lastPass, m_lastDay, m_everything})
        m_quick->addButton(r);
    // Without passes "last pass" has nothing to choose; chooseLastPass also returns early then.
    m_lastPass->setEnabled(!m_passes.empty());
    auto* quick = new QHBoxLayout;
    quick->addWidget(m_lastPass);
    quick->addWidget(m_lastDay);
    quick->addWidget(m_everything);
    quick->addStretch();

    m_from = timeEdit("DateFrom", this);
    m_to = timeEdit("DateTo", this);
    auto* range = new QFormLayout;
    range->addRow(QStringLiteral("&From (UTC):"), m_from);
    range->addRow(QStringLiteral("&To (UTC):"), m_to);

    m_passList = new QTreeWidget(this);
    m_passList->setObjectName(QStringLiteral("PassList"));
    m_passList->setHeaderLabels(
        {QStringLiteral("start (UTC)"), QStringLiteral("end"), QStringLiteral("beacons")});
    m_passList->setRootIsDecorated(false);
    m_passList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_passList->setAccessibleName(QStringLiteral("Passes"));
    // Rows are added in m_passes order, so a row's index is its pass's index; passSelected and
    // chooseLastPass rely on that.
    for (const Pass& pass : m_passes) {
        auto* row = new QTreeWidgetItem(
            m_passList, {timeText(pass.start), timeText(pass.end), QString::number(pass.beacons)});
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    m_passList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(quick);
    layout->addLayout(range);
    auto* passesCaption = new QLabel(QStringLiteral("&Passes:"), this);
    passesCaption->setBuddy(m_passList);
    layout->addWidget(passesCaption);
    layout->addWidget(m_passList);
    layout->addWidget(m_buttons);

    connect(m_lastPass, &QRadioButton::clicked, this, &ArchiveDialog::chooseLastPass);
    connect(m_lastDay, &QRadioButton::clicked, this, &ArchiveDialog::chooseLastDay);
    connect(m_everything, &QRadioButton::clicked, this, &ArchiveDialog::chooseEverything);
    connect(m_passList, &QTreeWidget::itemSelectionChanged, this, &ArchiveDialog::passSelected);
    // Double-click or Enter on a pass opens the dialog only when the range the selection set can
    // be opened.
    connect(m_passList, &QTreeWidget::itemActivated, this, [this] {
        if (canOpen())
            accept();
    });
    connect(m_from, &QDateTimeEdit::dateTimeChanged, this, &ArchiveDialog::rangeEdited);
    connect(m_to, &QDateTimeEdit::dateTimeChanged, this, &ArchiveDialog::rangeEdited);

    // chooseEverything is called directly because setChecked does not emit clicked, the signal the
    // radio buttons are connected by.
    m_everything->setChecked(true);
    chooseEverything();
}

void ArchiveDialog::setRange(std::int64_t from, std::int64_t to) {
    // m_setting stays raised across both edits, so an intermediate state (a new From after the old
    // To) is not taken for a hand edit that would clear the quick choice or the pass selection.
    m_setting = true;
    m_from->setDateTime(utc(from));
    m_to->setDateTime(utc(to));
    m_setting = false;
    // Needed here because rangeEdited returned early while m_setting was raised.
    updateOpenButton();
}

void ArchiveDialog::uncheckQuickChoices() {
    // An exclusive group keeps one button checked; none of them says what a range set by hand
    // or another pass is.
    m_quick->setExclusive(false);
    for (QAbstractButton* b : m_quick->buttons())
        b->setChecked(false);
    m_quick->setExclusive(true);
}

void ArchiveDialog::chooseLastPass() {
    if (m_passes.empty())
        return;
    m_lastPass->setChecked(true);
    // Selecting the row sets the range (passSelected).
    QTreeWidgetItem* last = m_passList->topLevelItem(m_passList->topLevelItemCount() - 1);
    // An already selected row gets no selection change from setCurrentItem, so its range is set
    // directly instead.
    if (last->isSelected())
        passSelected();
    else
        m_passList->setCurrentItem(last);
}

void ArchiveDialog::chooseLastDay() {
    m_lastDay->setChecked(true);
    // The cleared selection reaches passSelected, which returns on an empty selection and leaves
    // the range to setRange below.
    m_passList->clearSelection();
    const std::int64_t now = m_now.toSecsSinceEpoch();
    // To is exclusive: the beacons of this very second are in.
    setRange(now - daySeconds, now + 1);
    m_lastDay->setChecked(true);
}

void ArchiveDialog::chooseEverything() {
    m_everything->setChecked(true);
    m_passList->clearSelection();
    // The edits show the span of the timed beacons; beacons without a time are opened too.
    if (m_passes.empty())
        setRange(m_now.toSecsSinceEpoch() - daySeconds, m_now.toSecsSinceEpoch() + 1);
    else
        setRange(m_passes.front().start, m_passes.back().end + 1);
    m_everything->setChecked(true);
}

void ArchiveDialog::passSelected() {
    const QList<QTreeWidgetItem*> selected = m_passList->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = m_passList->indexOfTopLevelItem(selected.first());
    if (row < 0 || static_cast<std::size_t>(row) >= m_passes.size())
        return;
    const Pass& pass = m_passes[static_cast<std::size_t>(row)];
    // To is exclusive: a pass ending at 12:09:51 gives To 12:09:52, so its last beacon is in.
    setRange(pass.start, pass.end + 1);
    // Selecting the last row counts as "last pass", whether clicked or chosen by the button; any
    // other row leaves no quick choice checked.
    if (static_cast<std::size_t>(row) + 1 == m_passes.size())
        m_lastPass->setChecked(true);
    else
        uncheckQuickChoices();
}

void ArchiveDialog::rangeEdited() {
    if (m_setting)
        return;
    uncheckQuickChoices();
    // Blocked so clearing the selection raises no itemSelectionChanged while the range is the
    // user's own.
    m_passList->blockSignals(true);
    m_passList->clearSelection();
    m_passList->blockSignals(false);
    updateOpenButton();
}

bool ArchiveDialog::canOpen() const {
    // "everything" can always be opened since its edits only show a span; otherwise From must be
    // strictly before To, so equal times disable Open.
    return m_everything->isChecked() || m_from->dateTime() < m_to->dateTime();
}

void ArchiveDialog::updateOpenButton() {
    m_buttons->button(QDialogButtonBox::Open)->setEnabled(canOpen());
}

ArchiveChoice ArchiveDialog::choice() const {
    if (m_everything->isChecked())
        return {TimeRange{}, QStringLiteral("everything")};
    const std::int64_t from = m_from->dateTime().toSecsSinceEpoch();
    const std::int64_t to = m_to->dateTime().toSecsSinceEpoch();
    // Both ends in whole seconds; To is the exclusive end the choices set, so the text shows one
    // second past a pass's last beacon.
    return {TimeRange{from, to}, timeText(from) + QStringLiteral(" to ") + timeText(to)};
}
