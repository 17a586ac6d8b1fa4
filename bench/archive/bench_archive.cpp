// savrel3-bench-archive: the SQLite archive at a million beacons. Prints medians of several runs
// beside the targets; run by hand in a release build on an idle machine (it checks no limit).
//
//   savrel3-bench-archive [BEACONS [RUNS]]     (default 1000000 beacons, 3 runs)
//
// Figures: importing a generated log into a new archive (reading the log included, and the
// archiving alone), the archive's bytes per beacon, a one-day query into a session (days spread
// over the archive), and the whole archive to CSV against the CSV of the same beacons read from
// the log.

#include "archive/archive.h"
#include "archive/archiveimport.h"
#include "benchsupport.h"
#include "intake/batchloader.h"
#include "output/csvexport.h"
#include "session/telemetrysession.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::measure;
using bench::Timing;

// Times the archive end to end. It writes a generated log into a temporary folder, then imports
// that log into new archives, archives an already loaded session, runs one-day queries, and
// compares CSV from the whole archive against CSV from the log. Each import run writes its own
// archive file. The size, query and CSV figures all reopen archive0, which the first import run
// built. The failure helper writes to stderr and returns false, so the timed lambdas can return it
// as a failed run.
void report(const char* what, Timing t, const char* target) {
    if (t.wall < 0)
        std::printf("%-46s FAILED\n", what);
    else
        std::printf("%-46s %8.3f s wall %8.3f s CPU   %s\n", what, t.wall, t.cpu, target);
}

bool fail(const QString& why) {
    std::fprintf(stderr, "savrel3-bench-archive: %s\n", qPrintable(why));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // toULongLong gives 0 for an argument that is not a number, so such input asks for 0 beacons.
    const std::uint64_t beacons = args.size() > 1 ? args[1].toULongLong() : 1000000;
    // Runs are clamped to at least one, so measure always has a median to return.
    const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("passes.kss"));
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (!dir.isValid() || !bench::writeLog(log, beacons, &first, &last))
        return fail(QStringLiteral("cannot write the log")) ? 0 : 1;
    std::printf("log: %llu beacons over %.0f days; medians of %d runs\n",
                static_cast<unsigned long long>(beacons),
                static_cast<double>(last - first) / 86400.0, runs);

    // A separate file per run means each import starts from an empty archive; run i writes
    // archive<i>.sqlite.
    const auto archivePath = [&](int i) {
        return dir.filePath(QStringLiteral("archive%1.sqlite").arg(i));
    };
    report("import the log into a new archive",
           measure(runs,
                   [&](int i) {
                       auto archive = Archive::open(archivePath(i));
                       if (!archive.ok())
                           return fail(archive.error);
                       TelemetrySession session(QLocale::c());
                       const FileImport imported = importFiles(*archive.value, session, {log});
                       if (!imported.archived.ok())
                           return fail(imported.archived.error);
                       // A run fails unless every generated beacon was added.
                       return imported.archived.value.added == beacons;
                   }),
           "(target at most 8 s for 1,000,000)");

    // The log is loaded once, untimed, so the next figure counts only the archiving and not the
    // reading.
    TelemetrySession fromLog(QLocale::c());
    {
        fromLog.beginBatch();
        fromLog.setBatchList({log});
        loadBatch(fromLog);
    }
    const std::vector<SourceRun> run{
        {1, fromLog.recordCount(), {ArchiveSource::Kind::File, log, {}}}};
    report("  of it archiving the records alone",
           measure(runs,
                   [&](int i) {
                       // Offsetting by 100 keeps these archives apart from the import runs' files,
                       // including archive0, which is reused below.
                       auto archive = Archive::open(archivePath(100 + i));
                       return archive.ok() && archive.value->importRecords(fromLog, run).ok();
                   }),
           "");

    auto opened = Archive::open(archivePath(0));
    if (!opened.ok())
        return fail(opened.error) ? 0 : 1;
    Archive& archive = *opened.value;
    std::printf("%-46s %9.1f bytes   (target at most 200)\n", "archive size per beacon",
                static_cast<double>(archive.fileBytes()) / static_cast<double>(beacons));

    // Whole days only: a log spanning 1.9 days gives 1.
    const int days = static_cast<int>((last - first) / 86400);
    std::uint64_t dayBeacons = 0;
    report(
        "a one-day query into a session",
        measure(
            std::max(runs, 21),
            [&](int i) {
                // The stride 7919 scatters start days over the span; with 10 days, runs 0, 1, 2
                // start on days 0, 9, 8. max(days, 1) avoids a modulo by zero when the log spans
                // less than a day.
                const std::int64_t from =
                    first + std::int64_t{86400} * (i * 7919 % std::max(days, 1));
                TelemetrySession session(QLocale::c());
                const Result<std::uint64_t> read = archive.readInto(session, {from, from + 86400});
                // After the loop this holds the beacon count from the last run.
                dayBeacons = read.value;
                return read.ok();
            }),
        "(target at most 0.050 s)");
    std::printf("%-46s %9llu beacons\n", "  a day holds about",
                static_cast<unsigned long long>(dayBeacons));

    QFile devNull(QStringLiteral("/dev/null"));
    if (!devNull.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 1;
    const Timing fromLogCsv = measure(runs, [&](int) {
        TelemetrySession session(QLocale::c());
        session.beginBatch();
        session.setBatchList({log});
        return loadBatch(session).filesRead == 1 && writeCsv(session, devNull).ok();
    });
    report("log to CSV (read + table into /dev/null)", fromLogCsv, "");
    const Timing fromArchiveCsv = measure(runs, [&](int) {
        TelemetrySession session(QLocale::c());
        // The empty range is used for the figure labelled as the whole archive.
        return archive.readInto(session, {}).ok() && writeCsv(session, devNull).ok();
    });
    report("archive to CSV (query + table into /dev/null)", fromArchiveCsv, "");
    // Above 1 the archive path is slower; for example, 3.0 s against 1.5 s prints 2.00.
    std::printf("%-46s %8.2f x wall %8.2f x CPU   (target at most 2)\n", "  archive against log",
                fromArchiveCsv.wall / fromLogCsv.wall, fromArchiveCsv.cpu / fromLogCsv.cpu);
    return 0;
}
