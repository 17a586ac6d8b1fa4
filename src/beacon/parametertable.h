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

namespace parameterlayout {
using F = FieldKind;
using C = Conversion;
using D = DisplayKind;

// In the header, so that decoding all values of a beacon unrolls at compile time.
inline constexpr std::array<Parameter, 28> parameterRows{{
    {"Battery Voltage", "V", F::U16BE, 25, 0, C::Milli, D::Number},
    {"Battery Current", "mA", F::U16BE, 27, 0, C::None, D::Number},
    {"3V3 Current", "mA", F::U16BE, 29, 0, C::None, D::Number},
    {"5V Current", "mA", F::U16BE, 31, 0, C::None, D::Number},
    {"LO TRXVU Temp", "C", F::U16BE, 33, 0, C::TrxTemperature, D::TwoDecimals},
    {"PA TRXVU Temp", "C", F::U16BE, 35, 0, C::TrxTemperature, D::TwoDecimals},
    {"EPS 0 Temp", "C", F::S16BE, 37, 0, C::None, D::Number},
    {"EPS 1 Temp", "C", F::S16BE, 39, 0, C::None, D::Number},
    {"EPS 2 Temp", "C", F::S16BE, 41, 0, C::None, D::Number},
    {"EPS 3 Temp", "C", F::S16BE, 43, 0, C::None, D::Number},
    {"Battery 0 Temp", "C", F::S16BE, 45, 0, C::None, D::Number},
    {"Battery 1 Temp", "C", F::S16BE, 47, 0, C::None, D::Number},
    {"RX Doppler", "Hz", F::U16BE, 49, 0, C::Doppler, D::TwoDecimals},
    {"RX RSSI", "dBm", F::U16BE, 51, 0, C::Rssi, D::TwoDecimals},
    {"TX Power refl", "mW", F::U16BE, 53, 0, C::Power, D::TwoDecimals},
    {"TX Power forw", "mW", F::U16BE, 55, 0, C::Power, D::TwoDecimals},
    {"Filesystem last Err", "", F::U8, 63, 0, C::None, D::Number},
    {"Delayed Commands", "", F::U8, 65, 0, C::None, D::Number},
    {"Number of Resets", "", F::U32BE, 66, 0, C::None, D::Number},
    {"last Reset Time", "", F::U32BE, 70, 0, C::None, D::DateTime},
    {"Mute", "", F::Bit, 74, 7, C::None, D::Flag},
    {"Antenna Status", "", F::Bit, 74, 6, C::None, D::Flag},
    {"Transponder ON", "", F::Bit, 74, 5, C::None, D::Flag},
    {"Dump active", "", F::Bit, 74, 4, C::None, D::Flag},
    {"CAM operational", "", F::Bit, 74, 3, C::None, D::Flag},
    {"TX State", "", F::Bit, 74, 2, C::None, D::Flag},
    {"ADCS State", "", F::Bit, 74, 1, C::None, D::Flag},
    {"CAM State", "", F::Bit, 74, 0, C::None, D::Flag},
}};
} // namespace parameterlayout

class ParameterTable {
public:
    static constexpr int count = 28;
    static constexpr int firstStatusIndex = 16; // 0..15 form "Beacon", 16..27 "Status"

    static constexpr const std::array<Parameter, count>& rows() {
        return parameterlayout::parameterRows;
    }
    static constexpr const Parameter& row(int index) {
        return rows()[static_cast<std::size_t>(index)];
    }

    // The stored value from the raw field value x (inline: it runs for every value shown).
    static double convert(Conversion conversion, double x) {
        // The operation order is part of the result: x / 1000 is not x * 0.001 in doubles.
        switch (conversion) {
        case Conversion::None:
            return x;
        case Conversion::Milli:
            return x / 1000;
        case Conversion::TrxTemperature:
            return x * -0.07669 + 195.6037;
        case Conversion::Doppler:
            return x * -13.352 - 22300;
        case Conversion::Rssi:
            return x * 0.03 - 152;
        case Conversion::Power:
            return x * x * 5.887e-05;
        }
        return x;
    }
};
