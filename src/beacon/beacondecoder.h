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
