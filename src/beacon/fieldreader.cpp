/*
 * Fills ByteBuffer from frames and reads numbers from it. Integer reads gather the bytes least
 * significant first into a scratch array and let CombineBytes sum them. Float reads arrange the
 * same bytes into native memory order and reinterpret them. Hex and padding helpers serve the text
 * side.
 */
#include "fieldreader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

// Example: a 75-byte frame copies offsets 1..74 to positions 1..74 and writes 0 at position 75. An
// empty frame changes nothing.
void ByteBuffer::fillFromFrame(std::span<const std::uint8_t> frame) {
    const std::size_t length = frame.size();
    if (length == 0)
        return;
    const std::size_t copied = std::min<std::size_t>(length - 1, lastPosition);
    if (copied > 0)
        std::memcpy(m_bytes.data(), frame.data() + 1, copied);
    // A frame longer than 512 bytes fills every position and writes no 0.
    if (length <= lastPosition)
        m_bytes[length - 1] = 0; // position L
}

double CombineBytes(std::span<const std::uint8_t> entries, int start, int end, bool isUnsigned,
                    const FieldMessageSink& message) {
    if (end <= 0)
        end = static_cast<int>(entries.size());
    // start 0 passes this check but fails the next one, so it gives 0 without a message. With no
    // entries and end <= 0, end becomes 0, so any start of 1 or more raises the message.
    if (end < start || start < 0) {
        if (message)
            message(QStringLiteral("Start record can not be greater then End record...!"));
        return -1;
    }
    if (start < 1 || static_cast<std::size_t>(end) > entries.size())
        return 0;
    double result = 0;
    double weight = 1;
    for (int i = start; i <= end; ++i) {
        const double entry = entries[static_cast<std::size_t>(i - 1)];
        // Example, signed {0xFF,0xFF}: 255 + (255 - 256) * 256 = -1. A single entry is never made
        // negative, so a signed 200 stays 200.
        if (i == end && start != end && !isUnsigned && entry >= 128)
            result += (entry - 256) * weight;
        else
            result += entry * weight;
        weight *= 256;
    }
    return result;
}

QString HexByte(std::uint8_t b) {
    const char text[2] = {hexDigits[b >> 4], hexDigits[b & 0x0F]};
    return QString::fromLatin1(text, 2);
}

std::int32_t ParseHex(QStringView text) {
    if (text.size() >= 2) {
        const QChar a = text.at(0).toUpper();
        const QChar b = text.at(1).toUpper();
        // Either prefix is removed whatever its case; only one prefix is removed.
        if ((a == QLatin1Char('0') && b == QLatin1Char('X')) ||
            (a == QLatin1Char('&') && b == QLatin1Char('H')))
            text = text.mid(2);
    }
    // Hexadecimal digits only: blanks, signs or a second prefix make the text unreadable (0).
    if (text.isEmpty())
        return 0;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        unsigned digit = 0;
        if (u >= u'0' && u <= u'9')
            digit = static_cast<unsigned>(u - u'0');
        else if (u >= u'a' && u <= u'f')
            digit = static_cast<unsigned>(u - u'a' + 10);
        else if (u >= u'A' && u <= u'F')
            digit = static_cast<unsigned>(u - u'A' + 10);
        else
            return 0;
        value = value * 16 + digit;
        // The check runs after each digit, so leading zeros are accepted ("000000001" is 1). The
        // value never exceeds 36 bits before the check, so the 64-bit sum cannot overflow.
        if (value > 0xFFFFFFFFULL)
            return 0; // does not fit 32 bits
    }
    // Eight digits wrap into the sign as a 32-bit integer does: "FFFFFFFF" is -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

QString PadRight(const QString& text, int width) {
    if (text.size() >= width)
        return text;
    return text + QString(width - text.size(), QLatin1Char(' '));
}

std::optional<std::int16_t> FieldReader::ReadS8(int p) const {
    const auto b = m_buffer.at(p);
    if (!b)
        return std::nullopt;
    // Example: 0xFF gives -1 and 0x80 gives -128.
    return static_cast<std::int16_t>(*b > 127 ? *b - 256 : *b);
}

// Example, ReadU16BE on bytes 0x12 0x34: 0x34 goes to entry 1 and 0x12 to entry 2, and
// CombineBytes gives 0x34 + 0x12 * 256 = 0x1234. Any position outside 1..512 gives nothing.
std::optional<double> FieldReader::integer(int p, int width, bool bigEndian,
                                           bool isUnsigned) const {
    std::array<std::uint8_t, 8> scratch{};
    for (int k = 0; k < width; ++k) {
        const auto b = m_buffer.at(p + k);
        if (!b)
            return std::nullopt;
        // Big-endian fields are copied so that entry 1 is the least significant byte.
        const int entry = bigEndian ? width - 1 - k : k;
        scratch[static_cast<std::size_t>(entry)] = *b;
    }
    return CombineBytes(std::span(scratch.data(), static_cast<std::size_t>(width)), 1, width,
                        isUnsigned, m_message);
}

template <typename T> T FieldReader::floating(int p, bool bigEndian) const {
    std::array<std::uint8_t, sizeof(T)> scratch{};
    for (int k = 0; k < static_cast<int>(sizeof(T)); ++k) {
        // A missing position reads as 0 instead of failing.
        const std::uint8_t b = m_buffer.at(p + k).value_or(0);
        const int entry = bigEndian ? static_cast<int>(sizeof(T)) - 1 - k : k;
        scratch[static_cast<std::size_t>(entry)] = b;
    }
    // Entry 1 first in memory is little-endian storage; swap on a big-endian host.
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(scratch.begin(), scratch.end());
    T value;
    // memcpy reinterprets the bytes as T without a pointer cast.
    std::memcpy(&value, scratch.data(), sizeof(T));
    return value;
}

float FieldReader::ReadF32LE(int p) const {
    return floating<float>(p, false);
}
float FieldReader::ReadF32BE(int p) const {
    return floating<float>(p, true);
}
double FieldReader::ReadF64LE(int p) const {
    return floating<double>(p, false);
}
double FieldReader::ReadF64BE(int p) const {
    return floating<double>(p, true);
}

std::optional<std::uint8_t> FieldReader::ReadBit(int p, int q) const {
    const auto b = m_buffer.at(p);
    // q outside 0..7 gives nothing, just as a missing position does.
    if (!b || q < 0 || q > 7)
        return std::nullopt;
    return static_cast<std::uint8_t>((*b >> q) & 1);
}
