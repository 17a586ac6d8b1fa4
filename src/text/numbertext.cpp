#include "numbertext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

NumberText::NumberText(const QLocale& locale) {
    const QString sep = locale.decimalPoint();
    m_decimalPoint = sep.isEmpty() ? QLatin1Char('.') : sep.front();
    const QByteArray utf8 = sep.isEmpty() ? QByteArray(".") : sep.toUtf8();
    m_separatorLength =
        std::min<std::size_t>(static_cast<std::size_t>(utf8.size()), sizeof m_separatorUtf8);
    std::memcpy(m_separatorUtf8, utf8.constData(), m_separatorLength);
}

std::size_t NumberText::putSeparator(char* out) const {
    std::memcpy(out, m_separatorUtf8, m_separatorLength);
    return m_separatorLength;
}

std::size_t NumberText::writeGeneral(std::span<char> out, double v) const {
    if (out.size() < maxLength)
        return 0;
    if (v == 0.0 || std::isnan(v)) {
        // "-0" is written as "0"; a NaN never comes out of the decoders, but must not print
        // garbage.
        out[0] = '0';
        return 1;
    }
    char tmp[maxLength];
    const auto res = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, 15);
    std::size_t n = 0;
    for (const char* p = tmp; p != res.ptr; ++p) {
        if (*p == '.')
            n += putSeparator(out.data() + n);
        else
            out[n++] = *p;
    }
    return n;
}

std::size_t NumberText::writeTwoDecimals(std::span<char> out, double v) const {
    if (out.size() < maxLength)
        return 0;
    // Beyond 10^21 the digits would not fit the buffers below, and "0.##" shows no more than
    // the general text does there anyway.
    if (!std::isfinite(v) || std::fabs(v) >= 1e21)
        return writeGeneral(out, v);
    // Round the 15-significant-digit text, not the binary value: -52.105 is held as
    // -52.10499999999999 and must still show "-52.11".
    char sci[maxLength];
    const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, 14);
    const char* p = sci;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Mantissa digits d.dddddddddddddd, then 'e', sign and exponent.
    char digits[16];
    int nd = 0;
    for (; p != res.ptr && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits[nd++] = *p;
    int exponent = 0;
    if (p != res.ptr && *p == 'e') {
        ++p;
        std::from_chars(*p == '+' ? p + 1 : p, res.ptr, exponent);
    }
    // Value = 0.d1d2... x 10^(exponent+1). Keep the digits up to 10^-2.
    const int intDigits = exponent + 1; // digits before the decimal point (may be <= 0)
    const int keep = intDigits + 2;     // digits of the mantissa that survive
    char kept[32];
    int nk = 0;
    if (keep < 0) {
        nk = 0; // far below 0.005: rounds to zero
    } else {
        bool roundUp = keep < nd && digits[keep] >= '5';
        nk = std::min(keep, nd);
        std::memcpy(kept, digits, static_cast<std::size_t>(nk));
        for (int i = nk; i < keep; ++i)
            kept[nk++] = '0';
        if (roundUp) {
            int i = nk - 1;
            while (i >= 0 && kept[i] == '9')
                kept[i--] = '0';
            if (i >= 0) {
                ++kept[i];
            } else {
                // All nines carried over: the result is the next power of ten, e.g. 99.999 -> 100.
                return writeTwoDecimals(out, negative ? -std::pow(10.0, intDigits)
                                                      : std::pow(10.0, intDigits));
            }
        }
    }
    // kept holds the digits of round(|v| * 100) (nk digits, possibly none); split off two decimals.
    char whole[32];
    int nw = 0;
    const int nInt = nk - 2;
    for (int i = 0; i < nInt; ++i)
        whole[nw++] = kept[i];
    // Strip leading zeros of the integer part, keep at least one digit.
    int start = 0;
    while (start < nw - 1 && whole[start] == '0')
        ++start;
    char frac[2];
    int nf = 0;
    for (int i = std::max(nInt, 0); i < nk; ++i)
        frac[nf++] = kept[i];
    if (nInt < 0) { // fewer than two kept digits: pad the fraction on the left
        char tmp[2] = {'0', '0'};
        for (int i = 0; i < nf; ++i)
            tmp[2 - nf + i] = frac[i];
        frac[0] = tmp[0];
        frac[1] = tmp[1];
        nf = 2;
    }
    while (nf > 0 && frac[nf - 1] == '0')
        --nf;
    const bool allZero = (nw - start == 0 || (nw - start == 1 && whole[start] == '0')) && nf == 0;
    std::size_t n = 0;
    if (negative && !allZero)
        out[n++] = '-';
    if (nw - start <= 0)
        out[n++] = '0';
    else
        for (int i = start; i < nw; ++i)
            out[n++] = whole[i];
    n += putSeparator(out.data() + n);
    for (int i = 0; i < nf; ++i)
        out[n++] = frac[i];
    return n;
}

QString NumberText::general(double v) const {
    char buf[maxLength];
    return QString::fromUtf8(buf, static_cast<qsizetype>(writeGeneral(buf, v)));
}

QString NumberText::twoDecimals(double v) const {
    char buf[maxLength];
    return QString::fromUtf8(buf, static_cast<qsizetype>(writeTwoDecimals(buf, v)));
}
