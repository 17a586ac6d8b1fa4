// savrel3-bench-health: what judging a batch against limits adds to decoding it. Prints medians
// of several runs; run by hand on an idle machine (it is no test and checks no limit).
//
//   savrel3-bench-health [BEACONS [RUNS]]     (default 1000000 beacons, 7 runs)
//
// Decoding is reading the generated log into a session (as a batch is loaded) and the 28 values
// of every record (as an export reads them); judging is the whole batch against
// samples/limits.ini, which judges all 27 parameters that take limits.

#include "beacon/beacondecoder.h"
#include "health/judge.h"
#include "health/limits.h"
#include "intake/batchloader.h"
#include "loggenerator.h"
#include "session/telemetrysession.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const long long beacons = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    if (beacons < 1) {
        std::fprintf(stderr, "usage: savrel3-bench-health [BEACONS [RUNS]]\n");
        return 2;
    }
    const Result<Limits> limits = readLimitsFile(QStringLiteral(SAVREL3_SAMPLE_LIMITS));
    if (!limits.ok()) {
        std::fprintf(stderr, "savrel3-bench-health: %s\n", qPrintable(limits.error));
        return 1;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.kss"));
    {
        loggen::LogOptions options;
        options.beacons = static_cast<std::uint64_t>(beacons);
        options.passes = static_cast<std::uint32_t>(std::max<long long>(1, beacons / 600));
        const std::vector<std::uint8_t> log = loggen::generateLog(options);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(log.data()),
                       static_cast<qint64>(log.size())) != static_cast<qint64>(log.size())) {
            std::fprintf(stderr, "savrel3-bench-health: cannot write the log\n");
            return 1;
        }
    }

    std::vector<double> decodeSeconds;
    std::vector<double> judgeSeconds;
    std::vector<double> totalSeconds;
    std::size_t changes = 0;
    double checksum = 0;
    for (int run = 0; run < runs; ++run) {
        auto session = std::make_unique<TelemetrySession>();
        session->setBatchList(QStringList{path});
        const auto start = std::chrono::steady_clock::now();
        if (loadBatch(*session).filesRead != 1) {
            std::fprintf(stderr, "savrel3-bench-health: %s\n", qPrintable(session->lastStatus()));
            return 1;
        }
        std::array<double, ParameterTable::count> values{};
        for (int k = 1; k <= session->recordCount(); ++k) {
            DecodeValues(session->beacon(k), values);
            checksum += values[0];
        }
        const double decode = secondsSince(start);
        const auto judgeStart = std::chrono::steady_clock::now();
        changes = judgeBatch(*session, limits.value).size();
        const double judge = secondsSince(judgeStart);
        decodeSeconds.push_back(decode);
        judgeSeconds.push_back(judge);
        totalSeconds.push_back(decode + judge);
    }
    const double decode = median(decodeSeconds);
    const double total = median(totalSeconds);
    std::printf("%lld beacons, %d runs, %zu state changes (checksum %.0f)\n", beacons, runs,
                changes, checksum);
    std::printf("decode only:    %8.1f ms (median)\n", decode * 1e3);
    std::printf("decode + judge: %8.1f ms (median)\n", total * 1e3);
    std::printf("judge alone:    %8.1f ms (median), adds %.1f %% to decoding\n",
                median(judgeSeconds) * 1e3, 100 * (total - decode) / decode);
    return 0;
}
