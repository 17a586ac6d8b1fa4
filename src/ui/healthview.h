#pragma once
// The window's health view: the limits the window judges by (the program's and the user's
// limits.ini, read again when they change, or a file the user loads), the states and changes
// of the batch or live pass, the Alarms menu that jumps between alarms and lists them, and the
// stale-link watch of a live pass. The window asks it for the state of a value it shows.
//
// Jumping answers at once on a million beacons: the records where some state left ok are kept
// sorted, and each parameter's changes too, so a jump or a state is a binary search.

#include "health/judge.h"
#include "health/limits.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class AlarmListModel;
class QAction;
class QDialog;
class QLabel;
class QMenuBar;
class TelemetrySession;
class UserDialogs;

class HealthView : public QObject {
    Q_OBJECT
public:
    // `shownRecord` tells which record the window shows, where Next and Previous Alarm start.
    HealthView(TelemetrySession& session, const QString& programDirectory,
               std::function<int()> shownRecord, QWidget* window);
    ~HealthView() override;

    void setDialogs(UserDialogs* dialogs) { m_dialogs = dialogs; }
    // The Alarms menu (MnuAlarms), added to the end of `bar`.
    void createMenu(QMenuBar* bar);

    const Limits& limits() const { return m_limits; }
    // The files the limits came from: the program's and the user's, or the one loaded.
    const QStringList& limitsFiles() const { return m_files; }

    // The batch: nothing judged while it loads, judged whole once loaded; a live pass beacon
    // by beacon as they come.
    void batchStarted();
    void batchLoaded();
    void beaconsAdded(int first, int last);
    // A live pass began or ended: the stale-link watch runs while it does.
    void setLiveRunning(bool running);

    // The state of parameter `parameter` at record `record` (ok before its first change).
    HealthState state(int record, int parameter) const;
    // For screen readers and colour-blind users: "red high, above 8.4", "yellow, expected
    // False", "ok"; "" for a parameter not judged.
    QString describe(int record, int parameter) const;
    const std::vector<AlarmEvent>& changes() const { return m_changes; }
    // The next (previous) record after (before) `record` where some state changed away from
    // ok; 0 when there is none.
    int nextAlarm(int record) const;
    int previousAlarm(int record) const;
    // The live pass's part of the status line: "; 2 yellow, 1 red" for the newest beacon, and
    // "; no beacon for 120 s" while the link is stale; "" without either.
    QString liveSummary() const;
    // "no beacon for N s" while the live link is stale, else "".
    const QString& staleText() const { return m_staleText; }
    // The Alarm List window, once shown (AlarmList).
    QDialog* alarmList() const { return m_list; }

public Q_SLOTS:
    void showNextAlarm();
    void showPreviousAlarm();
    void showAlarmList();
    // "Load Limits...": asks for a limits file and judges by it alone.
    void chooseLimitsFile();
    // Judges by the file `path` alone (the loaded file); false (and why in the status line)
    // when it is refused, the limits before then stay.
    bool loadLimitsFile(const QString& path);
    // Reads the current limits files again, when they changed, and judges everything again.
    void reloadLimits();

Q_SIGNALS:
    // The user asked to see record k (Next/Previous Alarm, a double-click in the list).
    void recordChosen(int k);
    // States changed for records already shown: new limits, a batch judged.
    void statesChanged();
    // liveSummary() changed.
    void liveSummaryChanged();

private:
    void rejudge();
    void take(std::size_t from);
    void watchFiles();
    void checkStale();

    TelemetrySession& m_session;
    std::function<int()> m_shownRecord;
    QPointer<QWidget> m_window;
    UserDialogs* m_dialogs = nullptr;
    QStringList m_files;
    QByteArray m_contents; // of m_files when last read
    bool m_singleFile = false;
    Limits m_limits;
    std::unique_ptr<HealthJudge> m_judge;
    bool m_batchReady = false;
    int m_judged = 0; // records judged so far
    std::vector<AlarmEvent> m_changes;
    std::array<std::vector<std::pair<int, HealthState>>, ParameterTable::count> m_byParameter;
    std::vector<int> m_alarmRecords; // sorted, each once

    QFileSystemWatcher m_watcher;
    QTimer m_reread; // a saved file often comes as several events
    bool m_live = false;
    QElapsedTimer m_sinceBeacon;
    QTimer m_staleCheck;
    QString m_staleText;

    QPointer<QDialog> m_list;
    QLabel* m_listLink = nullptr;
    AlarmListModel* m_model = nullptr;
};
