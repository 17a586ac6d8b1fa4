/*
 * Judges the session's records against alarm limits and serves the results: per-record parameter
 * states, next and previous alarm, the Alarms menu, a live summary with a stale-beacon warning,
 * and the Alarm List. Limits come from limitsPaths or from one file the user loads; watcher
 * signals restart a 200 ms single-shot timer that rereads them, and new limits rejudge the batch.
 * Judging is incremental: records past m_judged go to the HealthJudge, which appends changes to
 * m_changes; take() files them into per-parameter lists and m_alarmRecords, and AlarmListModel
 * reads m_changes by reference. batchStarted empties all of these.
 */
#include "healthview.h"

#include "session/telemetrysession.h"
#include "text/filesystem.h"
#include "ui/userdialogs.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// What the limits files hold now: their folders change for other reasons too (the user's
// settings are saved beside limits.ini), and only a change of the files is news.
QByteArray contentsOf(const QStringList& files) {
    // Each file adds its path and a NUL, then '+' and its bytes when it opens, then a NUL, so a
    // missing file differs from an empty one.
    QByteArray all;
    for (const QString& path : files) {
        QFile file;
        QString error;
        all += path.toUtf8() + '\0';
        if (openFile(file, path, QIODevice::ReadOnly, error))
            all += '+' + file.readAll();
        all += '\0';
    }
    return all;
}

} // namespace

// The alarm table's rows for the Alarm List: time, record, parameter, value, state.
class AlarmListModel : public QAbstractTableModel {
public:
    // Holds references to the session and the change list; m_rows is how many changes its views
    // have been told of, so new changes show only after grown or reset.
    AlarmListModel(const TelemetrySession& session, const std::vector<AlarmEvent>& changes,
                   QObject* parent)
        : QAbstractTableModel(parent)
        , m_session(session)
        , m_changes(changes) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_rows;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 5;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows)
            return {};
        const AlarmEvent& change = m_changes[static_cast<std::size_t>(index.row())];
        // A change whose record the session no longer has shows an empty row.
        if (change.record > m_session.recordCount())
            return {};
        switch (index.column()) {
        case 0:
            return m_session.rxTime(change.record);
        case 1:
            return change.record;
        case 2:
            return ParameterTable::row(change.parameter).captionText();
        case 3:
            return m_session.displayText(change.record, change.parameter);
        case 4:
            return QString(healthStateText(change.state));
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        static const char* const names[] = {"time", "record", "parameter", "value", "state"};
        return section >= 0 && section < 5 ? QString::fromLatin1(names[section]) : QString();
    }

    // The changes grew at their end, or were made anew.
    void grown() {
        // Fewer changes than rows means the list was cleared and refilled, so the views are reset;
        // more means it grew at its end, e.g. 3 rows and 5 changes insert rows 3 and 4.
        const int now = static_cast<int>(m_changes.size());
        if (now < m_rows) {
            reset();
            return;
        }
        if (now == m_rows)
            return;
        beginInsertRows({}, m_rows, now - 1);
        m_rows = now;
        endInsertRows();
    }
    void reset() {
        beginResetModel();
        m_rows = static_cast<int>(m_changes.size());
        endResetModel();
    }
    int recordOfRow(int row) const {
        // 0 for a row out of range, which the Alarm List takes as no record to show.
        return row >= 0 && row < m_rows ? m_changes[static_cast<std::size_t>(row)].record : 0;
    }

private:
    const TelemetrySession& m_session;
    const std::vector<AlarmEvent>& m_changes;
    int m_rows = 0;
};

HealthView::HealthView(TelemetrySession& session, const QString& programDirectory,
                       std::function<int()> shownRecord, QWidget* window)
    : QObject(window)
    , m_session(session)
    , m_shownRecord(std::move(shownRecord))
    , m_window(window)
    , m_files(limitsPaths(programDirectory)) {
    m_model = new AlarmListModel(session, m_changes, this);
    // Each watcher signal restarts the timer, so a burst of changes within 200 ms gives one
    // reread.
    m_reread.setSingleShot(true);
    m_reread.setInterval(200);
    connect(&m_reread, &QTimer::timeout, this, &HealthView::reloadLimits);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_reread, qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_reread,
            qOverload<>(&QTimer::start));
    connect(&m_staleCheck, &QTimer::timeout, this, &HealthView::checkStale);
    // Taken before the read, so reloadLimits compares against what was read here.
    m_contents = contentsOf(m_files);
    const Result<Limits> read = readLimitsFiles(m_files);
    if (read.ok())
        m_limits = read.value;
    else
        m_session.reportStatus(read.error);
    m_judge = std::make_unique<HealthJudge>(m_limits);
    watchFiles();
}

HealthView::~HealthView() = default;

void HealthView::createMenu(QMenuBar* bar) {
    QMenu* menu = bar->addMenu(QStringLiteral("&Alarms"));
    menu->setObjectName(QStringLiteral("MnuAlarms"));
    QAction* next =
        menu->addAction(QStringLiteral("&Next Alarm"), this, &HealthView::showNextAlarm);
    next->setObjectName(QStringLiteral("MenuAlarmsNext"));
    next->setShortcut(QKeySequence(Qt::Key_F8));
    QAction* previous =
        menu->addAction(QStringLiteral("&Previous Alarm"), this, &HealthView::showPreviousAlarm);
    previous->setObjectName(QStringLiteral("MenuAlarmsPrevious"));
    previous->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8));
    QAction* list =
        menu->addAction(QStringLiteral("Alarm &List"), this, &HealthView::showAlarmList);
    list->setObjectName(QStringLiteral("MenuAlarmsList"));
    menu->addSeparator();
    QAction* load =
        menu->addAction(QStringLiteral("L&oad Limits..."), this, &HealthView::chooseLimitsFile);
    load->setObjectName(QStringLiteral("MenuAlarmsLoadLimits"));
}

// --- Limits ---------------------------------------------------------------------------------

void HealthView::watchFiles() {
    // The watch is rebuilt from scratch on every call.
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    // The folders too: an editor that saves by renaming replaces the file the watch was on,
    // and a limits.ini written for the first time has no file to watch yet.
    QStringList paths;
    for (const QString& file : m_files) {
        // Only paths that exist now are watched; a folder shared by several files is added once.
        if (fileStatus(file).exists)
            paths << file;
        const QString folder = QFileInfo(file).absolutePath();
        if (fileStatus(folder).isFolder && !paths.contains(folder))
            paths << folder;
    }
    if (!paths.isEmpty())
        m_watcher.addPaths(paths);
}

void HealthView::reloadLimits() {
    const QByteArray contents = contentsOf(m_files);
    // Unchanged contents still renew the watch, since a save by renaming may have dropped the
    // watched file.
    if (contents == m_contents) {
        watchFiles();
        return;
    }
    m_contents = contents;
    // After loadLimitsFile only that file is reread, not the default set.
    const Result<Limits> read =
        m_singleFile ? readLimitsFile(m_files.constFirst()) : readLimitsFiles(m_files);
    watchFiles();
    // m_contents was already updated, so the same broken contents are not reread until they change
    // again.
    if (!read.ok()) {
        // The limits before stay: a half-edited file must not silence every alarm.
        m_session.reportStatus(read.error);
        return;
    }
    m_limits = read.value;
    rejudge();
    m_session.reportStatus(QStringLiteral("limits read from ") +
                           QDir::toNativeSeparators(m_files.join(QStringLiteral(", "))));
}

bool HealthView::loadLimitsFile(const QString& path) {
    const Result<Limits> read = readLimitsFile(path);
    if (!read.ok()) {
        m_session.reportStatus(read.error);
        return false;
    }
    // The files are replaced only after the read succeeded, so a failed load keeps the previous
    // files, watch and limits.
    m_files = QStringList{path};
    m_contents = contentsOf(m_files);
    m_singleFile = true;
    m_limits = read.value;
    watchFiles();
    rejudge();
    m_session.reportStatus(QStringLiteral("limits read from ") + QDir::toNativeSeparators(path));
    return true;
}

void HealthView::chooseLimitsFile() {
    if (!m_dialogs)
        return;
    if (const std::optional<QString> path = m_dialogs->chooseLimitsFile())
        loadLimitsFile(*path);
}

// --- Judging --------------------------------------------------------------------------------

void HealthView::batchStarted() {
    // False until records of the new batch arrive, so a rejudge in between judges nothing.
    m_batchReady = false;
    m_judge = std::make_unique<HealthJudge>(m_limits);
    m_judged = 0;
    m_changes.clear();
    for (auto& changes : m_byParameter)
        changes.clear();
    m_alarmRecords.clear();
    m_model->reset();
    m_staleText.clear();
    // m_listLink exists only once the Alarm List has been shown.
    if (m_listLink)
        m_listLink->clear();
}

void HealthView::batchLoaded() {
    // Told after each file of a batch: only the records read since are judged.
    m_batchReady = true;
    const std::size_t from = m_changes.size();
    const int count = m_session.recordCount();
    // Starting after m_judged judges no record twice: with m_judged 120 and 300 records, records
    // 121 to 300 are judged.
    for (int k = m_judged + 1; k <= count; ++k)
        m_judge->judge(m_session.beacon(k), k, m_changes);
    // max keeps m_judged from going back when the session holds fewer records.
    m_judged = std::max(m_judged, count);
    take(from);
    m_model->grown();
    Q_EMIT statesChanged();
}

void HealthView::beaconsAdded(int first, int last) {
    m_batchReady = true;
    m_sinceBeacon.start();
    const bool wasStale = !m_staleText.isEmpty();
    m_staleText.clear();
    if (m_listLink)
        m_listLink->clear();
    const std::size_t from = m_changes.size();
    // Records already judged by batchLoaded or an overlapping call are skipped.
    for (int k = std::max(first, m_judged + 1); k <= last; ++k)
        m_judge->judge(m_session.beacon(k), k, m_changes);
    m_judged = std::max(m_judged, last);
    take(from);
    m_model->grown();
    // The summary is signalled only when it may have changed: a stale warning cleared, new
    // changes, or the first record of a run.
    if (wasStale || from != m_changes.size() || first == 1)
        Q_EMIT liveSummaryChanged();
}

void HealthView::rejudge() {
    m_judge = std::make_unique<HealthJudge>(m_limits);
    m_changes.clear();
    for (auto& changes : m_byParameter)
        changes.clear();
    m_alarmRecords.clear();
    m_judged = 0;
    if (m_batchReady) {
        const int count = m_session.recordCount();
        for (int k = 1; k <= count; ++k)
            m_judge->judge(m_session.beacon(k), k, m_changes);
        m_judged = count;
    }
    // From the start, since the look-ups were emptied above.
    take(0);
    m_model->reset();
    Q_EMIT statesChanged();
    // The live summary only matters while live runs.
    if (m_live)
        Q_EMIT liveSummaryChanged();
}

// Files the changes from `from` on into the look-ups.
void HealthView::take(std::size_t from) {
    for (std::size_t n = from; n < m_changes.size(); ++n) {
        const AlarmEvent& change = m_changes[n];
        // Records are judged in ascending order, so each parameter's list is sorted by record, as
        // state() needs for its binary search.
        m_byParameter[static_cast<std::size_t>(change.parameter)].emplace_back(change.record,
                                                                               change.state);
        // A record goes in once however many parameters turn bad on it, and the list stays
        // ascending for nextAlarm and previousAlarm.
        if (change.state != HealthState::Ok &&
            (m_alarmRecords.empty() || m_alarmRecords.back() != change.record))
            m_alarmRecords.push_back(change.record);
    }
}

HealthState HealthView::state(int record, int parameter) const {
    if (parameter < 0 || parameter >= ParameterTable::count)
        return HealthState::Ok;
    const auto& changes = m_byParameter[static_cast<std::size_t>(parameter)];
    // The first change after the record; the one before it is the latest at or before it. Changes
    // at 5 (yellow) and 9 (ok): record 7 is yellow, 4 and 9 are ok.
    auto it = std::upper_bound(
        changes.begin(), changes.end(), record,
        [](int k, const std::pair<int, HealthState>& change) { return k < change.first; });
    return it == changes.begin() ? HealthState::Ok : std::prev(it)->second;
}

QString HealthView::describe(int record, int parameter) const {
    if (parameter < 0 || parameter >= ParameterTable::count)
        return {};
    const ParameterLimits& limits = m_limits.of(parameter);
    // A parameter without limits gets no description.
    if (!limits.judged)
        return {};
    const HealthState s = state(record, parameter);
    QString text = healthStateText(s);
    const auto shown = [this, parameter](double limit) {
        return m_session.displayText(limit, parameter);
    };
    switch (s) {
    case HealthState::Ok:
        break;
    case HealthState::RedLow:
        // value_or(0) shows 0 when that limit is not set.
        text += QStringLiteral(", below ") + shown(limits.redLow.value_or(0));
        break;
    case HealthState::YellowLow:
        text += QStringLiteral(", below ") + shown(limits.yellowLow.value_or(0));
        break;
    case HealthState::YellowHigh:
        text += QStringLiteral(", above ") + shown(limits.yellowHigh.value_or(0));
        break;
    case HealthState::RedHigh:
        text += QStringLiteral(", above ") + shown(limits.redHigh.value_or(0));
        break;
    case HealthState::Yellow:
    case HealthState::Red:
        // The states of a parameter judged against an expected truth value.
        text +=
            QStringLiteral(", expected ") +
            (limits.expected.value_or(false) ? QStringLiteral("True") : QStringLiteral("False"));
        break;
    }
    return text;
}

int HealthView::nextAlarm(int record) const {
    // Strictly after the record, while previousAlarm looks strictly before: with alarms at 3 and
    // 8, record 8 has no next alarm and 3 as previous.
    const auto it = std::upper_bound(m_alarmRecords.begin(), m_alarmRecords.end(), record);
    return it == m_alarmRecords.end() ? 0 : *it;
}

int HealthView::previousAlarm(int record) const {
    const auto it = std::lower_bound(m_alarmRecords.begin(), m_alarmRecords.end(), record);
    return it == m_alarmRecords.begin() ? 0 : *std::prev(it);
}

void HealthView::showNextAlarm() {
    const int k = nextAlarm(m_shownRecord());
    if (k > 0)
        Q_EMIT recordChosen(k);
    else
        m_session.reportStatus(QStringLiteral("no alarm after this record"));
}

void HealthView::showPreviousAlarm() {
    const int k = previousAlarm(m_shownRecord());
    if (k > 0)
        Q_EMIT recordChosen(k);
    else
        m_session.reportStatus(QStringLiteral("no alarm before this record"));
}

// --- Live -----------------------------------------------------------------------------------

void HealthView::setLiveRunning(bool running) {
    m_live = running;
    m_staleText.clear();
    if (m_listLink)
        m_listLink->clear();
    if (!running) {
        m_staleCheck.stop();
        return;
    }
    m_sinceBeacon.start();
    // The check runs at a quarter of the stale time held to 50..1000 ms: 10 s gives 1000 ms, 0.1 s
    // gives 50 ms.
    const auto staleMs = static_cast<qint64>(m_limits.staleAfterSeconds * 1000);
    m_staleCheck.start(static_cast<int>(std::clamp<qint64>(staleMs / 4, 50, 1000)));
}

void HealthView::checkStale() {
    // Reported once per silence; beaconsAdded clears the text and so rearms it.
    if (!m_live || !m_staleText.isEmpty() ||
        m_sinceBeacon.elapsed() < static_cast<qint64>(m_limits.staleAfterSeconds * 1000))
        return;
    m_staleText = QStringLiteral("no beacon for ") + QString::number(m_limits.staleAfterSeconds) +
                  QStringLiteral(" s");
    if (m_listLink)
        m_listLink->setText(m_staleText);
    Q_EMIT liveSummaryChanged();
}

QString HealthView::liveSummary() const {
    QString text;
    bool judged = false;
    // Counts are shown only when some parameter has limits and a record was judged.
    for (const ParameterLimits& limits : m_limits.parameters)
        judged = judged || limits.judged;
    if (judged && m_judged > 0) {
        int yellow = 0;
        int red = 0;
        for (int i = 0; i < ParameterTable::count; ++i) {
            // Each parameter counts once, by the judge's state for it: red, or yellow for any
            // other state that is not ok.
            const HealthState s = m_judge->state(i);
            if (isRed(s))
                ++red;
            else if (s != HealthState::Ok)
                ++yellow;
        }
        text += QStringLiteral("; %1 yellow, %2 red").arg(yellow).arg(red);
    }
    if (!m_staleText.isEmpty())
        text += QStringLiteral("; ") + m_staleText;
    return text;
}

// --- Alarm List -----------------------------------------------------------------------------

void HealthView::showAlarmList() {
    // Built on first use and kept; later calls show the same dialog again, its link label starting
    // with any stale warning.
    if (!m_list) {
        auto* dialog = new QDialog(m_window);
        dialog->setObjectName(QStringLiteral("AlarmList"));
        dialog->setWindowTitle(QStringLiteral("Alarm List"));
        auto* layout = new QVBoxLayout(dialog);
        m_listLink = new QLabel(m_staleText, dialog);
        m_listLink->setObjectName(QStringLiteral("AlarmListLink"));
        m_listLink->setAccessibleName(QStringLiteral("Link"));
        layout->addWidget(m_listLink);
        auto* table = new QTableView(dialog);
        table->setObjectName(QStringLiteral("AlarmListTable"));
        table->setAccessibleName(QStringLiteral("Alarms"));
        table->setModel(m_model);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        // Double-click and activation both show the row's record; recordOfRow's 0 means none.
        const auto show = [this](const QModelIndex& index) {
            if (const int k = m_model->recordOfRow(index.row()); k > 0)
                Q_EMIT recordChosen(k);
        };
        connect(table, &QTableView::doubleClicked, this, show);
        connect(table, &QTableView::activated, this, show);
        layout->addWidget(table);
        dialog->resize(560, 360);
        m_list = dialog;
    }
    m_list->show();
    m_list->raise();
    m_list->activateWindow();
}
