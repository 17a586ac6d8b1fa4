#include "csvline.h"

#include <charconv>
#include <cstring>
#include <new>
#include <utility>

namespace csvline {
namespace {

// Bytes per cached text: whole numbers ("-32768;") fit 8, converted values 32. The last byte of
// a slot holds the length of the text with its ";"; 0 means not made yet, tooLong that the
// text does not fit and is written each time.
constexpr std::size_t slotWidth(const Parameter& p) {
    return p.conversion == Conversion::None ? 8 : 32;
}
constexpr std::uint8_t tooLong = 0xFF;

// The stored value of parameter `index` for raw field value `raw` (as rawField gives it):
// DecodeValue's value, computed the way DecodeValue computes it.
double valueOfRaw(int index, std::uint32_t raw) {
    if (index < 0 || index >= ParameterTable::count)
        return 0;
    const Parameter& p = ParameterTable::row(index);
    // The field's value as DecodeValue reads it: only the signed field differs from raw.
    const double x = p.field == FieldKind::S16BE
                         ? static_cast<double>(static_cast<std::int16_t>(raw & 0xFFFFU))
                         : static_cast<double>(raw);
    return ParameterTable::convert(p.conversion, x);
}

} // namespace
} // namespace csvline

using namespace csvline;

namespace {
// Bytes a CSV field holds as they are: ASCII other than ";", '"', CR and LF.
constexpr std::array<bool, 256> plainTextByte = [] {
    std::array<bool, 256> plain{};
    for (std::size_t b = 0; b < 0x80; ++b)
        plain[b] = b != ';' && b != '"' && b != '\r' && b != '\n';
    return plain;
}();
} // namespace

CsvLineWriter::CsvLineWriter(const NumberText& numbers, bool keepTexts)
    : m_numbers(numbers)
    , m_keepTexts(keepTexts) {}

std::uint8_t* CsvLineWriter::newPage(TextCache& cache, std::uint32_t raw, std::size_t width) {
    m_pages.push_back(std::make_unique<std::uint8_t[]>(256 * width)); // zeroed: nothing made
    return cache.pages[raw >> 8 & 0xFF] = m_pages.back().get();
}

char* CsvLineWriter::writeNumber(char* out, double v) const {
    const std::size_t n =
        m_numbers.write(std::span<char, NumberText::maxLength>(out, NumberText::maxLength), v);
    out[n] = ';';
    return out + n + 1;
}

char* CsvLineWriter::unusualField(char* out, int index, std::uint32_t raw, std::uint8_t* slot,
                                  std::size_t width) const {
    if (slot[width - 1] == 0) {
        char text[NumberText::maxLength + 1];
        const std::size_t n =
            static_cast<std::size_t>(writeNumber(text, valueOfRaw(index, raw)) - text);
        if (n <= width - 1) {
            std::memcpy(slot, text, n);
            slot[width - 1] = static_cast<std::uint8_t>(n);
        } else {
            slot[width - 1] = tooLong;
        }
    }
    if (slot[width - 1] == tooLong)
        return writeNumber(out, valueOfRaw(index, raw));
    std::memcpy(out, slot, slot[width - 1]);
    return out + slot[width - 1];
}

template <std::size_t I>
[[gnu::always_inline]] inline char* CsvLineWriter::field(char* out, BeaconBytes beacon) {
    constexpr Parameter p = ParameterTable::rows()[I];
    const std::uint32_t raw = rawField<I>(beacon);
    if constexpr (p.field == FieldKind::Bit) {
        out[0] = static_cast<char>('0' + raw);
        out[1] = ';';
        return out + 2;
    } else if constexpr (p.field == FieldKind::U32BE) {
        LastCounter& last = m_lastCounter[I];
        if (last.length == 0 || last.raw != raw) {
            // A whole number: its digits are the general text, as CsvNumberWriter writes it.
            static_assert(p.conversion == Conversion::None);
            char* end = std::to_chars(last.text, last.text + sizeof last.text, raw).ptr;
            *end++ = ';';
            last.raw = raw;
            last.length = static_cast<std::uint8_t>(end - last.text);
        }
        std::memcpy(out, last.text, sizeof last.text);
        return out + last.length;
    } else {
        if (!m_keepTexts)
            return writeNumber(out, valueOfRaw(static_cast<int>(I), raw));
        constexpr std::size_t width = slotWidth(p);
        TextCache& cache = m_caches[static_cast<std::size_t>(cacheLayout.cacheOf[I])];
        std::uint8_t* page = cache.pages[raw >> 8];
        if (!page) [[unlikely]]
            page = newPage(cache, raw, width);
        std::uint8_t* slot = page + std::size_t{raw & 0xFF} * width;
        // 0 (not made) and tooLong in one test
        if (static_cast<std::uint8_t>(slot[width - 1] - 1) >= tooLong - 1) [[unlikely]]
            return unusualField(out, static_cast<int>(I), raw, slot, width);
        std::memcpy(out, slot, width); // the whole slot: one fixed-size copy
        return out + slot[width - 1];
    }
}

char* CsvLineWriter::writeRxTime(char* out, std::string_view text) {
    // As a CSV field: quoted when it holds ";", '"', CR or LF, quotes doubled, Latin-1 as UTF-8.
    const bool quoted = text.find_first_of(";\"\r\n") != std::string_view::npos;
    char* p = out;
    if (quoted)
        *p++ = '"';
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            if (c == '"' && quoted)
                *p++ = '"';
            *p++ = c;
        } else {
            *p++ = static_cast<char>(0xC0 | b >> 6);
            *p++ = static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    if (quoted)
        *p++ = '"';
    *p++ = ';';
    return p;
}

char* CsvLineWriter::writeLine(char* out, std::string_view rxTime, BeaconBytes beacon) {
    // Reception times are plain ASCII without ";" or '"' but for rare exceptions: tested with a
    // table and no branch per byte, then copied.
    bool plain = true;
    for (const char c : rxTime)
        plain &= plainTextByte[static_cast<unsigned char>(c)];
    if (plain) {
        std::memcpy(out, rxTime.data(), rxTime.size());
        out += rxTime.size();
        *out++ = ';';
    } else {
        out = writeRxTime(out, rxTime);
    }
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((out = field<I>(out, beacon)), ...);
    }
    (std::make_index_sequence<ParameterTable::count>{});
    out[0] = '\r';
    out[1] = '\n';
    return out + 2;
}
