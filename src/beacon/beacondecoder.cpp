/*
 * Decodes the fixed-length frame. Each ParameterTable row names a big-endian field or flag bit and
 * a conversion; the call-sign path comes from the two address blocks, and the on-board clock from
 * a 32-bit field. DecodeBeacon gathers all of them with the caller's reception text.
 */
#include "beacondecoder.h"

#include <utility>

namespace {
std::uint32_t u16be(BeaconBytes b, std::size_t at) {
    // The byte is promoted to int before the shift, so the high byte is not lost.
    return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]);
}
std::uint32_t u32be(BeaconBytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
QChar callSignChar(std::uint8_t b) {
    // byte / 2 rounded half to even: an odd byte (the address-extension bit set) rounds to even.
    const unsigned half = b >> 1;
    // Example: byte 131 gives half 65; it is odd with the low bit set, so it becomes 66. Byte 129
    // gives half 64, which is already even, so it stays 64.
    const unsigned code = (b & 1) && (half & 1) ? half + 1 : half;
    return QChar(static_cast<char16_t>(code));
}
} // namespace

namespace {
double rawField(BeaconBytes beacon, const Parameter& p) {
    switch (p.field) {
    case FieldKind::U16BE:
        return u16be(beacon, p.offset);
    case FieldKind::S16BE:
        // Reinterpreting the 16 bits as two's complement turns 0xFFFF into -1.
        return static_cast<std::int16_t>(u16be(beacon, p.offset));
    case FieldKind::U8:
        return beacon[p.offset];
    case FieldKind::U32BE:
        return u32be(beacon, p.offset);
    case FieldKind::Bit:
        return (beacon[p.offset] >> p.bit) & 1;
    }
    // Reached only for a field kind outside the switch.
    return 0;
}
} // namespace

double DecodeValue(BeaconBytes beacon, int index) {
    // An out-of-range index returns 0 without reading the frame.
    if (index < 0 || index >= ParameterTable::count)
        return 0;
    const Parameter& p = ParameterTable::row(index);
    return ParameterTable::convert(p.conversion, rawField(beacon, p));
}

void DecodeValues(BeaconBytes beacon, std::span<double, ParameterTable::count> out) {
    // The same expressions as DecodeValue, with each row known at compile time: no table
    // lookups or branches per value.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((out[I] =
              [&] {
                  constexpr Parameter p = ParameterTable::rows()[I];
                  return ParameterTable::convert(p.conversion, rawField(beacon, p));
              }()),
         ...);
    }
    (std::make_index_sequence<ParameterTable::count>{});
}

QString DecodePath(BeaconBytes beacon) {
    QString path;
    // Five destination characters, four for " -> " and six source characters make 15.
    path.reserve(15);
    for (std::size_t k = 1; k <= 5; ++k)
        path.append(callSignChar(beacon[k]));
    path.append(QLatin1String(" -> "));
    for (std::size_t k = 8; k <= 13; ++k)
        path.append(callSignChar(beacon[k]));
    return path;
}

std::uint32_t DecodeObcSeconds(BeaconBytes beacon) {
    return u32be(beacon, 21);
}

TelemetryRecord DecodeBeacon(BeaconBytes beacon, const QString& rxTime) {
    TelemetryRecord r;
    r.path = DecodePath(beacon);
    r.obcSeconds = DecodeObcSeconds(beacon);
    r.rxTime = rxTime;
    DecodeValues(beacon, r.values);
    return r;
}
