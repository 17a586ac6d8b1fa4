#pragma once
// Files into the archive: read as the decoder reads a batch (any format it reads, ascending name
// order, a time stamp carried from one file into the next) and archived in one transaction,
// each beacon with its file as source.

#include "archive/archive.h"
#include "intake/batchloader.h"
#include "session/telemetrysession.h"

#include <QStringList>

struct FileImport {
    BatchResult batch;             // files read, files that could not be, lines skipped
    Result<ImportCounts> archived; // the counts, or why nothing was archived
};

// Reads `paths` into `session` (a new batch) and archives what was read. A file that cannot be
// read is named in batch.unreadable and the others are still archived.
FileImport importFiles(Archive& archive, TelemetrySession& session, const QStringList& paths);
