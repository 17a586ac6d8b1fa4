#pragma once
// Sessions of made-up beacons for the chart's tests and benchmark: each beacon gets the
// reception time the recorder would have written before it and chosen raw field values.

#include "beacon/parametertable.h"
#include "session/telemetrysession.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

class FixtureBeacon {
public:
    // Raw 16-bit field of a parameter of the "Beacon" group (0..15).
    FixtureBeacon& setRaw16(int parameter, std::uint16_t raw) {
        const std::size_t at = ParameterTable::row(parameter).offset;
        m_bytes[at] = static_cast<std::uint8_t>(raw >> 8);
        m_bytes[at + 1] = static_cast<std::uint8_t>(raw & 0xFF);
        return *this;
    }
    // The status byte that carries the eight flags (20..27).
    FixtureBeacon& setFlagByte(std::uint8_t flags) {
        m_bytes[ParameterTable::row(20).offset] = flags;
        return *this;
    }
    BeaconBytes bytes() const { return BeaconBytes(m_bytes.data(), beaconLength); }

private:
    std::array<std::uint8_t, beaconLength> m_bytes{};
};

// "2024-03-05 hh:mm:ss" for a number of seconds after midnight (wrapping at a day).
inline std::string fixtureTime(int secondsOfDay) {
    const int s = secondsOfDay % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "2024-03-05 %02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return text;
}

inline void setTimeStamp(TelemetrySession& session, std::string_view text) {
    session.setCurrentTimeStamp(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Appends one beacon received at `rxTime`.
inline void appendFixtureBeacon(TelemetrySession& session, std::string_view rxTime,
                                const FixtureBeacon& beacon) {
    setTimeStamp(session, rxTime);
    session.appendBeacon(beacon.bytes());
}

// Appends `count` beacons a second apart from 10:00:00, whose 5V current (parameter 3) is
// valueOf(k) for the k-th new record (1-based).
template <class ValueOf> void appendSeries(TelemetrySession& session, int count, ValueOf valueOf) {
    for (int k = 1; k <= count; ++k) {
        FixtureBeacon b;
        b.setRaw16(3, static_cast<std::uint16_t>(valueOf(k)));
        b.setFlagByte(static_cast<std::uint8_t>(k * 37));
        appendFixtureBeacon(session, fixtureTime(36000 + k), b);
    }
}
