#include "batchloader.h"

#include "intake/kisslogreader.h"
#include "intake/satnogsexport.h"
#include "text/filesystem.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

enum class FileKind { KissLog, SatnogsExport, CsvTable };

// Which reader a file needs, told by its first non-blank line. A file that cannot be opened,
// or read twice (a pipe), is a KISS log, as every file was before other formats were read: the
// KISS reader then says why it cannot be read, or reads the pipe as before.
FileKind sniffFileKind(const QString& path) {
    // Not even opened unless it is a regular file: opening a pipe to look at it would wait for
    // its writer, and closing it again would break the pipe.
    if (!fileStatus(path).isRegular)
        return FileKind::KissLog;
    QFile file;
    QString error; // told by the reader that then tries the file
    if (!openFile(file, path, QIODevice::ReadOnly, error) || file.isSequential())
        return FileKind::KissLog;
    const QByteArray head = file.read(64 * 1024);
    std::string_view text(head.constData(), static_cast<std::size_t>(head.size()));
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return FileKind::KissLog;
    text = text.substr(start, text.find('\n', start) - start);
    if (text.starts_with("time;"))
        return FileKind::CsvTable;
    return looksLikeExportLine(text) ? FileKind::SatnogsExport : FileKind::KissLog;
}

// Reads one file of the batch with the reader its content asks for (a KISS log with `reader`,
// which reports progress). `skipped` tells of lines an export had to pass over; `stopped` that
// the reading was stopped halfway.
Result<> readEntry(TelemetrySession& session, KissLogReader& reader, const QString& entry,
                   QString& skipped, bool& stopped) {
    switch (sniffFileKind(entry)) {
    case FileKind::KissLog: {
        const Result<ReadCounts> read = reader.ReadKissLog(entry);
        stopped = read.value.stopped;
        return {read.error};
    }
    case FileKind::SatnogsExport: {
        const Result<ExportCounts> read = readSatnogsExport(session, entry, reader.progress());
        stopped = read.value.stopped;
        if (read.ok())
            skipped = skippedLinesText(read.value);
        return {read.error};
    }
    case FileKind::CsvTable:
        return {QStringLiteral("a CSV table written by this program, not a log")};
    }
    return {};
}

} // namespace

BatchResult loadBatch(TelemetrySession& session) {
    BatchResult result;
    const std::uint64_t generation = session.batchGeneration();
    const qsizetype files = session.batchList().size();
    // Progress is in bytes of the whole batch, as the files stand when it starts.
    qint64 batchBytes = 0;
    for (const QString& entry : session.batchList())
        batchBytes += fileStatus(entry).size;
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
        QString skipped;
        bool stopped = false;
        const Result<> read = readEntry(session, reader, entry, skipped, stopped);
        bytesBefore += fileStatus(entry).size;
        if (stopped) {
            result.superseded = true;
            return result;
        }
        const QString name = QDir::toNativeSeparators(entry) + QStringLiteral(": ");
        if (read.ok())
            ++result.filesRead;
        else
            result.unreadable.append(name + read.error);
        if (!skipped.isEmpty())
            result.skippedLines.append(name + skipped);
    }
    QStringList report;
    if (!result.unreadable.isEmpty())
        report.append(QStringLiteral("could not read ") +
                      result.unreadable.join(QStringLiteral("; ")));
    report.append(result.skippedLines);
    if (!report.isEmpty())
        session.reportStatus(report.join(QStringLiteral("; ")));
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
