#pragma once
// Records a live session as a KISS log in the ground-station recorder's format, so that opening
// the log later gives exactly the records, values and reception times seen live:
//
//     C0 00 "2026-12-13 14:02:57" C0   C0 <the received frame, FEND/FESC escaped> C0   ...
//
// A time stamp frame goes before each frame that came with the computer's clock as its
// reception time (a modem's frames); a followed log's frames are recorded as they are, its
// own time stamp frames among them. Every frame is appended and handed to the system at once,
// so a crash or a pulled plug loses nothing that was received; an existing log is never
// truncated.

#include "intake/fileidentity.h"
#include "session/result.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

class KissRecorder {
public:
    // Opens `path` for appending (creating it when missing). A folder, or a file that cannot be
    // written, is refused with the reason.
    Result<> open(const QString& path);
    void close();
    // Closes, and removes the log again when open() made it and nothing was recorded: a
    // recording refused once it was open leaves no empty file behind.
    void discard();
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_path; }
    // The file being recorded to, whatever name reaches it; nothing when none is open.
    std::optional<FileIdentity> identity() const;

    // Appends one un-escaped frame (offset 0 is the KISS command byte), behind a time stamp
    // frame holding `stamp` unless it is empty.
    Result<> record(std::string_view stamp, std::span<const std::uint8_t> frame);

private:
    QFile m_file;
    QString m_path;         // as given: the file is opened by its bytes, so m_file has no name
    bool m_made = false;    // open() made the file
    bool m_written = false; // a frame was recorded
    std::vector<std::uint8_t> m_bytes;
};
