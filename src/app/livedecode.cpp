#include "livedecode.h"

#include "intake/followedlog.h"
#include "intake/livesession.h"
#include "intake/modemconnection.h"
#include "output/csvexport.h"
#include "output/outputnames.h"
#include "session/telemetrysession.h"
#include "text/pathtext.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int exitOk = 0;
constexpr int exitUnreadable = 2;
constexpr int exitUnwritten = 3;

const QString program = QStringLiteral("savrel3-decode");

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

} // namespace

int runLiveDecode(const LiveOptions& o) {
    if (!installStopSignals()) {
        printError(program + QStringLiteral(": cannot watch for SIGINT and SIGTERM"));
        return exitUnreadable;
    }
    QFile out;
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                  QFileDevice::DontCloseHandle)) {
        printError(program + QStringLiteral(": standard output could not be written: ") +
                   out.errorString());
        return exitUnwritten;
    }

    // QLocale::system() reads LC_ALL, then LC_NUMERIC / LC_TIME, then LANG, as offline.
    TelemetrySession session(QLocale::system());
    session.beginBatch();
    LiveSession live(session, makeSource(o));
    live.setReconnect(o.reconnect);
    live.setBeaconLimit(o.count);

    if (!o.recordLog.isEmpty()) {
        if (o.source == LiveOptions::Source::Follow && isSameFile(o.recordLog, o.target)) {
            printError(program + QStringLiteral(": ") + o.recordLog +
                       QStringLiteral(" is the followed log; it is not recorded into itself"));
            return exitUnwritten;
        }
        const Result<> opened = live.startRecording(o.recordLog);
        if (!opened.ok()) {
            printError(program + QStringLiteral(": ") + o.recordLog +
                       QStringLiteral(" could not be written: ") + opened.error);
            return exitUnwritten;
        }
    }

    int status = exitOk;
    bool outputFailed = false;
    auto stopForOutput = [&](const Result<>& written) {
        if (written.ok() || outputFailed)
            return;
        outputFailed = true;
        status = exitUnwritten;
        printError(program + QStringLiteral(": standard output could not be written: ") +
                   written.error);
        live.stop();
    };
    // The header first, so a reader of the pipe knows the columns before any beacon.
    stopForOutput(writeCsvHeader(out));
    if (outputFailed)
        return status;

    QObject::connect(&live, &LiveSession::beaconsAdded, &live, [&](int first, int last) {
        if (!outputFailed)
            stopForOutput(writeCsvRecords(session, first, last, out));
    });
    QObject::connect(&live, &LiveSession::noted, &live, [&](const QString& text) {
        if (!o.quiet)
            printError(text);
    });
    QObject::connect(&live, &LiveSession::recordingFailed, &live, [&](const QString& reason) {
        printError(program + QStringLiteral(": ") + reason);
        status = exitUnwritten;
    });
    QEventLoop loop;
    QObject::connect(&live, &LiveSession::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);

    QSocketNotifier stopSignal(static_cast<qintptr>(signalPipe[0]), QSocketNotifier::Read);
    QObject::connect(&stopSignal, &QSocketNotifier::activated, &live, [&] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        live.stop();
    });
    // A timer's interval is an int of milliseconds (under 25 days); --for may be longer, so
    // the timer is armed again for what remains until the deadline has passed.
    QTimer forTimer;
    QDeadlineTimer forDeadline = QDeadlineTimer::Forever;
    const auto armForTimer = [&] {
        forTimer.start(static_cast<int>(
            std::min<qint64>(forDeadline.remainingTime(), std::numeric_limits<int>::max())));
    };
    if (o.forSeconds) {
        forDeadline.setRemainingTime(static_cast<qint64>(*o.forSeconds * 1000));
        forTimer.setSingleShot(true);
        QObject::connect(&forTimer, &QTimer::timeout, &live, [&] {
            if (forDeadline.hasExpired())
                live.stop();
            else
                armForTimer();
        });
        armForTimer();
    }
    QTimer idleCheck;
    if (o.idleSeconds) {
        // A coarse look four times a second: idle times are seconds, and nothing spins.
        const auto idleMs = static_cast<qint64>(*o.idleSeconds * 1000);
        QObject::connect(&idleCheck, &QTimer::timeout, &live, [&live, idleMs] {
            if (live.state() == LiveSession::State::Open && live.msSinceLastBytes() >= idleMs)
                live.stop();
        });
        idleCheck.start(250);
    }

    QElapsedTimer elapsed;
    elapsed.start();
    live.start();
    if (live.state() != LiveSession::State::Ended)
        loop.exec();

    const LiveCounts& counts = live.counts();
    if (!live.everOpened() && !live.lastProblem().isEmpty()) {
        printError(program + QStringLiteral(": ") + live.source().name() + QStringLiteral(": ") +
                   live.lastProblem());
        return status == exitOk ? exitUnreadable : status;
    }
    if (!o.quiet) {
        QString summary = plural(counts.beacons, "beacon", "beacons") + QStringLiteral(" from ") +
                          live.source().name() +
                          QStringLiteral(" in %1 s")
                              .arg(static_cast<double>(elapsed.elapsed()) / 1000.0, 0, 'f', 1);
        QStringList notes;
        if (counts.skipped > 0)
            notes << plural(counts.skipped, "frame", "frames") + QStringLiteral(" skipped");
        if (counts.dropped > 0)
            notes << plural(counts.dropped, "frame", "frames") +
                         QStringLiteral(" longer than 64 KiB dropped");
        if (!live.recordingPath().isEmpty() || !o.recordLog.isEmpty())
            notes << QStringLiteral("recorded to ") + QDir::toNativeSeparators(o.recordLog);
        if (!notes.isEmpty())
            summary += QStringLiteral(" (") + notes.join(QStringLiteral(", ")) + QLatin1Char(')');
        printError(summary);
    }
    return status;
}

void printError(const QString& line) {
    const QByteArray bytes = (readableText(line) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}
