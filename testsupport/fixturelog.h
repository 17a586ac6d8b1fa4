#pragma once
// Small logs made inside a test: beacons with chosen raw field values, KISS logs with the
// recorder's or gr-satellites' time stamp frames, SatNOGS DB frame exports, and a chooser that
// answers "Open Kissfile" with a fixed list of paths.
//
//   fixture::KissLog log;
//   log.timeStamp("2019-02-13 12:34:56").beacon(fixture::Beacon().raw16(0, 7350));
//   log.writeTo(dir.filePath("a.kss"));
//   fixture::SatnogsFile csv;
//   csv.beacon("2019-02-13 12:34:56", fixture::Beacon().raw16(0, 7350));
//   csv.writeTo(dir.filePath("b.csv"));
//   fixture::loadBatch(session, {dir.filePath("a.kss"), dir.filePath("b.csv")});

#include "intake/batchloader.h"
#include "loggenerator.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace fixture {

// A 75-byte beacon frame: KISS command byte 0 at offset 0, AX.25 from "TEST  " to "APRS  ",
// control 03, protocol F0, every telemetry field 0 until set.
class Beacon {
public:
    static constexpr std::size_t length = 75;

    Beacon() {
        const char* destination = "APRS  ";
        const char* source = "TEST  ";
        for (std::size_t i = 0; i < 6; ++i) {
            m_bytes[1 + i] = static_cast<std::uint8_t>(destination[i] << 1);
            m_bytes[8 + i] = static_cast<std::uint8_t>(source[i] << 1);
        }
        m_bytes[7] = 0x60;
        m_bytes[14] = 0x61;
        m_bytes[15] = 0x03;
        m_bytes[16] = 0xF0;
    }

    Beacon& u8(std::size_t offset, std::uint8_t v) {
        m_bytes.at(offset) = v;
        return *this;
    }
    Beacon& u16(std::size_t offset, std::uint16_t v) // big-endian
    {
        m_bytes.at(offset) = static_cast<std::uint8_t>(v >> 8);
        m_bytes.at(offset + 1) = static_cast<std::uint8_t>(v & 0xFF);
        return *this;
    }
    Beacon& u32(std::size_t offset, std::uint32_t v) // big-endian
    {
        u16(offset, static_cast<std::uint16_t>(v >> 16));
        return u16(offset + 2, static_cast<std::uint16_t>(v & 0xFFFF));
    }
    // Raw 16-bit field of parameter 0..15 (big-endian at 25 + 2 * index).
    Beacon& raw16(int index, std::uint16_t v) {
        return u16(static_cast<std::size_t>(25 + 2 * index), v);
    }
    Beacon& obcSeconds(std::uint32_t v) { return u32(21, v); }
    Beacon& flags(std::uint8_t v) { return u8(74, v); }

    const std::array<std::uint8_t, length>& bytes() const { return m_bytes; }

private:
    std::array<std::uint8_t, length> m_bytes{};
};

// The bytes of a KISS log, frame by frame; every frame gets its own opening and closing FEND.
class KissLog {
public:
    // The recorder's reception time frame: C0 00 text C0.
    KissLog& timeStamp(const QByteArray& text) {
        m_bytes.append('\xC0').append('\x00').append(text).append('\xC0');
        return *this;
    }
    // gr-satellites' stamp frame: C0, then 09 and the big-endian milliseconds, escaped, C0.
    KissLog& millisecondStamp(std::uint64_t milliseconds) {
        std::vector<std::uint8_t> frame;
        loggen::appendMillisecondStamp(frame, milliseconds);
        m_bytes.append(reinterpret_cast<const char*>(frame.data()),
                       static_cast<qsizetype>(frame.size()));
        return *this;
    }
    KissLog& beacon(const Beacon& b) {
        std::vector<std::uint8_t> frame;
        loggen::appendFrame(frame, b.bytes().data(), b.bytes().size());
        m_bytes.append(reinterpret_cast<const char*>(frame.data()),
                       static_cast<qsizetype>(frame.size()));
        return *this;
    }
    // Anything else, as it stands (broken frames, garbage between frames).
    KissLog& raw(const QByteArray& bytes) {
        m_bytes.append(bytes);
        return *this;
    }

    const QByteArray& bytes() const { return m_bytes; }
    bool writeTo(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(m_bytes) == m_bytes.size();
    }

private:
    QByteArray m_bytes;
};

// The lines of a SatNOGS DB frame export, in the order added, written with CR LF or LF.
class SatnogsFile {
public:
    // "time|HEX" of the beacon's bytes after its command byte; lower-case hex or a quoted
    // frame field on request.
    SatnogsFile& beacon(const QByteArray& time, const Beacon& b, bool lowerCase = false,
                        bool quoted = false) {
        return frame(time,
                     QByteArray(reinterpret_cast<const char*>(b.bytes().data()) + 1,
                                static_cast<qsizetype>(b.bytes().size() - 1)),
                     lowerCase, quoted);
    }
    // Any frame (without a command byte).
    SatnogsFile& frame(const QByteArray& time, const QByteArray& bytes, bool lowerCase = false,
                       bool quoted = false) {
        QByteArray hex = bytes.toHex();
        if (!lowerCase)
            hex = hex.toUpper();
        if (quoted)
            hex = '"' + hex + '"';
        m_lines.append(time + '|' + hex);
        return *this;
    }
    // Any line, as it stands.
    SatnogsFile& line(const QByteArray& text) {
        m_lines.append(text);
        return *this;
    }

    QByteArray bytes(const QByteArray& lineEnd = "\r\n") const {
        QByteArray out;
        for (const QByteArray& l : m_lines)
            out += l + lineEnd;
        return out;
    }
    bool writeTo(const QString& path, const QByteArray& lineEnd = "\r\n") const {
        const QByteArray content = bytes(lineEnd);
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

private:
    QList<QByteArray> m_lines;
};

// Answers the open-file dialog with fixed paths, or with a cancel.
class ListChooser : public FileChooser {
public:
    explicit ListChooser(std::optional<QStringList> paths)
        : m_paths(std::move(paths)) {}
    std::optional<QStringList> chooseFiles() override { return m_paths; }

private:
    std::optional<QStringList> m_paths;
};

// "Open Kissfile" with these paths chosen.
inline BatchResult loadBatch(TelemetrySession& session, const QStringList& paths) {
    ListChooser chooser(paths);
    return OpenKissFiles(session, chooser);
}

} // namespace fixture
