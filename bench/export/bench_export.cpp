// savrel3-bench-export: how long the exports take on a large batch. Prints medians of several
// runs; run by hand on an idle machine (it is no test and checks no limit).
//
//   savrel3-bench-export [BEACONS [RUNS]]     (default 1000000 beacons, 5 runs)
//
// Figures: the CSV table of all records into /dev/null and into a file (written safely, as a
// user gets it), the TLM report with the raw-packet log of all beacons, and savrel3-decode run
// as a process on the same log with the table on standard output going to /dev/null.

#include "benchsupport.h"
#include "intake/batchloader.h"
#include "output/csvexport.h"
#include "output/tlmreport.h"
#include "session/telemetrysession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <sys/resource.h>

namespace {

class OneFile : public FileChooser {
public:
    explicit OneFile(QString path)
        : m_path(std::move(path)) {}
    std::optional<QStringList> chooseFiles() override { return QStringList{m_path}; }

private:
    QString m_path;
};

using bench::Timing;
using bench::writeLog;

// Medians of `runs` calls; `who` is RUSAGE_SELF or RUSAGE_CHILDREN, whichever does the work.
Timing measure(int runs, int who, const std::function<bool()>& once) {
    return bench::measure(
        runs, [&](int) { return once(); }, {}, who);
}

void report(const char* what, Timing t, std::uint64_t records, const char* target) {
    if (t.wall < 0) {
        std::printf("%-40s FAILED\n", what);
        return;
    }
    std::printf("%-40s %6.3f s wall %6.3f s CPU %6.0f ns/record %s\n", what, t.wall, t.cpu,
                t.wall * 1e9 / static_cast<double>(std::max<std::uint64_t>(records, 1)), target);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const std::uint64_t beacons = args.size() > 1 ? args[1].toULongLong() : 1000000;
    const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("pass.kss"));
    if (!dir.isValid() || !writeLog(log, beacons)) {
        std::fprintf(stderr, "savrel3-bench-export: cannot write the log\n");
        return 1;
    }
    std::printf("log: %llu beacons, %.1f MB; medians of %d runs\n",
                static_cast<unsigned long long>(beacons),
                static_cast<double>(QFileInfo(log).size()) / 1e6, runs);

    TelemetrySession session(QLocale::c());
    OneFile chooser(log);
    report("load (OpenKissFiles, once, for scale)",
           measure(1, RUSAGE_SELF,
                   [&] {
                       OpenKissFiles(session, chooser);
                       return true;
                   }),
           beacons, "");
    const auto records = static_cast<std::uint64_t>(session.recordCount());

    QFile devNull(QStringLiteral("/dev/null"));
    if (!devNull.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 1;
    report("CSV into /dev/null",
           measure(runs, RUSAGE_SELF, [&] { return writeCsv(session, devNull).ok(); }), records,
           "(target < 2 s for 1,000,000)");

    const QString table = dir.filePath(QStringLiteral("pass.csv"));
    report("CSV into a file (QSaveFile)",
           measure(runs, RUSAGE_SELF, [&] { return writeCsv(session, table).ok(); }), records, "");
    std::printf("%-40s %6.1f MB\n", "  table size",
                static_cast<double>(QFileInfo(table).size()) / 1e6);

    report("TLM report with raw log into /dev/null",
           measure(runs, RUSAGE_SELF, [&] { return writeTlm(session, 1, devNull).ok(); }), records,
           "");

    report("savrel3-decode -q LOG > /dev/null",
           measure(
               runs, RUSAGE_CHILDREN,
               [&] {
                   QProcess decode;
                   decode.setStandardOutputFile(QStringLiteral("/dev/null"));
                   decode.start(QStringLiteral(SAVREL3_DECODE_BINARY), {QStringLiteral("-q"), log});
                   return decode.waitForFinished(-1) &&
                          decode.exitStatus() == QProcess::NormalExit && decode.exitCode() == 0;
               }),
           records, "(target < 3 s for 1,000,000)");
    return 0;
}
