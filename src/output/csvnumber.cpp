#include "csvnumber.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

__extension__ typedef unsigned __int128 uint128; // a GCC/Clang type; -Wpedantic asks to say so

constexpr std::uint64_t lowest15 = 100000000000000ULL;  // 10^14: the smallest 15-digit number
constexpr std::uint64_t beyond15 = 1000000000000000ULL; // 10^15

constexpr std::array<std::uint64_t, 24> powersOf5 = [] {
    std::array<std::uint64_t, 24> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i)
        p[i] = p[i - 1] * 5;
    return p;
}();

// a in [1e-4, 1e15): the 15 significant digits of a rounded half to even, and the decimal
// exponent of the first of them. a = m * 2^e exactly, so a * 10^k = m * 5^k * 2^(e + k), and
// the digits are that product shifted right with the bits shifted out deciding the rounding.
bool roundTo15Digits(double a, std::uint64_t& digits, int& exponent) {
    int binaryExponent = 0;
    const double fraction = std::frexp(a, &binaryExponent); // a = fraction * 2^binaryExponent
    const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int e = binaryExponent - 53;
    int decimalExponent = static_cast<int>(std::floor(std::log10(a)));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int k = 14 - decimalExponent;
        if (k < 0 || k >= static_cast<int>(powersOf5.size()))
            return false;
        const uint128 scaled = static_cast<uint128>(m) * powersOf5[static_cast<std::size_t>(k)];
        const int shift = -(e + k);
        if (shift <= 0 || shift >= 100)
            return false; // never for these magnitudes; the caller formats it the slow way
        const uint128 whole = scaled >> shift;
        if (whole >= beyond15) {
            ++decimalExponent; // log10 rounded up below a power of ten
            continue;
        }
        if (whole < lowest15) {
            --decimalExponent;
            continue;
        }
        const uint128 rest = scaled & ((static_cast<uint128>(1) << shift) - 1);
        const uint128 half = static_cast<uint128>(1) << (shift - 1);
        auto q = static_cast<std::uint64_t>(whole);
        if (rest > half || (rest == half && (q & 1)))
            ++q;
        if (q == beyond15) {
            q = lowest15;
            ++decimalExponent;
        }
        digits = q;
        exponent = decimalExponent;
        return true;
    }
    return false;
}

} // namespace

CsvNumberWriter::CsvNumberWriter(const NumberText& numbers)
    : m_numbers(numbers) {
    // Take the separator from writeGeneral itself, so both always agree: 0.5 is "0" sep "5".
    char half[NumberText::maxLength];
    const std::size_t n = numbers.writeGeneral(half, 0.5);
    m_separatorLength = n >= 2 ? n - 2 : 0;
    std::memcpy(m_separator, half + 1, m_separatorLength);
}

std::size_t CsvNumberWriter::write(std::span<char, NumberText::maxLength> out, double v) const {
    char* const begin = out.data();
    // Whole numbers below 10^15 are most of a table (counts, flags, raw temperatures, times);
    // their text is just their digits. -0.0 lands here too and is written "0", as writeGeneral
    // writes it.
    if (v > -1e15 && v < 1e15) {
        const auto whole = static_cast<long long>(v);
        if (static_cast<double>(whole) == v)
            return static_cast<std::size_t>(std::to_chars(begin, begin + out.size(), whole).ptr -
                                            begin);
    }
    const double a = std::fabs(v);
    std::uint64_t digits = 0;
    int exponent = 0;
    // Below 10^-4 and from 10^15 on the text has an exponent; NaN and infinities fail the test.
    if (!(a >= 1e-4 && a < 1e15) || !roundTo15Digits(a, digits, exponent) || exponent < -4 ||
        exponent >= 15)
        return m_numbers.writeGeneral(out, v);

    char text[16];
    std::to_chars(text, text + sizeof text, digits); // exactly 15 digits
    std::size_t length = 15;
    while (length > 1 && text[length - 1] == '0')
        --length;

    std::size_t n = 0;
    if (v < 0)
        begin[n++] = '-';
    if (exponent >= 0) {
        const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
        for (std::size_t i = 0; i < integerDigits; ++i)
            begin[n++] = i < length ? text[i] : '0';
        if (length > integerDigits) {
            std::memcpy(begin + n, m_separator, m_separatorLength);
            n += m_separatorLength;
            for (std::size_t i = integerDigits; i < length; ++i)
                begin[n++] = text[i];
        }
    } else {
        begin[n++] = '0';
        std::memcpy(begin + n, m_separator, m_separatorLength);
        n += m_separatorLength;
        for (int i = -1; i > exponent; --i)
            begin[n++] = '0';
        std::memcpy(begin + n, text, length);
        n += length;
    }
    return n;
}
