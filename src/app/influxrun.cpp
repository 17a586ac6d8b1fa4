/*
 * Sets up, drives and ends a feed of decoded records to InfluxDB through the user's outbox.
 * startInfluxFeed opens the outbox and builds the feed on it with the station's call sign.
 * finishInfluxFeed runs a local event loop until the feed drains, gives up or the deadline passes,
 * then reports the counts and picks the exit status. sendToInflux chains the two for a whole batch
 * with a bounded number of attempts. In InfluxSending the outbox is declared before the feed, so
 * it is destroyed after the feed that was given it.
 */
#include "influxrun.h"

#include "config/station.h"
#include "programio.h"
#include "submitdecode.h"

#include <QEventLoop>

#include <QTimer>
#include <algorithm>

namespace {

// A batch gives up after this many failures in a row (1 + 2 + 4 s of pauses): the run ends and
// says what was not written; a live pass keeps trying.
constexpr int batchAttempts = 4;

// Singular only for exactly one: 1 gives "1 point", while 0 and 2 give "0 points" and "2 points".
QString points(std::uint64_t n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" point") : QStringLiteral(" points"));
}

} // namespace

std::unique_ptr<InfluxSending> startInfluxFeed(const QString& url, const SubmitOptions& given,
                                               bool quiet, int mostAttempts) {
    // The token comes from the INFLUX_TOKEN environment variable rather than from the URL.
    const Result<InfluxTarget> target = parseInfluxUrl(url, qEnvironmentVariable("INFLUX_TOKEN"));
    Result<std::unique_ptr<Outbox>> opened = Outbox::open(Outbox::defaultPath());
    if (!opened.ok()) {
        printFailure(opened.error);
        return nullptr;
    }
    const StationRead station = stationGiven(given);
    // Station problems are printed only when not quiet; the feed is built with whatever call sign
    // stationGiven settled on.
    if (!quiet)
        for (const QString& problem : station.problems)
            printError(problem);
    auto sending = std::make_unique<InfluxSending>();
    sending->outbox = std::move(opened.value);
    sending->feed =
        std::make_unique<InfluxFeed>(target.value, station.settings.callsign, *sending->outbox);
    sending->feed->setMostAttempts(mostAttempts);
    // A server out of reach is news also for a quiet run: nothing is lost, but nothing arrives.
    QObject::connect(sending->feed.get(), &InfluxFeed::noted, sending->feed.get(),
                     [](const QString& text) { printError(text); });
    return sending;
}

QString influxTallyText(const InfluxFeed& feed) {
    const InfluxFeed::Counts& counts = feed.counts();
    QString text = QStringLiteral("InfluxDB ") + feed.target().shown +
                   QStringLiteral(": %1 written, %2 waiting, %3 refused, %4 without reception time")
                       .arg(counts.written)
                       .arg(feed.waiting())
                       .arg(counts.rejected)
                       .arg(counts.withoutTime);
    // The outbox note is appended only when nonzero: known 5 adds ", 5 already in the outbox".
    if (counts.known > 0)
        text += QStringLiteral(", %1 already in the outbox").arg(counts.known);
    return text;
}

int finishInfluxFeed(InfluxFeed& feed, QDeadlineTimer deadline, bool quiet, bool summary,
                     StandardOutput* standardOutput) {
    // A feed that is already done skips the loop and goes straight to the report.
    if (!feed.done()) {
        QEventLoop loop;
        QObject::connect(&feed, &InfluxFeed::drained, &loop, &QEventLoop::quit);
        QObject::connect(&feed, &InfluxFeed::gaveUp, &loop, &QEventLoop::quit);
        QTimer end;
        end.setSingleShot(true);
        QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
        if (!deadline.isForever())
            end.start(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, 3600000)));
        if (!feed.done())
            loop.exec();
    }
    const InfluxFeed::Counts& counts = feed.counts();
    const QString where = QStringLiteral("InfluxDB ") + feed.target().shown;
    int status = exitOk;
    // A failed tally write is enough on its own to make the status exitUnwritten.
    if (summary && standardOutput) {
        if (const Result<> r = standardOutput->writeText(influxTallyText(feed) + QLatin1Char('\n'));
            !r.ok()) {
            printStandardOutputFailure(r.error);
            status = exitUnwritten;
        }
    } else if (!quiet) {
        QStringList notes;
        if (counts.known > 0)
            notes << QString::number(counts.known) + QStringLiteral(" already in the outbox");
        if (counts.withoutTime > 0)
            notes << QString::number(counts.withoutTime) +
                         (counts.withoutTime == 1 ? QStringLiteral(" beacon")
                                                  : QStringLiteral(" beacons")) +
                         QStringLiteral(" without a reception time not sent");
        printError(points(counts.written) + QStringLiteral(" written to ") + where +
                   (notes.isEmpty() ? QString()
                                    : QStringLiteral(" (") + notes.join(QStringLiteral(", ")) +
                                          QLatin1Char(')')));
    }
    // These failures are reported whatever quiet and summary say. Each check runs even after an
    // earlier one has failed, so every kind of loss is named.
    if (counts.rejected > 0) {
        printFailure(points(counts.rejected) + QStringLiteral(" refused by ") + where);
        status = exitUnwritten;
    }
    if (counts.notQueued > 0) {
        printFailure(points(counts.notQueued) + QStringLiteral(" for ") + where +
                     QStringLiteral(" could not be put into the outbox"));
        status = exitUnwritten;
    }
    if (const std::uint64_t waiting = feed.waiting(); waiting > 0) {
        printFailure(points(waiting) + QStringLiteral(" not written to ") + where +
                     QStringLiteral(": the server could not be reached; they wait in the outbox "
                                    "for the next run"));
        status = exitUnwritten;
    }
    return status;
}

int sendToInflux(const QString& url, const SubmitOptions& station, const TelemetrySession& session,
                 bool quiet, bool summary, StandardOutput& standardOutput) {
    const std::unique_ptr<InfluxSending> sending =
        startInfluxFeed(url, station, quiet, batchAttempts);
    if (!sending)
        return exitUnwritten;
    // What an earlier run left waiting goes first, then this batch.
    sending->feed->add(session, 1, session.recordCount());
    sending->feed->send();
    // With no deadline, a batch waits until the feed drains or gives up after batchAttempts
    // failures in a row.
    return finishInfluxFeed(*sending->feed, QDeadlineTimer(QDeadlineTimer::Forever), quiet, summary,
                            &standardOutput);
}
