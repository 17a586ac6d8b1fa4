#include "batchloader.h"

#include "intake/kisslogreader.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

BatchResult loadBatch(TelemetrySession& session) {
    BatchResult result;
    const std::uint64_t generation = session.batchGeneration();
    const qsizetype files = session.batchList().size();
    // Progress is in bytes of the whole batch, as the files stand when it starts.
    qint64 batchBytes = 0;
    for (const QString& entry : session.batchList())
        batchBytes += std::max<qint64>(0, QFileInfo(entry).size());
    qint64 bytesBefore = 0; // of the files before the one being read
    KissLogReader reader(session);
    reader.setProgress([&](qint64 fileBytes) {
        SessionObserver& observer = session.observer();
        observer.readProgress(bytesBefore + fileBytes, batchBytes);
        observer.letEventsRun();
        return session.isCurrentBatch(generation);
    });
    for (qsizetype i = 0; i < files; ++i) {
        // Commands chosen while events run may start another batch or shrink the list; this
        // batch then ends instead of reading into the other one.
        if (!session.isCurrentBatch(generation) || i >= session.batchList().size()) {
            result.superseded = true;
            return result;
        }
        const QString entry = session.batchList().at(i);
        session.beginFile(entry);
        session.reportStatus(QDir::toNativeSeparators(entry));
        session.observer().letEventsRun();
        if (!session.isCurrentBatch(generation)) {
            result.superseded = true;
            return result;
        }
        const Result<ReadCounts> read = reader.ReadKissLog(entry);
        bytesBefore += std::max<qint64>(0, QFileInfo(entry).size());
        if (read.value.stopped) {
            result.superseded = true;
            return result;
        }
        if (read.ok())
            ++result.filesRead;
        else
            result.unreadable.append(QDir::toNativeSeparators(entry) + QStringLiteral(": ") +
                                     read.error);
    }
    if (!result.unreadable.isEmpty())
        session.reportStatus(QStringLiteral("could not read ") +
                             result.unreadable.join(QStringLiteral("; ")));
    return result;
}

BatchResult OpenKissFiles(TelemetrySession& session, FileChooser& chooser) {
    session.beginBatch();
    session.observer().batchStarted();
    const std::optional<QStringList> chosen = chooser.chooseFiles();
    if (chosen)
        session.setBatchList(*chosen);
    BatchResult result = loadBatch(session);
    result.cancelled = !chosen;
    return result;
}
