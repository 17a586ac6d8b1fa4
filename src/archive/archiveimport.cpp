#include "archiveimport.h"

#include "text/filesystem.h"

#include <vector>

FileImport importFiles(Archive& archive, TelemetrySession& session, const QStringList& paths) {
    QStringList batch;
    for (const QString& path : paths)
        batch.append(absoluteCleanPath(path));
    sortBatchList(batch);

    FileImport result;
    std::vector<SourceRun> runs;
    session.beginBatch();
    // File by file in one batch, so each beacon is known by its file; what one file's reading
    // carries into the next (the current time stamp) carries as in a batch read at once.
    for (const QString& path : batch) {
        const int before = session.recordCount();
        session.setBatchList({path});
        const BatchResult read = loadBatch(session);
        result.batch.filesRead += read.filesRead;
        result.batch.unreadable += read.unreadable;
        result.batch.skippedLines += read.skippedLines;
        if (session.recordCount() > before)
            runs.push_back(
                {before + 1, session.recordCount(), {ArchiveSource::Kind::File, path, {}}});
    }
    session.setBatchList(batch);
    result.archived = archive.importRecords(session, runs);
    return result;
}
