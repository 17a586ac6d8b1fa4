#pragma once
// "Open Kissfile": picks files through a chooser and loads them as one batch, in ascending
// name order (letters compared without regard to case), after a reset of the record store.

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
    QStringList unreadable;  // "path: reason" for each file that could not be read
    bool superseded = false; // another batch started, or this one was given up, while it let
                             // events run
};

// The whole command. A cancelled chooser reads the previous batch again. A file that cannot be
// read is skipped and named in the status text; the other files are still read.
BatchResult OpenKissFiles(TelemetrySession& session, FileChooser& chooser);

// Reads the batch list as it stands (steps after the chooser); used by OpenKissFiles.
BatchResult loadBatch(TelemetrySession& session);
