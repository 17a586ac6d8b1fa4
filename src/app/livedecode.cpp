#include "livedecode.h"

#include "health/alarmtable.h"
#include "health/judge.h"
#include "healthchoice.h"
#include "influxrun.h"
#include "intake/followedlog.h"
#include "intake/livesession.h"
#include "intake/modemconnection.h"
#include "output/csvexport.h"
#include "output/outputnames.h"
#include "programio.h"
#include "session/telemetrysession.h"
#include "share/kissserver.h"
#include "share/sids.h"
#include "submitdecode.h"
#include "text/filesystem.h"

#include <QBuffer>
#include <QCoreApplication>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM end the session through the event loop, so the rows and the recorded log
// are complete: the handler only writes a byte to a pipe the loop watches.
int signalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

bool installStopSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A reader that goes away (a closed pipe) is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

QString plural(std::uint64_t n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(n == 1 ? one : many);
}

std::unique_ptr<LiveSource> makeSource(const LiveOptions& o) {
    switch (o.source) {
    case LiveOptions::Source::Tcp:
        return ModemConnection::tcp(*ModemConnection::parseTcpAddress(o.target));
    case LiveOptions::Source::Serial:
        return ModemConnection::serial(o.target, o.baud);
    case LiveOptions::Source::Follow:
        return std::make_unique<FollowedLog>(o.target);
    }
    return nullptr;
}

QString recordedIntoItself(const LiveOptions& o) {
    return o.recordLog + QStringLiteral(" is the followed log; it is not recorded into itself");
}

// --record-log: opened before anything is received; exitOk, or why not on standard error. A
// recording that only turns out to be the followed log once both files are open (a name that
// reaches it through a folder link, a log made by the recording itself) is refused when the
// source opens (LiveRun::exec).
int startRecording(LiveSession& live, const LiveOptions& o) {
    if (o.recordLog.isEmpty())
        return exitOk;
    if (o.source == LiveOptions::Source::Follow && isSameFile(o.recordLog, o.target)) {
        printFailure(recordedIntoItself(o));
        return exitUnwritten;
    }
    if (const Result<> opened = live.startRecording(o.recordLog); !opened.ok()) {
        printFailure(o.recordLog + QStringLiteral(" could not be written: ") + opened.error);
        return exitUnwritten;
    }
    return exitOk;
}

// --serve-kiss: listening before anything is received, so a client that connects early misses
// nothing; exitOk, or why not on standard error. First of what is opened: a port in use leaves
// no recorded log or alarm table behind.
int startKissServer(KissServer& server, LiveSession& live, const LiveOptions& o) {
    if (o.serveKiss.isEmpty())
        return exitOk;
    server.setStamps(o.serveKissStamps);
    if (const Result<> listening = server.listen(parseListenAddress(o.serveKiss).value);
        !listening.ok()) {
        printFailure(QStringLiteral("the KISS server could not listen on ") + o.serveKiss +
                     QStringLiteral(": ") + listening.error);
        return exitUnwritten;
    }
    QObject::connect(&live, &LiveSession::frameReceived, &server,
                     [&server](const QByteArray& frame, qint64 receivedMs) {
                         server.sendFrame(
                             std::span(reinterpret_cast<const std::uint8_t*>(frame.constData()),
                                       static_cast<std::size_t>(frame.size())),
                             receivedMs);
                     });
    if (!o.quiet) {
        QObject::connect(&server, &KissServer::noted, &server,
                         [](const QString& text) { printError(text); });
        printError(QStringLiteral("KISS server: listening on ") + server.name());
    }
    return exitOk;
}

// The live pass's health: its judge (with --limits or --alarms), the alarm table appended to
// as changes happen (--alarms=PATH), and the silence that calls the link stale.
struct LiveHealth {
    Limits limits;
    std::unique_ptr<HealthJudge> judge;
    QFile alarms;
};

// --limits / --alarms=PATH: read and opened before anything is received; exitOk, or why not on
// standard error. The alarm table is appended to, so an earlier pass's table is kept; the
// header goes only into an empty file.
int startHealth(LiveHealth& health, const LiveOptions& o) {
    if (!o.health.wanted)
        return exitOk;
    const QString programDirectory = QCoreApplication::applicationDirPath();
    const QString alarmsPath =
        o.health.alarms.where == OutputChoice::Where::Named ? o.health.alarms.path : QString();
    if (!alarmsPath.isEmpty()) {
        QString refusal = refuseLimitsAsOutput(o.health, alarmsPath, programDirectory);
        if (refusal.isEmpty() && o.source == LiveOptions::Source::Follow &&
            isSameFile(alarmsPath, o.target))
            refusal = alarmsPath + QStringLiteral(" is the followed log; it is not written");
        if (refusal.isEmpty() && !o.recordLog.isEmpty() && isSameFile(alarmsPath, o.recordLog))
            refusal = alarmsPath + QStringLiteral(" is the recorded log; it is not written");
        if (!refusal.isEmpty())
            return usageError(refusal);
    }
    const Result<Limits> read = limitsOf(o.health, programDirectory);
    if (!read.ok()) {
        printFailure(read.error);
        return exitUsage;
    }
    health.limits = read.value;
    health.judge = std::make_unique<HealthJudge>(health.limits);
    if (alarmsPath.isEmpty())
        return exitOk;
    QString error;
    if (!openFile(health.alarms, alarmsPath,
                  QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, error)) {
        printFailure(alarmsPath + QStringLiteral(" could not be written: ") + error);
        return exitUnwritten;
    }
    if (health.alarms.size() == 0)
        if (const Result<> r = writeAlarmHeader(health.alarms); !r.ok()) {
            printFailure(alarmsPath + QStringLiteral(" could not be written: ") + r.error);
            return exitUnwritten;
        }
    return exitOk;
}

// --submit: the station, the outbox and the uploader of a live run.
struct LiveUploads {
    SubmitSetup setup;
    std::unique_ptr<Outbox> outbox;
    std::unique_ptr<SidsUploader> uploader;
};

// One live run: the rows on standard output as beacons arrive, what ends the run (a signal,
// --for, --idle) and the summary on standard error.
class LiveRun {
public:
    LiveRun(const LiveOptions& o, TelemetrySession& session, LiveSession& live, QIODevice& out,
            LiveHealth& health, LiveUploads& uploads)
        : m_options(o)
        , m_session(session)
        , m_live(live)
        , m_out(out)
        , m_health(health)
        , m_uploads(uploads)
        , m_stopSignal(static_cast<qintptr>(signalPipe[0]), QSocketNotifier::Read) {}

    // Runs until the session has finished; the exit status.
    int exec() {
        connectSession();
        watchStops();
        watchStale();
        QElapsedTimer elapsed;
        elapsed.start();
        // A followed log is open once start() returns; what it holds arrives through the loop.
        m_live.start();
        if (!m_options.recordLog.isEmpty() && m_live.recordingPath().isEmpty()) {
            // The followed log is the recording: refused (recordingFailed said so) before
            // anything was read or written, as when the names show it.
            m_live.stop();
            return exitUnwritten;
        }
        if (m_live.state() != LiveSession::State::Ended)
            m_loop.exec();
        flushSkipped();
        if (!m_live.everOpened() && !m_live.lastProblem().isEmpty()) {
            printFailure(m_live.source().name() + QStringLiteral(": ") + m_live.lastProblem());
            return m_status == exitOk ? exitUnreadable : m_status;
        }
        if (!m_options.quiet)
            printSummary(elapsed.elapsed());
        if (m_uploads.uploader) {
            // The pass is over; what it heard still goes out, as a batch's beacons do.
            m_stopSignal.setEnabled(false);
            const int uploaded =
                finishUploads(*m_uploads.uploader, signalPipe[0], m_options.quiet, false, nullptr);
            if (m_status == exitOk)
                m_status = uploaded;
        }
        if (m_status == exitOk && m_redEntered)
            return redAlarmExitStatus;
        return m_status;
    }

private:
    void stopForOutput(const Result<>& written) {
        if (written.ok() || m_outputFailed)
            return;
        m_outputFailed = true;
        m_status = exitUnwritten;
        printStandardOutputFailure(written.error);
        m_live.stop();
    }

    // The header once the source is open, so a reader of the pipe knows the columns before any
    // beacon, and a source that never opens leaves no table of nothing behind.
    void writeHeaderOnce() {
        if (m_headerWritten || m_outputFailed)
            return;
        m_headerWritten = true;
        stopForOutput(writeCsvHeader(m_out));
    }

    // A noisy source skips thousands of frames a second: the first few of each second are
    // named, the rest counted in one line when the second is over.
    void noteSkipped(const QString& text) {
        if (m_skippedNamed == 0)
            m_skipSecond.start(1000);
        if (m_skippedNamed < skippedNamedPerSecond) {
            ++m_skippedNamed;
            printError(text);
        } else {
            ++m_skippedUnnamed;
        }
    }

    void flushSkipped() {
        m_skipSecond.stop();
        if (m_skippedUnnamed > 0)
            printError(QStringLiteral("... and ") +
                       plural(m_skippedUnnamed, "more frame", "more frames") +
                       QStringLiteral(" skipped in the last second"));
        m_skippedNamed = 0;
        m_skippedUnnamed = 0;
    }

    void connectSession() {
        QObject::connect(&m_live, &LiveSession::statusChanged, &m_live, [this] {
            if (m_live.state() == LiveSession::State::Open)
                writeHeaderOnce();
        });
        m_skipSecond.setSingleShot(true);
        QObject::connect(&m_skipSecond, &QTimer::timeout, &m_live, [this] { flushSkipped(); });
        QObject::connect(&m_live, &LiveSession::beaconsAdded, &m_live, [this](int first, int last) {
            m_sinceBeacon.start();
            m_staleTold = false;
            if (!m_outputFailed)
                stopForOutput(writeCsvRecords(m_session, first, last, m_out));
            judge(first, last);
            upload(first, last);
            // A row written, judged and in the outbox is all that is kept of a beacon: no table
            // or report is written at the end, so memory stays flat however long the pass.
            m_session.releaseRecordsThrough(last);
        });
        QObject::connect(&m_live, &LiveSession::noted, &m_live, [this](const QString& text) {
            // A frame is counted as skipped before it is noted.
            const bool skipped = m_live.counts().skipped != m_skippedSeen;
            m_skippedSeen = m_live.counts().skipped;
            if (m_options.quiet)
                return;
            if (skipped)
                noteSkipped(text);
            else
                printError(text);
        });
        QObject::connect(&m_live, &LiveSession::recordingFailed, &m_live,
                         [this](const QString& reason) {
                             printFailure(reason);
                             m_recordingFailed = true;
                             m_status = exitUnwritten;
                         });
        QObject::connect(&m_live, &LiveSession::finished, &m_loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
    }

    // Each change on standard error as a line of the alarm table, and appended to the table.
    void judge(int first, int last) {
        if (!m_health.judge)
            return;
        m_changes.clear();
        for (int k = first; k <= last; ++k)
            m_health.judge->judge(m_session.beacon(k), k, m_changes);
        if (m_changes.empty())
            return;
        QBuffer rows;
        rows.open(QIODevice::WriteOnly);
        if (writeAlarmRows(m_session, m_changes, rows).ok())
            for (const QByteArray& line : rows.data().split('\n'))
                if (!line.isEmpty())
                    printError(QString::fromUtf8(line.chopped(line.endsWith('\r') ? 1 : 0)));
        if (m_health.judge->redEntered())
            m_redEntered = true;
        if (m_health.alarms.isOpen() && !m_alarmsFailed) {
            if (const Result<> r = writeAlarmRows(m_session, m_changes, m_health.alarms); !r.ok()) {
                m_alarmsFailed = true;
                printFailure(m_options.health.alarms.path +
                             QStringLiteral(" could not be written: ") + r.error);
                m_status = exitUnwritten;
            }
        }
    }

    // --submit: the beacons into the outbox as they come. An outbox that cannot be written (a
    // full disk) is said once until it works again; the pass goes on.
    void upload(int first, int last) {
        if (!m_uploads.uploader)
            return;
        const Result<EnqueueCounts> r =
            m_uploads.uploader->submit(sidsItems(m_session, first, last, m_uploads.setup.station));
        if (r.ok()) {
            m_outboxFailing = false;
            return;
        }
        m_status = exitUnwritten;
        if (!m_outboxFailing)
            printFailure(r.error + QStringLiteral("; the beacons are still decoded, not uploaded"));
        m_outboxFailing = true;
    }

    // "no beacon for N s" once per silence of stale_after seconds, also with --quiet: an
    // operator watching the pass needs it as much as an alarm.
    void watchStale() {
        const double staleAfter =
            m_health.judge ? m_health.limits.staleAfterSeconds : Limits::defaultStaleAfterSeconds;
        const auto staleMs = static_cast<qint64>(staleAfter * 1000);
        m_sinceBeacon.start();
        QObject::connect(&m_staleCheck, &QTimer::timeout, &m_live, [this, staleAfter, staleMs] {
            if (m_staleTold || m_sinceBeacon.elapsed() < staleMs)
                return;
            m_staleTold = true;
            printError(QStringLiteral("no beacon for ") + QString::number(staleAfter) +
                       QStringLiteral(" s"));
        });
        m_staleCheck.start(static_cast<int>(std::clamp<qint64>(staleMs / 4, 50, 1000)));
    }

    void watchStops() {
        QObject::connect(&m_stopSignal, &QSocketNotifier::activated, &m_live, [this] {
            char byte = 0;
            while (::read(signalPipe[0], &byte, 1) > 0) {
            }
            m_live.stop();
        });
        if (m_options.forSeconds) {
            m_forDeadline.setRemainingTime(static_cast<qint64>(*m_options.forSeconds * 1000));
            m_forTimer.setSingleShot(true);
            QObject::connect(&m_forTimer, &QTimer::timeout, &m_live, [this] {
                if (m_forDeadline.hasExpired())
                    m_live.stop();
                else
                    armForTimer();
            });
            armForTimer();
        }
        if (m_options.idleSeconds) {
            // A coarse look four times a second: idle times are seconds, and nothing spins.
            const auto idleMs = static_cast<qint64>(*m_options.idleSeconds * 1000);
            QObject::connect(&m_idleCheck, &QTimer::timeout, &m_live, [this, idleMs] {
                if (m_live.state() == LiveSession::State::Open &&
                    m_live.msSinceLastBytes() >= idleMs)
                    m_live.stop();
            });
            m_idleCheck.start(250);
        }
    }

    // A timer's interval is an int of milliseconds (under 25 days); --for may be longer, so
    // the timer is armed again for what remains until the deadline has passed.
    void armForTimer() {
        m_forTimer.start(static_cast<int>(
            std::min<qint64>(m_forDeadline.remainingTime(), std::numeric_limits<int>::max())));
    }

    void printSummary(qint64 elapsedMs) const {
        const LiveCounts& counts = m_live.counts();
        QString summary =
            plural(counts.beacons, "beacon", "beacons") + QStringLiteral(" from ") +
            m_live.source().name() +
            QStringLiteral(" in %1 s").arg(static_cast<double>(elapsedMs) / 1000.0, 0, 'f', 1);
        QStringList notes;
        if (counts.skipped > 0)
            notes << plural(counts.skipped, "frame", "frames") + QStringLiteral(" skipped");
        if (counts.dropped > 0)
            notes << plural(counts.dropped, "frame", "frames") +
                         QStringLiteral(" longer than 64 KiB dropped");
        if (m_recordingFailed)
            notes << QStringLiteral("recording to ") +
                         QDir::toNativeSeparators(m_options.recordLog) + QStringLiteral(" failed");
        else if (!m_options.recordLog.isEmpty())
            notes << QStringLiteral("recorded to ") + QDir::toNativeSeparators(m_options.recordLog);
        if (!notes.isEmpty())
            summary += QStringLiteral(" (") + notes.join(QStringLiteral(", ")) + QLatin1Char(')');
        printError(summary);
    }

    const LiveOptions& m_options;
    TelemetrySession& m_session;
    LiveSession& m_live;
    QIODevice& m_out;
    static constexpr int skippedNamedPerSecond = 5;

    LiveHealth& m_health;
    LiveUploads& m_uploads;
    bool m_outboxFailing = false;
    std::vector<AlarmEvent> m_changes;
    bool m_redEntered = false;
    bool m_alarmsFailed = false;
    QElapsedTimer m_sinceBeacon;
    bool m_staleTold = false;
    QTimer m_staleCheck;
    int m_status = exitOk;
    bool m_outputFailed = false;
    bool m_headerWritten = false;
    bool m_recordingFailed = false;
    std::uint64_t m_skippedSeen = 0;
    int m_skippedNamed = 0;             // skipped frames named in this second
    std::uint64_t m_skippedUnnamed = 0; // and counted only
    QTimer m_skipSecond;
    QEventLoop m_loop;
    QSocketNotifier m_stopSignal;
    QTimer m_forTimer;
    QDeadlineTimer m_forDeadline = QDeadlineTimer::Forever;
    QTimer m_idleCheck;
};

} // namespace

int runLiveDecode(const LiveOptions& o) {
    if (!installStopSignals()) {
        printFailure(QStringLiteral("cannot watch for SIGINT and SIGTERM"));
        return exitUnreadable;
    }
    StandardOutput out;
    if (!out.isOpen()) {
        printStandardOutputFailure(out.errorString());
        return exitUnwritten;
    }
    // QLocale::system() reads LC_ALL, then LC_NUMERIC / LC_TIME, then LANG, as offline.
    TelemetrySession session(QLocale::system());
    session.beginBatch();
    LiveSession live(session, makeSource(o));
    live.setReconnect(o.reconnect);
    live.setBeaconLimit(o.count);
    LiveUploads uploads;
    if (o.submit.wanted) {
        std::optional<SubmitSetup> setup = submitSetup(o.submit);
        if (!setup)
            return exitUsage;
        uploads.setup = std::move(*setup);
    }
    KissServer kiss;
    if (const int status = startKissServer(kiss, live, o); status != exitOk)
        return status;
    // Connected before the run's own handler, which lets go of each beacon once its row is
    // written: the feed takes its points first.
    std::unique_ptr<InfluxSending> influx;
    if (!o.influx.isEmpty()) {
        influx = startInfluxFeed(o.influx, o.submit, o.quiet, 0);
        if (!influx)
            return exitUnwritten;
        InfluxFeed* feed = influx->feed.get();
        QObject::connect(
            &live, &LiveSession::beaconsAdded, feed,
            [&session, feed](int first, int last) { feed->add(session, first, last); });
    }
    LiveHealth health;
    if (const int status = startHealth(health, o); status != exitOk)
        return status;
    if (const int status = startRecording(live, o); status != exitOk)
        return status;
    // What an earlier run left waiting goes while the pass runs.
    if (influx)
        influx->feed->send();
    if (o.submit.wanted) {
        if (!(uploads.outbox = openUserOutbox()))
            return exitUnwritten;
        uploads.uploader = std::make_unique<SidsUploader>(*uploads.outbox, uploads.setup.url);
        reportUploads(*uploads.uploader, o.quiet);
        // What an earlier run left waiting goes out first, while the pass comes in.
        uploads.uploader->start();
    }
    LiveRun run(o, session, live, out.device(), health, uploads);
    int status = run.exec();
    // What waits for InfluxDB gets a few more seconds; what still waits then is said.
    if (influx)
        if (const int sent = finishInfluxFeed(*influx->feed, QDeadlineTimer(10000), o.quiet);
            sent != exitOk && (status == exitOk || status == redAlarmExitStatus))
            status = sent;
    // The frames of the pass's last moments reach the clients that read; a stuck one waits
    // no longer than this.
    kiss.finish(QDeadlineTimer(2000));
    return status;
}
