/*
 * Holds the 28 beacon parameters as a constexpr array of name, unit, field kind, frame offset,
 * bit, conversion and display kind. convert() maps a raw field value to its unit using the row's
 * conversion.
 */
#include "parametertable.h"

namespace {
using F = FieldKind;
using C = Conversion;
using D = DisplayKind;

// Offsets are frame offsets, where 0 is the KISS command byte. The 16-bit fields sit at odd
// offsets 25..55, two bytes each, and the 32-bit fields at 66 and 70. The eight flags share the
// byte at offset 74 and are listed from bit 7 down to bit 0.
constexpr std::array<Parameter, ParameterTable::count> table{{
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
} // namespace

const std::array<Parameter, ParameterTable::count>& ParameterTable::rows() {
    return table;
}

// Examples: Milli turns 7400 into 7.4; TrxTemperature turns 2000 into 195.6037 - 153.38 = 42.2237;
// Doppler turns 0 into -22300; Rssi turns 1000 into -122; Power turns 100 into 10000 * 5.887e-05 =
// 0.5887.
double ParameterTable::convert(Conversion conversion, double x) {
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
    // A conversion outside the switch leaves the value unchanged.
    return x;
}
