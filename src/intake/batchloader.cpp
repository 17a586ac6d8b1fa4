#include "batchloader.h"

#include "intake/kisslogreader.h"

#include <QDir>

#include <algorithm>

void SortBatchList(QStringList& paths) {
    std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
}

BatchResult LoadBatch(TelemetrySession& session) {
    BatchResult result;
    const std::uint64_t generation = session.batchGeneration;
    const qsizetype files = session.batchList.size();
    KissLogReader reader(session);
    for (qsizetype i = 0; i < files; ++i) {
        // Commands chosen while events run may start another batch or shrink the list; this
        // batch then ends instead of reading into the other one.
        if (session.batchGeneration != generation || i >= session.batchList.size()) {
            result.superseded = true;
            return result;
        }
        const QString entry = session.batchList.at(i);
        session.inputPath = entry;
        session.reportStatus(QDir::toNativeSeparators(entry));
        session.observer().letEventsRun();
        if (session.batchGeneration != generation) {
            result.superseded = true;
            return result;
        }
        const ReadResult read = reader.ReadKissLog(entry);
        if (read.opened && read.error.isEmpty())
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
    session.ResetTelemetry();
    ++session.batchGeneration;
    session.observer().batchStarted();
    const std::optional<QStringList> chosen = chooser.chooseFiles();
    if (chosen) {
        QStringList sorted = *chosen;
        SortBatchList(sorted);
        session.batchList = sorted;
    }
    BatchResult result = LoadBatch(session);
    result.cancelled = !chosen;
    return result;
}
