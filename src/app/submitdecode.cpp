/*
 * Builds the station and server for uploads from conf.ini and the command line, then sends a
 * session's beacons through the user's outbox with a SidsUploader, or prints them as POST lines
 * for a dry run. finishUploads runs a local event loop until the uploader drains, gives up after
 * an hour without progress, or a signal arrives through a self-pipe. It then prints a tally and
 * picks the exit status. shareBatch runs sendToInflux first and then the upload, keeping the first
 * status that is not exitOk.
 */
#include "submitdecode.h"

#include "config/settings.h"
#include "influxrun.h"
#include "session/telemetrysession.h"
#include "share/sids.h"

#include <QDir>
#include <QEventLoop>
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// An hour without a beacon accepted or rejected: the server is gone for today, and a cron job
// should end and say so rather than hang; the next run sends what waits.
constexpr int giveUpSeconds = 3600;

// The self-pipe: the signal handler writes a byte to [1] and the event loop watches [0]. Both stay
// -1 until installUploadStops creates them.
int stopPipe[2] = {-1, -1};

extern "C" void onUploadStop(int) {
    const char byte = 1;
    // Only write() is called, which a signal handler may call. On a full pipe the byte is dropped,
    // and a byte already waiting still wakes the loop.
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the uploads through the event loop, so the outbox stays as it was
// last acknowledged and the run says what waits. The read end, or -1.
int installUploadStops() {
    // The pipe is created only once, so a second call reinstalls the handlers on the same pipe.
    // O_NONBLOCK keeps the handler from blocking and lets the drain loop stop when the pipe is
    // empty.
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction action {};
    action.sa_handler = onUploadStop;
    ::sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, a write to a closed pipe or socket fails with an error the writers
    // report, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    return stopPipe[0];
}

QString userConfShown() {
    return QDir::toNativeSeparators(userSettingsPath());
}

} // namespace

StationRead stationGiven(const SubmitOptions& o) {
    StationRead read = readStationSettings({userSettingsPath()});
    StationSettings& station = read.settings;
    // Each option is an optional: one that was not given keeps the conf.ini value.
    if (o.callsign)
        station.callsign = *o.callsign;
    if (o.latitude)
        station.latitude = *o.latitude;
    if (o.longitude)
        station.longitude = *o.longitude;
    if (o.noradId)
        station.noradId = *o.noradId;
    return read;
}

std::optional<SubmitSetup> submitSetup(const SubmitOptions& o) {
    const StationRead read = stationGiven(o);
    const StationSettings& station = read.settings;
    // An empty --url falls back to the server in conf.ini.
    QString url = o.url.isEmpty() ? station.sidsUrl : o.url;
    // A value of conf.ini that was not taken matters only when nothing took its place.
    const QString missing = missingForUpload(station);
    if (!missing.isEmpty()) {
        // Each problem with conf.ini is printed on its own line ahead of the usage line.
        for (const QString& problem : read.problems)
            printFailure(problem);
        // The returned status is not used; the empty optional stands for it.
        usageError(QStringLiteral("--submit: ") + missing +
                   QStringLiteral(": give --station CALL, --latitude DEG, --longitude DEG and "
                                  "--norad N, or set them in ") +
                   userConfShown());
        return std::nullopt;
    }
    return SubmitSetup{station, QUrl(url)};
}

std::unique_ptr<Outbox> openUserOutbox() {
    Result<std::unique_ptr<Outbox>> opened = Outbox::open(Outbox::defaultPath());
    if (!opened.ok()) {
        printFailure(opened.error);
        return nullptr;
    }
    return std::move(opened.value);
}

void reportUploads(SidsUploader& uploader, bool quiet) {
    QObject::connect(&uploader, &SidsUploader::reported, &uploader,
                     [](const QString& text) { printFailure(text); });
    if (!quiet)
        QObject::connect(&uploader, &SidsUploader::noted, &uploader,
                         [](const QString& text) { printError(text); });
}

int finishUploads(SidsUploader& uploader, int stopFd, bool quiet, bool summary,
                  StandardOutput* standardOutput) {
    bool stopped = false;
    {
        QEventLoop loop;
        QSocketNotifier stop(static_cast<qintptr>(stopFd), QSocketNotifier::Read);
        // With stopFd -1 the notifier stays disabled, so only draining or giving up ends the loop.
        stop.setEnabled(stopFd >= 0);
        QObject::connect(&stop, &QSocketNotifier::activated, &loop, [&] {
            char byte = 0;
            // Reads until the non-blocking pipe is empty, so several signals leave no stale byte
            // behind.
            while (::read(stopFd, &byte, 1) > 0) {
            }
            stopped = true;
            loop.quit();
        });
        QObject::connect(&uploader, &SidsUploader::drained, &loop, &QEventLoop::quit);
        QObject::connect(&uploader, &SidsUploader::gaveUp, &loop, &QEventLoop::quit);
        uploader.giveUpAfter(giveUpSeconds);
        uploader.start();
        // exec() is entered only while work remains, so an uploader that is already drained or has
        // given up does not leave the loop waiting.
        if (!uploader.isDrained() && !uploader.hasGivenUp())
            loop.exec();
        // The loop and the notifier belong to this block and are gone before the tally is printed.
        uploader.stop();
    }
    const SidsTally tally = uploader.tally();
    const QString line = QStringLiteral("uploads to ") + uploader.url().toString() +
                         QStringLiteral(": ") + sidsTallyText(tally);
    int status = exitOk;
    // With --summary the tally goes to standard output, and a failed write makes the status
    // exitUnwritten. Otherwise it goes to standard error unless quiet.
    if (summary && standardOutput) {
        if (const Result<> r = standardOutput->writeText(line + QLatin1Char('\n')); !r.ok()) {
            printStandardOutputFailure(r.error);
            status = exitUnwritten;
        }
    } else if (!quiet) {
        printError(line);
    }
    // Waiting beacons are reported even when quiet. Giving up wins over a stop when both hold.
    if (tally.waiting > 0) {
        QString why = QStringLiteral("the same command sends them later");
        if (uploader.hasGivenUp())
            why = QStringLiteral("no progress for an hour; ") + why;
        else if (stopped)
            why = QStringLiteral("stopped; ") + why;
        printFailure(QStringLiteral("%1 beacons wait in the outbox for ").arg(tally.waiting) +
                     uploader.url().toString() + QStringLiteral(" (") + why + u')');
        status = exitUnwritten;
    }
    // Rejected beacons also make the status exitUnwritten, though nothing waits for them.
    if (tally.rejected > 0)
        status = exitUnwritten;
    return status;
}

int submitBatch(const SubmitOptions& o, const SubmitSetup& setup, const TelemetrySession& session,
                bool quiet, bool summary, StandardOutput& standardOutput) {
    // Records 1 to recordCount: the whole current batch, numbered from 1.
    const SidsItems items = sidsItems(session, 1, session.recordCount(), setup.station);
    if (o.dryRun) {
        // A dry run never opens the outbox. Each item becomes one "POST <url> <payload>" line, and
        // all of them are built first and written in one call.
        QByteArray requests;
        const QByteArray url = setup.url.toEncoded();
        for (const OutboxItem& item : items.items)
            requests += "POST " + url + ' ' + item.payload + '\n';
        if (const Result<> r = standardOutput.write([&requests](QIODevice& device) -> Result<> {
                // A short write counts as a failure.
                if (device.write(requests) != requests.size())
                    return Result<>::failure(device.errorString());
                return {};
            });
            !r.ok()) {
            printStandardOutputFailure(r.error);
            return exitUnwritten;
        }
        if (!quiet)
            printError(QStringLiteral("%1 requests printed, nothing sent; %2 beacons without "
                                      "reception time")
                           .arg(items.items.size())
                           .arg(items.withoutTime));
        return exitOk;
    }
    const std::unique_ptr<Outbox> outbox = openUserOutbox();
    if (!outbox)
        return exitUnwritten;
    SidsUploader uploader(*outbox, setup.url);
    reportUploads(uploader, quiet);
    int status = exitOk;
    // A failed enqueue still goes on to finishUploads, and its exitUnwritten is kept over the
    // status finishUploads returns.
    if (const Result<EnqueueCounts> r = uploader.submit(items); !r.ok()) {
        // What waits from earlier runs is still sent; these beacons are not in the outbox.
        printFailure(r.error);
        status = exitUnwritten;
    }
    const int finished =
        finishUploads(uploader, installUploadStops(), quiet, summary, &standardOutput);
    return status != exitOk ? status : finished;
}

int shareBatch(const DecodeOptions& o, const std::optional<SubmitSetup>& submit,
               const TelemetrySession& session, StandardOutput& standardOutput, int status) {
    // Any status other than exitOk from sendToInflux becomes exitUnwritten.
    if (!o.influx.isEmpty() &&
        sendToInflux(o.influx, o.submit, session, o.quiet, o.summary, standardOutput) != exitOk)
        status = exitUnwritten;
    if (submit) {
        const int submitted =
            submitBatch(o.submit, *submit, session, o.quiet, o.summary, standardOutput);
        // A status that is already not exitOk, from the caller or the Influx send, is kept over
        // the upload's.
        if (status == exitOk)
            status = submitted;
    }
    return status;
}
