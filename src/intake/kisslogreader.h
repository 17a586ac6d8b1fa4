#pragma once
// Reads one KISS log file into the session: every frame updates the byte buffer, a time stamp
// frame (the recorder's reception time, printable ASCII from offset 1 on and holding "20")
// becomes the current time stamp, and every frame of exactly 75 bytes is stored as a beacon.
//
// A time stamp frame as written by the recorder:
//     C0 00 '2' '0' '1' '9' '-' '0' '2' '-' '1' '3' ' ' '1' '2' ':' '3' '4' ':' '5' '6' C0
// makes "2019-02-13 12:34:56" the reception time of the beacons that follow.

#include "session/result.h"
#include "session/telemetrysession.h"

#include <QString>

#include <cstdint>
#include <span>

// What one log gave. A file that fails halfway keeps what was read before, and says why.
struct ReadCounts {
    std::uint64_t frames = 0;
    std::uint64_t beacons = 0;
};

class KissLogReader {
public:
    explicit KissLogReader(TelemetrySession& session)
        : m_session(session) {}

    // Reads the whole file. Busy pointer on before opening; after reading: close, default
    // pointer, file-loaded notification. A file that cannot be opened only restores the
    // pointer and says why; one that fails while it is read keeps what was read before.
    Result<ReadCounts> ReadKissLog(const QString& path);

    // Handles one un-escaped frame (offset 0 is the KISS command byte).
    void handleFrame(std::span<const std::uint8_t> frame, ReadCounts& counts);

    // Is this frame the recorder's reception time stamp?
    static bool isTimeStampFrame(std::span<const std::uint8_t> frame);

private:
    // Whether the file could be opened; a failure after that is in result.error.
    bool readInto(const QString& path, Result<ReadCounts>& result);

    TelemetrySession& m_session;
};
