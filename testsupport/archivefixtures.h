#pragma once
// Beacons as stations heard them, for the archive's tests: generated beacons with or without a
// reception time, written as a recorder log, a SatNOGS export or a gr-satellites file, and what
// an archive must hold after importing such files, worked out without the archive.

#include "archive/archive.h"
#include "loggenerator.h"

#include <QByteArray>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace fixture::archive {

// 2019-02-13 12:00:00 UTC, the generator's first pass.
inline constexpr std::int64_t day0 = 1550059200;

// One beacon as a station heard it: its bytes and, unless none was read, its reception time.
struct Heard {
    std::optional<std::int64_t> seconds;
    loggen::Beacon bytes{};
};
using Beacons = std::vector<Heard>;

inline Beacons generated(std::uint64_t count, std::uint32_t passes, std::uint64_t seed,
                         std::int64_t start = day0) {
    loggen::LogOptions options;
    options.beacons = count;
    options.passes = passes;
    options.seed = seed;
    options.start = start;
    loggen::LogGenerator generator(options);
    Beacons beacons;
    while (!generator.done()) {
        const loggen::GeneratedBeacon b = generator.next();
        beacons.push_back({b.rxSeconds, loggen::encodeBeacon(b.fields)});
    }
    return beacons;
}

inline Beacons shifted(Beacons beacons, std::int64_t by) {
    for (Heard& h : beacons)
        if (h.seconds)
            *h.seconds += by;
    return beacons;
}

inline Beacons slice(const Beacons& beacons, std::size_t from, std::size_t count) {
    return Beacons(beacons.begin() + static_cast<std::ptrdiff_t>(from),
                   beacons.begin() + static_cast<std::ptrdiff_t>(from + count));
}

inline QByteArray bytesOf(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

enum class Format { Recorder, Satnogs, GrSatellites };

// The beacons as a file of that format (beacons without a time only at a recorder log's start).
inline QByteArray fileOf(const Beacons& beacons, Format format) {
    std::vector<std::uint8_t> out;
    for (const Heard& h : beacons) {
        switch (format) {
        case Format::Recorder:
            if (h.seconds)
                loggen::appendTimeStamp(out, *h.seconds);
            loggen::appendFrame(out, h.bytes.data(), h.bytes.size());
            break;
        case Format::GrSatellites:
            loggen::appendMillisecondStamp(out,
                                           static_cast<std::uint64_t>(*h.seconds) * 1000 + 417);
            loggen::appendFrame(out, h.bytes.data(), h.bytes.size());
            break;
        case Format::Satnogs: {
            const std::string line =
                loggen::satnogsLine(*h.seconds, h.bytes.data(), h.bytes.size());
            out.insert(out.end(), line.begin(), line.end());
            out.push_back('\r');
            out.push_back('\n');
            break;
        }
        }
    }
    return bytesOf(out);
}

// What an archive must hold after the files were imported in this order, worked out here
// without the archive: each beacon once (equal bytes, times at most 2 s apart, or both without
// a time), the first copy's time, in query order (no time first, then by time, then by import).
inline Beacons expectedUnion(const std::vector<Beacons>& files) {
    Beacons kept;
    for (const Beacons& file : files)
        for (const Heard& h : file) {
            const bool seen = std::any_of(kept.begin(), kept.end(), [&h](const Heard& k) {
                if (k.bytes != h.bytes || k.seconds.has_value() != h.seconds.has_value())
                    return false;
                return !h.seconds || std::abs(*k.seconds - *h.seconds) <= 2;
            });
            if (!seen)
                kept.push_back(h);
        }
    std::stable_sort(kept.begin(), kept.end(), [](const Heard& a, const Heard& b) {
        return a.seconds.value_or(INT64_MIN) < b.seconds.value_or(INT64_MIN);
    });
    return kept;
}

inline Beacons inRange(const Beacons& beacons, const TimeRange& range) {
    if (!range.bounded())
        return beacons;
    Beacons out;
    for (const Heard& h : beacons)
        if (h.seconds && (!range.from || *h.seconds >= *range.from) &&
            (!range.to || *h.seconds < *range.to))
            out.push_back(h);
    return out;
}

} // namespace fixture::archive
