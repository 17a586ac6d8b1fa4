#pragma once
// The 28 telemetry parameters of a Savrel-3 beacon: caption, unit, where the raw field sits in
// the 75-byte frame, how the stored value is computed from it, and how one value is shown.
//
// Beacon frame (after KISS un-escaping), byte offsets:
//   0        KISS command byte
//   1..7     AX.25 destination: six call-sign characters shifted left by one, then the SSID
//   8..14    AX.25 source, same form
//   15..16   control and protocol id
//   21..24   on-board clock, u32 big-endian seconds after 1970-01-01 00:00:00
//   25..56   indices 0..15, 16-bit big-endian at 25 + 2 * index
//   63, 65   u8 indices 16, 17;  66..69 u32 index 18;  70..73 u32 index 19 (reset time)
//   74       status flags, bit 7 (index 20) down to bit 0 (index 27)
// Example: bytes 1C B6 (7350) at offset 25 give Battery Voltage 7.35 V.

#include <QString>

#include <array>
#include <cstdint>

enum class FieldKind : std::uint8_t { U16BE, S16BE, U8, U32BE, Bit };
enum class Conversion : std::uint8_t { None, Milli, TrxTemperature, Doppler, Rssi, Power };
enum class DisplayKind : std::uint8_t { Number, TwoDecimals, DateTime, Flag };

struct Parameter {
    const char* caption;
    const char* unit; // "" where the parameter has none
    FieldKind field;
    std::uint8_t offset; // frame offset of the field's first byte
    std::uint8_t bit;    // for Bit fields: 0 = least significant
    Conversion conversion;
    DisplayKind display;

    QString captionText() const { return QString::fromLatin1(caption); }
    QString unitText() const { return QString::fromLatin1(unit); }
};

class ParameterTable {
public:
    static constexpr int count = 28;
    static constexpr int firstStatusIndex = 16; // 0..15 form "Beacon", 16..27 "Status"

    static const std::array<Parameter, count>& rows();
    static const Parameter& row(int index) { return rows()[static_cast<std::size_t>(index)]; }

    // The stored value from the raw field value x.
    static double convert(Conversion conversion, double x);
};
