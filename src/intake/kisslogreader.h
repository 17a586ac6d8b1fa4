#pragma once
// Reads one KISS log file into the session: every frame updates the byte buffer, a time stamp
// frame (the recorder's reception time, printable ASCII from offset 1 on and holding "20")
// becomes the current time stamp, and every frame of exactly 75 bytes is stored as a beacon.
//
// A time stamp frame as written by the recorder:
//     C0 00 '2' '0' '1' '9' '-' '0' '2' '-' '1' '3' ' ' '1' '2' ':' '3' '4' ':' '5' '6' C0
// makes "2019-02-13 12:34:56" the reception time of the beacons that follow.
//
// gr-satellites writes a time stamp frame of its own before every frame it decoded:
//     C0 09 00 00 01 68 E6 DA 5C 95 C0
// is command byte 09 and a big-endian count of milliseconds since 1970-01-01 00:00:00 UTC
// (1550061296789), exactly 9 bytes after un-escaping (its bytes are escaped like any frame's,
// so on the wire it may be longer). It makes "2019-02-13 12:34:56" the reception time: the
// milliseconds are dropped, and a stamp outside the years 1970 to 9999 changes nothing. A frame
// that passes the recorder's rule is the recorder's stamp, whatever its length.

#include "session/result.h"
#include "session/telemetrysession.h"
#include "text/stamptext.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

// What every source gives the session, counted the same way: a log (ReadCounts), a SatNOGS
// export (ExportCounts, satnogsexport.h) and a live pass (LiveCounts, livesession.h) add what
// only they have.
struct FrameCounts {
    std::uint64_t frames = 0;  // frames given to the session
    std::uint64_t beacons = 0; // of them 75-byte beacons
};

// What one log gave. A file that fails halfway keeps what was read before, and says why.
struct ReadCounts : FrameCounts {
    std::uint64_t dropped = 0; // longer than a frame may be (KissFramer::maxFrameLength)
    bool stopped = false;      // the progress callback stopped the reading
};

class KissLogReader {
public:
    // Called between the reads of a file (blocks of a few MiB; a pipe's pieces) with the bytes
    // of the file read so far; a file read in one go gets no call. Returning false stops the
    // reading there (the window lets events run here, and a new batch or "Stop" ends this one).
    using Progress = std::function<bool(qint64 bytesRead)>;

    explicit KissLogReader(TelemetrySession& session)
        : m_session(session) {}

    void setProgress(Progress progress) { m_progress = std::move(progress); }
    const Progress& progress() const { return m_progress; }

    // Reads the whole file, in blocks: memory stays the same whatever the file's size, and a
    // file that another program shortens meanwhile ends the reading with "changed while being
    // read" rather than the process. Busy pointer on before opening; after reading: close,
    // default pointer, file-loaded notification (not when stopped). A file that cannot be
    // opened only restores the pointer and says why; one that fails while it is read keeps
    // what was read before.
    Result<ReadCounts> ReadKissLog(const QString& path);

    // What a frame turned out to be: a live source reports the others as skipped.
    enum class FrameKind { Beacon, TimeStamp, Other };
    // Handles one un-escaped frame (offset 0 is the KISS command byte) and counts it.
    FrameKind handleFrame(std::span<const std::uint8_t> frame, FrameCounts& counts);

    // Is this frame the recorder's reception time stamp?
    static bool isTimeStampFrame(std::span<const std::uint8_t> frame);
    // The reception time text of a gr-satellites time stamp frame, or nothing for any other
    // frame and for a stamp outside the years 1970 to 9999.
    static std::optional<std::array<char, stampTextLength>>
    millisecondStampText(std::span<const std::uint8_t> frame);

private:
    // Whether the file could be opened; a failure after that is in result.error.
    bool readInto(const QString& path, Result<ReadCounts>& result);

    TelemetrySession& m_session;
    Progress m_progress;
};
