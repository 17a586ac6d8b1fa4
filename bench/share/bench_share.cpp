// savrel3-bench-share: sharing a million beacons. Prints medians of several runs; run by hand in
// a release build on an idle machine (it checks no limit, and sends nothing anywhere).
//
//   savrel3-bench-share [BEACONS [RUNS [CYCLED]]]   (default 1000000 beacons, 3 runs, 100000)
//
// Figures: the SiDS form bodies of every beacon of a batch (as --submit makes them); the
// InfluxDB line-protocol points of them (as --influx makes them); putting them into a new outbox
// as a batch does (--submit: the whole batch in one transaction; --influx: 5000 points a
// transaction) and the outbox's bytes per beacon; and the outbox's side of sending CYCLED of
// them as the InfluxDB feed does (pending 5000, marked sent) and of a few thousand as the SiDS
// uploader does (one beacon a request: pending 1, marked sent, each mark on the disk before
// the next), without the network.

#include "benchsupport.h"
#include "config/station.h"
#include "intake/batchloader.h"
#include "session/telemetrysession.h"
#include "share/influxfeed.h"
#include "share/outbox.h"
#include "share/sids.h"
#include "share/sidsuploader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::measure;
using bench::Timing;
using bench::writeLog;

// The figure, and the same per item in microseconds.
void report(const char* what, Timing t, std::uint64_t items) {
    if (t.wall < 0)
        std::printf("%-52s FAILED\n", what);
    else
        std::printf("%-52s %8.3f s wall %8.3f s CPU %9.2f us/item\n", what, t.wall, t.cpu,
                    t.wall * 1e6 / static_cast<double>(std::max<std::uint64_t>(items, 1)));
}

bool fail(const QString& why) {
    std::fprintf(stderr, "savrel3-bench-share: %s\n", qPrintable(why));
    return false;
}

// The outbox with its write-ahead log, as it lies on the disk.
double outboxBytes(const QString& path) {
    return static_cast<double>(QFileInfo(path).size() + QFileInfo(path + u"-wal").size());
}

// A port on 127.0.0.1 nobody listens on: the feed's first request fails there, unseen, as the
// event loop never runs.
quint16 closedPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : quint16(1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const std::uint64_t beacons = args.size() > 1 ? args[1].toULongLong() : 1000000;
    const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
    const std::uint64_t cycled = std::min<std::uint64_t>(
        beacons, args.size() > 3 ? args[3].toULongLong() : std::uint64_t{100000});
    const std::uint64_t uploaded = std::min<std::uint64_t>(cycled, 2000);

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("passes.kss"));
    if (!dir.isValid() || !writeLog(log, beacons))
        return fail(QStringLiteral("cannot write the log")) ? 0 : 1;
    TelemetrySession session(QLocale::c());
    session.beginBatch();
    session.setBatchList({log});
    loadBatch(session);
    const int last = session.recordCount();
    if (static_cast<std::uint64_t>(last) != beacons)
        return fail(QStringLiteral("the log read back wrong")) ? 0 : 1;
    std::printf("%llu beacons; medians of %d runs\n", static_cast<unsigned long long>(beacons),
                runs);

    StationSettings station;
    station.callsign = QStringLiteral("DL0ABC");
    station.latitude = 51.02;
    station.longitude = 3.7;
    station.noradId = 99999;

    // (a) The SiDS bodies, with their outbox keys.
    SidsItems items;
    report("SiDS form bodies and keys (sidsItems)",
           measure(runs,
                   [&](int) {
                       items = sidsItems(session, 1, last, station);
                       return items.items.size() == beacons;
                   }),
           beacons);
    std::uint64_t bodyBytes = 0;
    for (const OutboxItem& item : items.items)
        bodyBytes += static_cast<std::uint64_t>(item.payload.size());
    std::printf("%-52s %9.1f bytes\n", "  a body",
                static_cast<double>(bodyBytes) / static_cast<double>(beacons));

    // (b) The InfluxDB points, as the feed formats them into one reused line.
    const InfluxLineWriter writer(station.callsign);
    std::string line;
    std::uint64_t lineBytes = 0;
    report("InfluxDB points (line protocol)",
           measure(runs,
                   [&](int) {
                       lineBytes = 0;
                       for (int k = 1; k <= last; ++k) {
                           const std::optional<std::int64_t> ms =
                               receptionMs(session.rxTimeBytes(k));
                           if (!ms)
                               return false;
                           line.clear();
                           writer.append(line, session.beacon(k), *ms);
                           lineBytes += line.size();
                       }
                       return true;
                   }),
           beacons);
    std::printf("%-52s %9.1f bytes\n", "  a point",
                static_cast<double>(lineBytes) / static_cast<double>(beacons));

    // (c) Into a new outbox as a batch puts them there.
    const QUrl sidsUrl(QStringLiteral("http://127.0.0.1:%1/api/telemetry/").arg(closedPort()));
    const auto outboxPath = [&](const char* what, int i) {
        return dir.filePath(QStringLiteral("%1-%2.sqlite").arg(QLatin1String(what)).arg(i));
    };
    report("SiDS: enqueue the batch (--submit, one transaction)",
           measure(runs,
                   [&](int i) {
                       auto outbox = Outbox::open(outboxPath("sids", i));
                       if (!outbox.ok())
                           return fail(outbox.error);
                       SidsUploader uploader(*outbox.value, sidsUrl);
                       const Result<EnqueueCounts> added = uploader.submit(items);
                       if (!added.ok())
                           return fail(added.error);
                       return added.value.added == beacons;
                   }),
           beacons);
    std::printf("%-52s %9.1f bytes\n", "  outbox per beacon (SiDS)",
                outboxBytes(outboxPath("sids", 0)) / static_cast<double>(beacons));

    const Result<InfluxTarget> target =
        parseInfluxUrl(QStringLiteral("http://127.0.0.1:%1/write?db=sat").arg(closedPort()));
    if (!target.ok())
        return fail(target.error) ? 0 : 1;
    report("InfluxDB: enqueue the batch (--influx, 5000 a time)",
           measure(runs,
                   [&](int i) {
                       auto outbox = Outbox::open(outboxPath("influx", i));
                       if (!outbox.ok())
                           return fail(outbox.error);
                       InfluxFeed feed(target.value, station.callsign, *outbox.value);
                       feed.add(session, 1, last);
                       return feed.counts().notQueued == 0 && feed.counts().known == 0;
                   }),
           beacons);
    std::printf("%-52s %9.1f bytes\n", "  outbox per beacon (InfluxDB)",
                outboxBytes(outboxPath("influx", 0)) / static_cast<double>(beacons));

    // (d) The outbox's side of sending, on the outboxes just filled (each run takes the next
    // beacons of one of them).
    const QString sidsDest = sidsDestination(sidsUrl.toString());
    const QString influxDest = QStringLiteral("influx ") + target.value.shown;
    std::vector<std::unique_ptr<Outbox>> filled;
    for (int i = 0; i < runs; ++i) {
        auto outbox = Outbox::open(outboxPath("influx", i));
        if (!outbox.ok())
            return fail(outbox.error) ? 0 : 1;
        filled.push_back(std::move(outbox.value));
    }
    char what[80];
    std::snprintf(what, sizeof what, "InfluxDB: send %llu (pending 5000, markSent)",
                  static_cast<unsigned long long>(cycled));
    report(what,
           measure(runs,
                   [&](int i) {
                       Outbox& outbox = *filled[static_cast<std::size_t>(i)];
                       std::uint64_t done = 0;
                       std::vector<std::int64_t> ids;
                       while (done < cycled) {
                           const auto pending =
                               outbox.pending(influxDest, InfluxFeed::defaultBatchLines);
                           if (!pending.ok() || pending.value.empty())
                               return false;
                           ids.clear();
                           for (const WaitingItem& item : pending.value)
                               ids.push_back(item.id);
                           if (!outbox.markSent(ids).ok())
                               return false;
                           done += ids.size();
                       }
                       return true;
                   }),
           cycled);

    filled.clear();
    for (int i = 0; i < runs; ++i) {
        auto outbox = Outbox::open(outboxPath("sids", i));
        if (!outbox.ok())
            return fail(outbox.error) ? 0 : 1;
        filled.push_back(std::move(outbox.value));
    }
    std::snprintf(what, sizeof what, "SiDS: send %llu (pending 1, markSent)",
                  static_cast<unsigned long long>(uploaded));
    report(what,
           measure(runs,
                   [&](int i) {
                       Outbox& outbox = *filled[static_cast<std::size_t>(i)];
                       for (std::uint64_t n = 0; n < uploaded; ++n) {
                           const auto pending = outbox.pending(sidsDest, 1);
                           if (!pending.ok() || pending.value.empty())
                               return false;
                           const std::int64_t id = pending.value.front().id;
                           if (!outbox.markSent(std::span(&id, 1)).ok())
                               return false;
                       }
                       return true;
                   }),
           uploaded);
    return 0;
}
