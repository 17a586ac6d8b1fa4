#pragma once
// What the benchmark programs share: medians of wall and CPU time over a few runs (the machine
// may be shared: the CPU time is the steadier figure there) and a generated log to read.

#include "loggenerator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include <sys/resource.h>

namespace bench {

// The middle value, -1 for none.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// User + system seconds of this process (RUSAGE_SELF) or of the children it waited for
// (RUSAGE_CHILDREN).
inline double cpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
    double wall = -1; // seconds; -1 when a run failed
    double cpu = -1;
};

// Medians of `runs` calls of `once(run)`; a call returning false fails the measurement.
// `prepare(run)` runs before each call, untimed. `who` as for cpuSeconds.
inline Timing measure(int runs, const std::function<bool(int)>& once,
                      const std::function<bool(int)>& prepare = {}, int who = RUSAGE_SELF) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        if (prepare && !prepare(i))
            return {};
        const double cpuBefore = cpuSeconds(who);
        QElapsedTimer timer;
        timer.start();
        if (!once(i))
            return {};
        wall.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        cpu.push_back(cpuSeconds(who) - cpuBefore);
    }
    return {median(wall), median(cpu)};
}

// Writes a generated recorder log of `beacons` beacons in passes of about 600, in blocks of
// 4 MiB; `first` and `last`, when given, receive the first and the last reception time.
inline bool writeLog(const QString& path, std::uint64_t beacons, std::int64_t* first = nullptr,
                     std::int64_t* last = nullptr) {
    loggen::LogOptions options;
    options.beacons = beacons;
    options.passes = static_cast<std::uint32_t>(std::max<std::uint64_t>(beacons / 600, 1));
    loggen::LogGenerator generator(options);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (first)
        *first = options.start;
    std::vector<std::uint8_t> chunk;
    while (!generator.done()) {
        chunk.clear();
        while (!generator.done() && chunk.size() < (std::size_t{1} << 22)) {
            const std::int64_t seconds = generator.appendNext(chunk).rxSeconds;
            if (last)
                *last = seconds;
        }
        const auto size = static_cast<qint64>(chunk.size());
        if (file.write(reinterpret_cast<const char*>(chunk.data()), size) != size)
            return false;
    }
    return true;
}

} // namespace bench
