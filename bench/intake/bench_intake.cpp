// savrel3-bench-intake: reads a KISS log into a session the way the batch loader does, several
// times, and prints throughput and the memory each stored record takes.
//
//     savrel3-bench-intake LOG [RUNS]

#include "intake/batchloader.h"
#include "session/telemetrysession.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {
// Resident set size of this process in bytes (Linux), 0 where unknown.
std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return static_cast<std::size_t>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: savrel3-bench-intake LOG [RUNS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 7;
    const QFileInfo info(path);
    if (!info.isFile()) {
        std::fprintf(stderr, "savrel3-bench-intake: %s is no readable file\n", argv[1]);
        return 1;
    }
    const double megabytes = static_cast<double>(info.size()) / 1e6;

    std::vector<double> seconds;
    std::vector<double> decodeSeconds;
    std::vector<double> valueSeconds;
    double checksum = 0;
    int records = 0;
    double storeBytesPerRecord = 0;
    double rssBytesPerRecord = 0;
    for (int run = 0; run < runs; ++run) {
        const std::size_t rssBefore = residentBytes();
        auto session = std::make_unique<TelemetrySession>();
        session->setBatchList(QStringList{path});
        const auto t0 = std::chrono::steady_clock::now();
        const BatchResult result = loadBatch(*session);
        const auto t1 = std::chrono::steady_clock::now();
        if (result.filesRead != 1) {
            std::fprintf(stderr, "savrel3-bench-intake: %s\n", qPrintable(session->lastStatus()));
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
        records = session->recordCount();
        // The store keeps beacon bytes and decodes on access: time one pass over all 28 values
        // of every record, record by record as an export reads them, and value by value as a
        // chart of every parameter would.
        double sum = 0;
        std::array<double, ParameterTable::count> v{};
        for (int k = 1; k <= records; ++k) {
            DecodeValues(session->beacon(k), v);
            for (const double x : v)
                sum += x;
        }
        const auto t2 = std::chrono::steady_clock::now();
        for (int i = 0; i < ParameterTable::count; ++i)
            for (int k = 1; k <= records; ++k)
                sum -= session->value(k, i);
        const auto t3 = std::chrono::steady_clock::now();
        decodeSeconds.push_back(std::chrono::duration<double>(t2 - t1).count());
        valueSeconds.push_back(std::chrono::duration<double>(t3 - t2).count());
        checksum = sum;
        if (run == 0 && records > 0) {
            // First run only: later runs reuse memory the allocator kept from the one before.
            storeBytesPerRecord = static_cast<double>(session->storeBytes()) / records;
            rssBytesPerRecord =
                static_cast<double>(residentBytes() - std::min(rssBefore, residentBytes())) /
                records;
        }
    }

    const double med = median(seconds);
    const auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
    std::printf("file            %s\n", argv[1]);
    std::printf("size            %.1f MB\n", megabytes);
    std::printf("records         %d\n", records);
    std::printf("runs            %d (median %.3f s, fastest %.3f s, slowest %.3f s)\n", runs, med,
                *fastest, *slowest);
    std::printf("throughput      %.0f MB/s, %.0f beacons/s\n", megabytes / med,
                static_cast<double>(records) / med);
    const double byRecord = median(decodeSeconds);
    const double byValue = median(valueSeconds);
    std::printf("all 28 values   %.3f s by record (values(k)), %.3f s by value (value(k, i)),"
                " medians; %.0f / %.0f Mvalues/s (checksum %.3g)\n",
                byRecord, byValue, records * 28e-6 / std::max(byRecord, 1e-9),
                records * 28e-6 / std::max(byValue, 1e-9), checksum);
    std::printf("store           %.1f bytes per record (storeBytes / count)\n",
                storeBytesPerRecord);
    std::printf("resident growth %.1f bytes per record (first run)\n", rssBytesPerRecord);
    return 0;
}
