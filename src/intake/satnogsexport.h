#pragma once
// Reads a SatNOGS DB frame export into the session, so that each beacon in it is stored, shown,
// exported and listed in the raw-packet log exactly like a beacon from a KISS log.
//
// The export holds one frame per line: the UTC time in whole seconds, "|", and the hex of the
// AX.25 frame without FCS and without a KISS command byte. For Savrel-3 that is the 75-byte
// beacon less its leading 00, 148 hex digits. A beacon from TEST to APRS with a battery
// voltage of 7.35 V (1CB6 at beacon offset 25) heard at 12:34:56 is the line (one line in the
// file, wrapped here after the time and after the control and protocol bytes 03 F0):
//
//     2019-02-13 12:34:56|
//     82A0A4A6404060A88AA6A840406103F0
//     00000000000000001CB60000000000000000000000000000000000000000000000000000000000000000
//     00000000000000000000000000000000
//
// It stores as the frame 00 82 A0 ... with the reception time "2019-02-13 12:34:56". The file
// has no header line; its lines end in CR LF or LF; the newest frame comes first; the hex is
// in either case; a frame field may be wrapped in double quotes; and the same transmission is
// on several lines, once per station that heard it.
//
// How it is read:
// - Blanks (spaces and tabs) around the fields, blank lines, a UTF-8 byte order mark and a line
//   holding only `"` (what a quoted frame that ended in a line break leaves) are passed over.
// - Every valid line is a frame: 00 and its bytes, at the line's time. The frames go to the
//   session oldest first, lines of equal time in file order; a line repeating an earlier line's
//   time and bytes is dropped. Per frame the session gets what the KISS reader gives it: the
//   line's time as the current time stamp, the frame in the byte buffer, and for 75 bytes a
//   beacon; frames of other lengths are no beacons. After the file the current time stamp is
//   the newest line's time.
// - A line that is not valid is skipped and counted; the first one's number and reason are
//   kept. A file without a valid line is a file that could not be read.

#include "intake/kisslogreader.h"
#include "session/result.h"
#include "session/telemetrysession.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What one export gave.
struct ExportCounts : FrameCounts {
    std::uint64_t repeats = 0;      // valid lines dropped as repeats of an earlier line
    std::uint64_t skipped = 0;      // lines that are not valid
    std::uint64_t firstSkipped = 0; // the number (from 1) of the first of them
    std::string_view firstReason;   // and why it is not valid
    bool stopped = false;           // the progress callback stopped the reading
};

// "3 lines skipped, first line 7: no such date or time"; "" when no line was skipped.
QString skippedLinesText(const ExportCounts& counts);

// What one line of an export is.
enum class ExportLine {
    Frame,      // a valid line
    Passed,     // blank, or a lone `"`
    NotATime,   // the first field is not a time "YYYY-MM-DD HH:MM:SS"
    NoSuchTime, // it has that form but names no real date or time of day
    NoBar,      // no "|" after the time
    SecondBar,  // a second "|"
    EmptyFrame, // nothing after the "|"
    OddDigits,  // an odd number of hex digits
    NotHex,     // a character in the frame that is no hex digit
};

// Why a line is not valid, as the status line says it ("no such date or time").
std::string_view exportLineText(ExportLine kind);

// Reads one line, without its line end. For a Frame, appends 00 and the frame's bytes to
// `frame` and sets `seconds` (after 1970-01-01 00:00:00 UTC); otherwise both stay as they are.
ExportLine readExportLine(std::string_view line, std::int64_t& seconds,
                          std::vector<std::uint8_t>& frame);

// Does this line, the first non-blank line of a file, start like an export line (a time of
// that form, then "|")? How the batch loader tells an export from a KISS log.
bool looksLikeExportLine(std::string_view line);

// Collects the frames of an export handed over in pieces of any size, then gives them to a
// session in time order. Memory: the frame bytes and 32 bytes per line, no allocation per line.
class SatnogsExport {
public:
    // The next bytes of the file; a line may span several calls.
    void feed(std::span<const std::uint8_t> bytes);
    // The end of the file: bytes after the last line end are a line.
    void finish();
    // Counts so far (frames and beacons are counted by deliver).
    const ExportCounts& counts() const { return m_counts; }
    bool hasFrames() const { return !m_lines.empty(); }
    // Hands the frames to the session, oldest first, repeats dropped; once, after finish().
    void deliver(TelemetrySession& session);

private:
    struct Line {
        std::int64_t seconds;
        std::uint64_t number;
        std::uint64_t offset; // into m_bytes: 00 and the frame's bytes
        std::uint64_t length;
    };
    void take(std::string_view line);
    std::span<const std::uint8_t> bytesOf(const Line& line) const {
        return std::span(m_bytes).subspan(line.offset, line.length);
    }
    void dropRepeats();

    std::vector<Line> m_lines;
    std::vector<std::uint8_t> m_bytes;
    std::string m_pending; // the start of a line cut by the end of a piece
    std::uint64_t m_lineNumber = 0;
    ExportCounts m_counts;
};

// Reads a whole export file into the session. Busy pointer on before opening; after reading:
// close, default pointer, and the file-loaded notification when at least one line was valid.
// A file that cannot be opened, or holds no valid line, gives its reason and changes nothing;
// one that fails while it is read, or is stopped by `progress` (called between the blocks of a
// long file, as KissLogReader calls it), keeps the lines read before.
Result<ExportCounts> readSatnogsExport(TelemetrySession& session, const QString& path,
                                       const KissLogReader::Progress& progress = {});
