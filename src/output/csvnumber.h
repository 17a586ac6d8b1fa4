#pragma once
// The general number text of NumberText::writeGeneral, written fast enough for tables of
// millions of values. Whole numbers go through integer formatting; other values of ordinary
// magnitude are rounded to 15 significant digits exactly, in integer arithmetic on the binary
// value (round half to even, as the 15-digit double formatting does); everything else is left
// to writeGeneral. The text is the same byte for byte; the tests compare the two.

#include "text/numbertext.h"

#include <cstddef>
#include <span>

class CsvNumberWriter {
public:
    explicit CsvNumberWriter(const NumberText& numbers);

    // Writes the text of v into out; returns its length.
    std::size_t write(std::span<char, NumberText::maxLength> out, double v) const;

private:
    const NumberText& m_numbers;
    char m_separator[NumberText::maxLength]{}; // the locale's decimal separator, UTF-8
    std::size_t m_separatorLength = 0;
};
