#pragma once
// Number texts as the program shows and writes them: the general number text (up to 15
// significant digits, no trailing zeros, no thousands separators) and the "0.##" two-decimals
// text, both with the decimal separator of a locale. Formatting works on a stack buffer; only
// the QString conveniences allocate.

#include <QLocale>
#include <QString>

#include <cstddef>
#include <span>

class NumberText {
public:
    // Longest text writeGeneral/writeTwoDecimals produce, decimal separator included.
    static constexpr std::size_t maxLength = 40;

    explicit NumberText(const QLocale& locale = QLocale());

    // General number text of v, UTF-8, into out (at least maxLength bytes); returns the length.
    std::size_t writeGeneral(std::span<char> out, double v) const;
    // "0.##": at least one integer digit, at most two decimals, the separator always written,
    // rounded half away from zero on the value written with 15 significant digits.
    std::size_t writeTwoDecimals(std::span<char> out, double v) const;

    QString general(double v) const;
    QString twoDecimals(double v) const;

    QChar decimalPoint() const { return m_decimalPoint; }

private:
    std::size_t putSeparator(char* out) const;

    QChar m_decimalPoint;
    char m_separatorUtf8[8]{};
    std::size_t m_separatorLength = 1;
};
