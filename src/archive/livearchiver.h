#pragma once
// A live pass into the archive as it is heard: each beacon a LiveSession adds is copied aside
// and committed with the others of the last second in one transaction, so a crash of the
// program loses at most that second. Each beacon's source is the live source (its name and the
// station that heard it).
//
// The pass never waits for the archive: an archive that cannot be opened or a commit that fails
// (a full disk, another program writing) keeps the beacons and tries them again a second later;
// problemChanged() tells of the trouble once, and again when it is over. A writer waits only a
// short moment for another program, so the pass (and the window) is not held up by it.

#include "archive/archive.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class LiveSession;
class TelemetrySession;

class LiveArchiver : public QObject {
    Q_OBJECT
public:
    // How long a commit waits for another program's write before it tries again later.
    static constexpr int busyTimeoutMs = 100;
    static constexpr int commitIntervalMs = 1000;

    // Archives into `location` (an SQLite file, its folder made when missing, or a URL); the
    // archive is opened at the first commit. `station`: the call sign of the station, "" when
    // it is not known.
    explicit LiveArchiver(QString location, QString station = {}, QObject* parent = nullptr);
    // Commits what is still waiting.
    ~LiveArchiver() override;
    LiveArchiver(const LiveArchiver&) = delete;
    LiveArchiver& operator=(const LiveArchiver&) = delete;

    void setStation(const QString& station) { m_station = station; }
    const QString& station() const { return m_station; }
    const QString& location() const { return m_location; }

    // Takes every beacon `live` adds to `session` from now on.
    void follow(LiveSession& live, const TelemetrySession& session);
    // Records first..last of `session`'s current batch, heard from `source`.
    void add(const TelemetrySession& session, int first, int last, const QString& source);

    // Commits the beacons waiting now; false (and they wait on) when that failed.
    bool commit();
    // Beacons heard and not yet archived.
    int waiting() const;
    // Beacons archived so far.
    std::uint64_t archived() const { return m_archived; }
    // Why the last commit failed, "" while all is well.
    const QString& problem() const { return m_problem; }

Q_SIGNALS:
    // The archive stopped taking beacons (`problem` says why), or takes them again ("").
    void problemChanged(const QString& problem);

private:
    void setProblem(const QString& problem);

    QString m_location;
    QString m_station;
    std::unique_ptr<Archive> m_archive;
    // The beacons waiting, copied out of the live batch: a batch begun meanwhile (files opened,
    // another pass) does not take them away.
    std::unique_ptr<TelemetrySession> m_pending;
    std::vector<SourceRun> m_runs;
    std::uint64_t m_archived = 0;
    QString m_problem;
    QTimer m_timer;
};
