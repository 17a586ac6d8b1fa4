#pragma once
// One decoded beacon as the views and exports see it.

#include "beacon/parametertable.h"

#include <QString>

#include <array>
#include <cstdint>

struct TelemetryRecord {
    std::array<double, ParameterTable::count> values{};
    QString path;   // destination, " -> ", source
    QString rxTime; // first 19 characters of the time stamp current when the beacon was read
    std::uint32_t obcSeconds = 0; // on-board clock, seconds after 1970 (shown via UnixTimeToDate)
};
