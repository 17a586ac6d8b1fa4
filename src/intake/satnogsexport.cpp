#include "satnogsexport.h"

#include "intake/blockreader.h"
#include "text/stamptext.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Hex digit values, 0xFF for every other character.
constexpr std::array<std::uint8_t, 256> hexValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(0xFF);
    for (std::uint8_t i = 0; i < 10; ++i)
        values[std::size_t{'0'} + i] = i;
    for (std::uint8_t i = 0; i < 6; ++i) {
        values[std::size_t{'A'} + i] = static_cast<std::uint8_t>(10 + i);
        values[std::size_t{'a'} + i] = static_cast<std::uint8_t>(10 + i);
    }
    return values;
}();

std::uint8_t hexValue(char c) {
    return hexValues[static_cast<unsigned char>(c)];
}

constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool isSeparator(char c) {
    return c == '|' || c == ',';
}

// The length of the time at the start of `text`: "YYYY-MM-DD HH:MM:SS", or with "T" between
// date and time, then fractional seconds (".789") and a "Z" if there; 0 when it does not start
// with that form. The check of the date and time themselves is readExportTime's.
std::size_t exportTimeLength(std::string_view text) {
    if (text.size() < stampTextLength)
        return 0;
    std::array<char, stampTextLength> stored{};
    std::copy_n(text.begin(), stampTextLength, stored.begin());
    if (stored[10] == 'T')
        stored[10] = ' ';
    std::int64_t seconds = 0;
    if (readStampText(std::string_view(stored.data(), stored.size()), seconds) ==
        StampTextCheck::NotTheForm)
        return 0;
    std::size_t n = stampTextLength;
    if (n + 1 < text.size() && text[n] == '.' && isDigit(text[n + 1])) {
        ++n;
        while (n < text.size() && isDigit(text[n]))
            ++n;
    }
    if (n < text.size() && text[n] == 'Z')
        ++n;
    return n;
}

// The time field of a line, all of it a time exportTimeLength takes, in whole seconds: the
// fraction is dropped, as the stored text has none (gr-satellites' stamps drop their
// milliseconds the same way), and "Z" is the UTC every time here is anyway.
StampTextCheck readExportTime(std::string_view field, std::int64_t& seconds) {
    const std::size_t n = exportTimeLength(field);
    if (n == 0 || n != field.size())
        return StampTextCheck::NotTheForm;
    std::array<char, stampTextLength> stored{};
    std::copy_n(field.begin(), stampTextLength, stored.begin());
    stored[10] = ' ';
    return readStampText(std::string_view(stored.data(), stored.size()), seconds);
}

// A header line naming the columns ("timestamp|frame", "time,frame"): words, not a time.
bool isHeaderLine(std::string_view line) {
    line = trimmed(line);
    if (line.starts_with('"'))
        line.remove_prefix(1);
    if (line.empty())
        return false;
    const char c = line.front();
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return letter && line.find_first_of("|,") != std::string_view::npos;
}

} // namespace

std::string_view exportLineText(ExportLine kind) {
    switch (kind) {
    case ExportLine::Frame:
    case ExportLine::Passed:
        return {};
    case ExportLine::NotATime:
        return "not a time YYYY-MM-DD HH:MM:SS";
    case ExportLine::NoSuchTime:
        return "no such date or time";
    case ExportLine::NoBar:
        return "no \"|\" after the time";
    case ExportLine::SecondBar:
        return "a second \"|\"";
    case ExportLine::SecondComma:
        return "a second \",\"";
    case ExportLine::EmptyFrame:
        return "empty frame";
    case ExportLine::OddDigits:
        return "odd number of hex digits";
    case ExportLine::NotHex:
        return "not a hex digit in the frame";
    }
    return {};
}

QString skippedLinesText(const ExportCounts& counts) {
    if (counts.skipped == 0)
        return {};
    return QString::number(counts.skipped) +
           (counts.skipped == 1 ? QStringLiteral(" line skipped, first line ")
                                : QStringLiteral(" lines skipped, first line ")) +
           QString::number(counts.firstSkipped) + QStringLiteral(": ") +
           QString::fromLatin1(counts.firstReason.data(),
                               static_cast<qsizetype>(counts.firstReason.size()));
}

ExportLine readExportLine(std::string_view line, std::int64_t& seconds,
                          std::vector<std::uint8_t>& frame) {
    line = trimmed(line);
    if (line.empty() || line == "\"" || line.starts_with('#'))
        return ExportLine::Passed;
    const std::size_t bar = line.find_first_of("|,");
    std::int64_t time = 0;
    if (bar == std::string_view::npos) {
        // A time, then anything but "|": say what is missing rather than blame the time.
        return exportTimeLength(line) > 0 ? ExportLine::NoBar : ExportLine::NotATime;
    }
    const char separator = line[bar];
    switch (readExportTime(trimmed(line.substr(0, bar)), time)) {
    case StampTextCheck::Ok:
        break;
    case StampTextCheck::NotTheForm:
        return ExportLine::NotATime;
    case StampTextCheck::NoSuchTime:
        return ExportLine::NoSuchTime;
    }
    std::string_view hex = trimmed(line.substr(bar + 1));
    // A quoted field; its closing quote may be on the next line, which is then a lone `"`.
    if (hex.starts_with('"')) {
        hex.remove_prefix(1);
        if (hex.ends_with('"'))
            hex.remove_suffix(1);
        hex = trimmed(hex);
    }
    if (hex.find(separator) != std::string_view::npos)
        return separator == '|' ? ExportLine::SecondBar : ExportLine::SecondComma;
    if (hex.empty())
        return ExportLine::EmptyFrame;
    for (const char c : hex)
        if (hexValue(c) == 0xFF)
            return ExportLine::NotHex;
    if (hex.size() % 2 != 0)
        return ExportLine::OddDigits;
    const std::size_t at = frame.size();
    frame.resize(at + 1 + hex.size() / 2);
    std::uint8_t* out = frame.data() + at;
    *out++ = 0x00; // the KISS command byte of a data frame
    for (std::size_t i = 0; i < hex.size(); i += 2)
        *out++ = static_cast<std::uint8_t>(hexValue(hex[i]) << 4 | hexValue(hex[i + 1]));
    seconds = time;
    return ExportLine::Frame;
}

bool looksLikeExportLine(std::string_view line) {
    line = trimmed(line);
    const std::size_t time = exportTimeLength(line);
    if (time == 0)
        return false;
    const std::string_view rest = trimmed(line.substr(time));
    return !rest.empty() && isSeparator(rest.front());
}

bool looksLikeExport(std::string_view head) {
    if (head.starts_with(byteOrderMark))
        head.remove_prefix(byteOrderMark.size());
    bool headerPossible = true;
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        const std::string_view line = trimmed(head.substr(0, end));
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
        if (line.empty() || line.starts_with('#'))
            continue;
        if (headerPossible && isHeaderLine(line)) {
            headerPossible = false;
            continue;
        }
        return looksLikeExportLine(line);
    }
    return false;
}

void SatnogsExport::take(std::string_view line) {
    if (++m_lineNumber == 1 && line.starts_with(byteOrderMark))
        line.remove_prefix(byteOrderMark.size());
    std::int64_t seconds = 0;
    const std::size_t at = m_bytes.size();
    ExportLine kind = readExportLine(line, seconds, m_bytes);
    // The first line that is not blank or a comment may name the columns.
    if (kind != ExportLine::Passed && !m_pastHeader) {
        m_pastHeader = true;
        if (kind != ExportLine::Frame && isHeaderLine(line))
            kind = ExportLine::Passed;
    }
    if (kind == ExportLine::Frame) {
        m_lines.push_back({seconds, m_lineNumber, at, m_bytes.size() - at});
    } else if (kind != ExportLine::Passed) {
        if (m_counts.skipped++ == 0) {
            m_counts.firstSkipped = m_lineNumber;
            m_counts.firstReason = exportLineText(kind);
        }
    }
}

void SatnogsExport::feed(std::span<const std::uint8_t> bytes) {
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            m_pending.append(rest);
            return;
        }
        if (m_pending.empty()) {
            take(rest.substr(0, end));
        } else {
            m_pending.append(rest.substr(0, end));
            take(m_pending);
            m_pending.clear();
        }
        rest.remove_prefix(end + 1);
    }
}

void SatnogsExport::finish() {
    if (!m_pending.empty())
        take(m_pending);
    m_pending.clear();
}

void SatnogsExport::dropRepeats() {
    // Lines of equal time stand together; a repeat needs the same time, so only such a group
    // is searched, through its lines ordered by their bytes.
    std::vector<std::size_t> group;
    std::vector<bool> repeat(m_lines.size(), false);
    for (std::size_t first = 0; first < m_lines.size();) {
        std::size_t end = first + 1;
        while (end < m_lines.size() && m_lines[end].seconds == m_lines[first].seconds)
            ++end;
        if (end - first > 1) {
            group.clear();
            for (std::size_t i = first; i < end; ++i)
                group.push_back(i);
            // Equal bytes end up side by side, the earliest line first.
            std::sort(group.begin(), group.end(), [this](std::size_t a, std::size_t b) {
                const auto x = bytesOf(m_lines[a]);
                const auto y = bytesOf(m_lines[b]);
                if (x.size() != y.size())
                    return x.size() < y.size();
                const int c = std::memcmp(x.data(), y.data(), x.size());
                return c != 0 ? c < 0 : m_lines[a].number < m_lines[b].number;
            });
            for (std::size_t k = 1; k < group.size(); ++k) {
                const auto x = bytesOf(m_lines[group[k - 1]]);
                const auto y = bytesOf(m_lines[group[k]]);
                repeat[group[k]] = std::ranges::equal(x, y);
            }
        }
        first = end;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (!repeat[i])
            m_lines[kept++] = m_lines[i];
    m_counts.repeats += m_lines.size() - kept;
    m_lines.resize(kept);
}

void SatnogsExport::deliver(TelemetrySession& session) {
    // Oldest first, equal times in file order (line numbers are unique, so the order is total).
    std::sort(m_lines.begin(), m_lines.end(), [](const Line& a, const Line& b) {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.number < b.number;
    });
    dropRepeats();
    std::array<char, stampTextLength> text{};
    std::int64_t textSeconds = 0;
    bool haveText = false;
    for (const Line& line : m_lines) {
        if (!haveText || line.seconds != textSeconds) {
            // Always written: every time a line can hold lies in the years 0000 to 9999.
            writeStampText(line.seconds, text);
            textSeconds = line.seconds;
            haveText = true;
        }
        session.setCurrentTimeStamp(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        const std::span<const std::uint8_t> frame = bytesOf(line);
        session.byteBuffer().fillFromFrame(frame);
        ++m_counts.frames;
        if (frame.size() == beaconLength) {
            session.appendBeacon(BeaconBytes(frame.data(), beaconLength));
            ++m_counts.beacons;
        }
    }
    m_lines.clear();
    m_lines.shrink_to_fit();
    m_bytes.clear();
    m_bytes.shrink_to_fit();
}

namespace {

// Whether the file could be opened; a failure after that is in `error`.
bool readFile(const QString& path, SatnogsExport& parsed, QString& error,
              const KissLogReader::Progress& progress, bool& stopped) {
    const BlockReading reading = readFileInBlocks(
        path, [&parsed](std::span<const std::uint8_t> block) { parsed.feed(block); }, progress);
    error = reading.error;
    if (!reading.opened)
        return false;
    stopped = reading.stopped;
    parsed.finish();
    return true;
}

} // namespace

Result<ExportCounts> readSatnogsExport(TelemetrySession& session, const QString& path,
                                       const KissLogReader::Progress& progress) {
    Result<ExportCounts> result;
    SessionObserver& observer = session.observer();
    observer.busyPointer(true);
    SatnogsExport parsed;
    bool stopped = false;
    const std::uint64_t batchesBegun = session.batchesBegun();
    // The file is closed when readFile returns.
    const bool opened = readFile(path, parsed, result.error, progress, stopped);
    const bool anyFrame = parsed.hasFrames();
    // Stopped, what was read is kept; but a batch begun while events ran (a file dropped, a
    // live session started) gets none of this file.
    if (opened && session.batchesBegun() == batchesBegun)
        parsed.deliver(session);
    result.value = parsed.counts();
    result.value.stopped = stopped;
    observer.busyPointer(false);
    if (!opened)
        return result;
    if (!anyFrame && result.error.isEmpty()) {
        const QString skipped = skippedLinesText(result.value);
        result.error = QStringLiteral("no valid SatNOGS frame line") +
                       (skipped.isEmpty() ? QString() : QStringLiteral(" (") + skipped + u')');
    }
    result.value.inPart = anyFrame && !result.error.isEmpty();
    if (anyFrame && !stopped)
        observer.fileLoaded();
    return result;
}
