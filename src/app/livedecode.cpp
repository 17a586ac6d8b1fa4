#include "livedecode.h"

#include "intake/followedlog.h"
#include "intake/livesession.h"
#include "intake/modemconnection.h"
#include "output/csvexport.h"
#include "output/outputnames.h"
#include "programio.h"
#include "session/telemetrysession.h"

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

// --record-log: opened before anything is received; exitOk, or why not on standard error.
int startRecording(LiveSession& live, const LiveOptions& o) {
    if (o.recordLog.isEmpty())
        return exitOk;
    if (o.source == LiveOptions::Source::Follow && isSameFile(o.recordLog, o.target)) {
        printFailure(o.recordLog +
                     QStringLiteral(" is the followed log; it is not recorded into itself"));
        return exitUnwritten;
    }
    if (const Result<> opened = live.startRecording(o.recordLog); !opened.ok()) {
        printFailure(o.recordLog + QStringLiteral(" could not be written: ") + opened.error);
        return exitUnwritten;
    }
    return exitOk;
}

// One live run: the rows on standard output as beacons arrive, what ends the run (a signal,
// --for, --idle) and the summary on standard error.
class LiveRun {
public:
    LiveRun(const LiveOptions& o, const TelemetrySession& session, LiveSession& live,
            QIODevice& out)
        : m_options(o)
        , m_session(session)
        , m_live(live)
        , m_out(out)
        , m_stopSignal(static_cast<qintptr>(signalPipe[0]), QSocketNotifier::Read) {}

    // Runs until the session has finished; the exit status.
    int exec() {
        // The header first, so a reader of the pipe knows the columns before any beacon.
        stopForOutput(writeCsvHeader(m_out));
        if (m_outputFailed)
            return m_status;
        connectSession();
        watchStops();
        QElapsedTimer elapsed;
        elapsed.start();
        m_live.start();
        if (m_live.state() != LiveSession::State::Ended)
            m_loop.exec();
        if (!m_live.everOpened() && !m_live.lastProblem().isEmpty()) {
            printFailure(m_live.source().name() + QStringLiteral(": ") + m_live.lastProblem());
            return m_status == exitOk ? exitUnreadable : m_status;
        }
        if (!m_options.quiet)
            printSummary(elapsed.elapsed());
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

    void connectSession() {
        QObject::connect(&m_live, &LiveSession::beaconsAdded, &m_live, [this](int first, int last) {
            if (!m_outputFailed)
                stopForOutput(writeCsvRecords(m_session, first, last, m_out));
        });
        QObject::connect(&m_live, &LiveSession::noted, &m_live, [this](const QString& text) {
            if (!m_options.quiet)
                printError(text);
        });
        QObject::connect(&m_live, &LiveSession::recordingFailed, &m_live,
                         [this](const QString& reason) {
                             printFailure(reason);
                             m_status = exitUnwritten;
                         });
        QObject::connect(&m_live, &LiveSession::finished, &m_loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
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
        if (!m_live.recordingPath().isEmpty() || !m_options.recordLog.isEmpty())
            notes << QStringLiteral("recorded to ") + QDir::toNativeSeparators(m_options.recordLog);
        if (!notes.isEmpty())
            summary += QStringLiteral(" (") + notes.join(QStringLiteral(", ")) + QLatin1Char(')');
        printError(summary);
    }

    const LiveOptions& m_options;
    const TelemetrySession& m_session;
    LiveSession& m_live;
    QIODevice& m_out;
    int m_status = exitOk;
    bool m_outputFailed = false;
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
    if (const int status = startRecording(live, o); status != exitOk)
        return status;
    LiveRun run(o, session, live, out.device());
    return run.exec();
}
