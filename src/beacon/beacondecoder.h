#pragma once
// Decoding of one 75-byte beacon frame (KISS command byte at offset 0) into telemetry values,
// call-sign path and on-board clock. Pure functions of the frame bytes: the store keeps the
// bytes and decodes on access, so a value is never computed two different ways.

#include "beacon/telemetryrecord.h"

#include <cstdint>
#include <span>

inline constexpr std::size_t beaconLength = 75;

using BeaconBytes = std::span<const std::uint8_t, beaconLength>;

// Value `index` (0..27) of the beacon, as ParameterTable says; 0 for any other index.
double DecodeValue(BeaconBytes beacon, int index);
// All 28 values at once, in ParameterTable order.
void DecodeValues(BeaconBytes beacon, std::span<double, ParameterTable::count> out);
// Destination offsets 1..5, " -> ", source offsets 8..13; each character is byte / 2.
QString DecodePath(BeaconBytes beacon);
// The on-board clock field (u32 big-endian at offset 21).
std::uint32_t DecodeObcSeconds(BeaconBytes beacon);
// All of the above, with the reception time text the caller supplies.
TelemetryRecord DecodeBeacon(BeaconBytes beacon, const QString& rxTime);

// The raw field of parameter I before its conversion: the 8- or 16-bit count, the 32-bit count
// or the flag bit. What is worked out once per raw value (the CSV line's texts, the judge's
// states) is indexed by it.
template <std::size_t I> std::uint32_t rawField(BeaconBytes b) {
    constexpr Parameter p = ParameterTable::rows()[I];
    if constexpr (p.field == FieldKind::U16BE || p.field == FieldKind::S16BE)
        return static_cast<std::uint32_t>(b[p.offset] << 8 | b[p.offset + 1]);
    else if constexpr (p.field == FieldKind::U8)
        return b[p.offset];
    else if constexpr (p.field == FieldKind::U32BE)
        return static_cast<std::uint32_t>(b[p.offset]) << 24 |
               static_cast<std::uint32_t>(b[p.offset + 1]) << 16 |
               static_cast<std::uint32_t>(b[p.offset + 2]) << 8 | b[p.offset + 3];
    else
        return static_cast<std::uint32_t>(b[p.offset] >> p.bit) & 1U;
}
