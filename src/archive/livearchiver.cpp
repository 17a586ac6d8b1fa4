/*
 * Records a LiveSession adds are copied into a private pending session and grouped into runs of
 * one source. commit() opens the archive the first time there is something to write, then imports
 * the pending records and their runs in one call. Commits come from the single-shot timer, from
 * the followed session finishing, from explicit calls and from the destructor. A failed open or
 * import keeps everything pending and restarts the timer.
 */
#include "livearchiver.h"

#include "intake/livesession.h"
#include "session/telemetrysession.h"

#include <QLocale>

#include <algorithm>

namespace {

std::unique_ptr<TelemetrySession> emptySession() {
    return std::make_unique<TelemetrySession>(QLocale::c());
}

} // namespace

LiveArchiver::LiveArchiver(QString location, QString station, QObject* parent)
    : QObject(parent)
    , m_location(std::move(location))
    , m_station(std::move(station))
    , m_pending(emptySession()) {
    // The timer is single-shot and add() starts it only when it is idle, so the first waiting
    // beacon sets the deadline and later beacons do not push it back.
    m_timer.setSingleShot(true);
    m_timer.setInterval(commitIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { (void)commit(); });
}

LiveArchiver::~LiveArchiver() {
    (void)commit();
}

void LiveArchiver::follow(LiveSession& live, const TelemetrySession& session) {
    // Every record of the live batch, also those a followed log's last frames give when it
    // ends or is renamed away, which come without beaconsAdded(): each time from the record
    // after the last one taken.
    auto taken = std::make_shared<int>(session.recordCount());
    const std::uint64_t batch = session.batchGeneration();
    // session is captured by reference, so it must outlive the live session's signals.
    const auto takeThrough = [this, &live, &session, taken, batch](int last) {
        // A stale batch or a repeated last takes nothing. Example: with taken at 10, a last of 14
        // adds records 11..14 and sets taken to 14.
        if (!session.isCurrentBatch(batch) || last <= *taken)
            return;
        add(session, *taken + 1, last, live.source().name());
        *taken = last;
    };
    // Direct: the records are copied before anything else can begin another batch.
    connect(
        &live, &LiveSession::beaconsAdded, this,
        [takeThrough](int, int last) { takeThrough(last); }, Qt::DirectConnection);
    connect(
        &live, &LiveSession::finished, this,
        [this, takeThrough, &session] {
            // finished collects the records that arrived without beaconsAdded, then commits at
            // once instead of waiting for the timer.
            takeThrough(session.recordCount());
            (void)commit();
        },
        Qt::DirectConnection);
}

void LiveArchiver::add(const TelemetrySession& session, int first, int last,
                       const QString& source) {
    const int before = m_pending->recordCount();
    // Records count from 1. The range is clipped to 1..recordCount, so an out-of-range request
    // appends fewer records or none.
    for (int k = std::max(first, 1); k <= std::min(last, session.recordCount()); ++k) {
        const std::string_view stamp = session.timeStampBytes(k);
        m_pending->setCurrentTimeStamp(
            std::span(reinterpret_cast<const std::uint8_t*>(stamp.data()), stamp.size()));
        m_pending->appendBeacon(session.beacon(k));
    }
    const int after = m_pending->recordCount();
    // Nothing was appended, so no run is added and the timer is not started.
    if (after == before)
        return;
    const ArchiveSource heard{ArchiveSource::Kind::Live, source, m_station};
    // A run grows only when it has the same source and ends where this add began. Example: run
    // {1,5,A} plus three records of A becomes {1,8,A}; three records of B instead make a new run
    // {6,8,B}.
    if (!m_runs.empty() && m_runs.back().source == heard && m_runs.back().last == before)
        m_runs.back().last = after;
    else
        m_runs.push_back({before + 1, after, heard});
    if (!m_timer.isActive())
        m_timer.start();
}

int LiveArchiver::waiting() const {
    return m_pending->recordCount();
}

bool LiveArchiver::commit() {
    // Stopping the timer first means a successful commit leaves it idle until the next add. With
    // no runs, nothing is opened.
    m_timer.stop();
    if (m_runs.empty())
        return true;
    if (!m_archive) {
        makeArchiveFolder(m_location); // when it cannot be made, opening says why
        ArchiveOptions options;
        options.busyTimeoutMs = busyTimeoutMs;
        Result<std::unique_ptr<Archive>> opened = Archive::open(m_location, options);
        if (!opened.ok()) {
            setProblem(opened.error);
            // Restarting the timer tries the same beacons again after commitIntervalMs.
            m_timer.start();
            return false;
        }
        m_archive = std::move(opened.value);
    }
    const Result<ImportCounts> imported = m_archive->importRecords(*m_pending, m_runs);
    if (!imported.ok()) {
        setProblem(imported.error);
        m_timer.start();
        return false;
    }
    // Beacons the archive already held count as archived too.
    m_archived += imported.value.added + imported.value.alreadyArchived;
    // A fresh pending session restarts its record numbers at 1, which matches the emptied runs.
    m_pending = emptySession();
    m_runs.clear();
    setProblem({});
    return true;
}

void LiveArchiver::setProblem(const QString& problem) {
    if (problem == m_problem)
        return;
    // A failure that only changes its words (the disk still full) is no news.
    const bool news = problem.isEmpty() != m_problem.isEmpty();
    m_problem = problem;
    if (news)
        Q_EMIT problemChanged(m_problem);
}
