#pragma once
// "Open Kissfile": picks files through a chooser and loads them as one batch, in ascending
// name order (letters compared without regard to case), after a reset of the record store.
// Each file is read as what its first lines show it to be: a SatNOGS frame export
// ("YYYY-MM-DD HH:MM:SS|hex" and its variants, looksLikeExport), a CSV table this program wrote
// (refused with a reason), or else a KISS log (the recorder's or gr-satellites'). A file read
// as a log that gives no beacon and holds text is said to look like text.

#include "session/telemetrysession.h"

#include <QStringList>

#include <optional>

// The open-file dialog behind an interface: the window shows the platform's dialog, the
// command-line decoder and the tests answer it directly.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen full paths, or nothing when the user cancelled.
    virtual std::optional<QStringList> chooseFiles() = 0;
};

struct BatchResult {
    bool cancelled = false;
    int filesRead = 0;
    QStringList unreadable; // "path: reason" for each file that could not be read
    // "path: changed while being read; what was read before is kept" for each file that failed
    // halfway: it counts as read, and its records are in the batch
    QStringList readInPart;
    // "path: 3 lines skipped, first line 7: no such date or time" for each SatNOGS export
    // that had lines that are not valid
    QStringList skippedLines;
    // "b.kss is the same file as a.kss; it is read once" for each file of the batch that is
    // one read before (the same name twice, "./a.kss", a symbolic or a hard link)
    QStringList sameFiles;
    // "path: 2 frames longer than 64 KiB dropped" for each log, "path: 3 repeated lines dropped
    // (the same time and frame)" for each SatNOGS export, that had such frames
    QStringList droppedFrames;
    // "path: no beacon; it looks like text, not a KISS log or a SatNOGS export (first line:
    // ...)" for each file read as a KISS log that gave no beacon and holds text
    QStringList noBeacon;
    bool superseded = false; // another batch started, or this one was given up, while it let
                             // events run
};

// The whole command. A cancelled chooser reads the previous batch again. A file that cannot be
// read is skipped and named in the status text; the other files are still read. Lines an
// export skipped, frames dropped (longer than a frame may be, repeats in an export), and files
// that look like text and gave no beacon are told in the status text too, one part per file. A
// file is read once however often the batch names it (by device and inode), and the status text
// says so.
BatchResult OpenKissFiles(TelemetrySession& session, FileChooser& chooser);

// Reads the batch list as it stands (steps after the chooser); used by OpenKissFiles.
BatchResult loadBatch(TelemetrySession& session);
