#pragma once
// The general field toolkit: turns runs of ByteBuffer bytes into numbers (integers of either
// byte order and signedness, IEEE floats, single bits), plus small text helpers.
//
// Who calls what: the TLM report pads its captions with PadRight, and hexDigits is the one
// table of hex digits (HexByte, the raw-packet log). The Savrel-3 beacon itself is decoded
// straight from its frame bytes (beacondecoder.h), in one place, so FieldReader, CombineBytes,
// HexByte and ParseHex have no caller in the program: the tests and the fuzz target use them as
// a second, independent reading of the beacon layout, and they are the toolkit a new field
// type or layout starts from.
//
// The integer decoders and ReadBit fail (return nothing) when they touch a position outside
// 1..512; the float decoders never fail and read such a byte as 0.

#include "beacon/bytebuffer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// Receives the one message the toolkit can raise (CombineBytes' range check).
using FieldMessageSink = std::function<void(const QString&)>;

// Little-endian sum over entries start..end of a 1-based array (entries[0] is entry 1).
// end <= 0 means the last entry. A signed result treats only the last entry (when
// start != end) as two's complement. end < start or start < 0 raises the message
// "Start record can not be greater then End record...!" and gives -1; an entry that does not
// exist gives 0.
double CombineBytes(std::span<const std::uint8_t> entries, int start, int end, bool isUnsigned,
                    const FieldMessageSink& message = {});

// The digits of hexadecimal texts, upper case.
inline constexpr char hexDigits[] = "0123456789ABCDEF";

// Two uppercase hexadecimal digits ("0A", "FF").
QString HexByte(std::uint8_t b);
// "0x1f" -> 31, "&HA0" -> 160, "ff" -> 255; empty or malformed text gives 0.
std::int32_t ParseHex(QStringView text);
// The text with blanks appended up to width characters; a longer text stays as it is.
QString PadRight(const QString& text, int width);

class FieldReader {
public:
    explicit FieldReader(const ByteBuffer& buffer, FieldMessageSink message = {})
        : m_buffer(buffer)
        , m_message(std::move(message)) {}

    std::optional<std::uint8_t> ReadU8(int p) const { return m_buffer.at(p); }
    std::optional<std::int16_t> ReadS8(int p) const;
    std::optional<double> ReadU16BE(int p) const { return integer(p, 2, true, true); }
    std::optional<double> ReadS16BE(int p) const { return integer(p, 2, true, false); }
    std::optional<double> ReadU16LE(int p) const { return integer(p, 2, false, true); }
    std::optional<double> ReadS16LE(int p) const { return integer(p, 2, false, false); }
    std::optional<double> ReadU32BE(int p) const { return integer(p, 4, true, true); }
    std::optional<double> ReadS32BE(int p) const { return integer(p, 4, true, false); }
    std::optional<double> ReadU32LE(int p) const { return integer(p, 4, false, true); }
    std::optional<double> ReadS32LE(int p) const { return integer(p, 4, false, false); }
    std::optional<double> ReadU64LE(int p) const { return integer(p, 8, false, true); }
    std::optional<double> ReadU64BE(int p) const { return integer(p, 8, true, true); }
    float ReadF32LE(int p) const;
    float ReadF32BE(int p) const;
    double ReadF64LE(int p) const;
    double ReadF64BE(int p) const;
    // Bit q (0 = least significant) of the byte at p.
    std::optional<std::uint8_t> ReadBit(int p, int q) const;

private:
    std::optional<double> integer(int p, int width, bool bigEndian, bool isUnsigned) const;
    template <typename T> T floating(int p, bool bigEndian) const;

    const ByteBuffer& m_buffer;
    FieldMessageSink m_message;
};
