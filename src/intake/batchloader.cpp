#include "batchloader.h"

#include "intake/fileidentity.h"
#include "intake/kissframing.h"
#include "intake/kisslogreader.h"
#include "intake/satnogsexport.h"
#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

enum class FileKind { KissLog, SatnogsExport, CsvTable };

// What the start of a file showed.
struct FileStart {
    FileKind kind = FileKind::KissLog;
    QByteArray firstLine; // the first line that is not blank
    bool text = false;    // the start holds text, no bytes a KISS log has
};

// Whether the bytes are text: no NUL, no other control character than blanks and line ends,
// and none of the bytes UTF-8 never holds (0xC0, the KISS frame end, among them), so a KISS
// log, which starts with FEND, never is.
bool isText(std::string_view bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F ||
               b == 0xC0 || b == 0xC1 || b >= 0xF5;
    });
}

// Which reader a file needs, told by its first lines. A file that cannot be opened, or read
// twice (a pipe), is a KISS log, as every file was before other formats were read: the KISS
// reader then says why it cannot be read, or reads the pipe as before.
FileStart sniffFileStart(const QString& path) {
    FileStart start;
    // Not even opened unless it is a regular file: opening a pipe to look at it would wait for
    // its writer, and closing it again would break the pipe.
    if (!fileStatus(path).isRegular)
        return start;
    QFile file;
    QString error; // told by the reader that then tries the file
    if (!openFile(file, path, QIODevice::ReadOnly, error) || file.isSequential())
        return start;
    const QByteArray bytes = file.read(64 * 1024);
    const std::string_view head(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::string_view text = head;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return start;
    text = text.substr(first, text.find('\n', first) - first);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    start.firstLine = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    start.text = isText(head);
    if (text.starts_with("time;"))
        start.kind = FileKind::CsvTable;
    else if (looksLikeExport(head))
        start.kind = FileKind::SatnogsExport;
    return start;
}

// "it looks like text, not a KISS log or a SatNOGS export (first line: ...)": what a file that
// gave no beacon looked like, its first line shortened to fit one line of a message.
QString textFileHint(const QByteArray& firstLine) {
    constexpr qsizetype shown = 60;
    QString line = pathFromNative(firstLine);
    if (line.size() > shown) {
        const qsizetype cut = line.at(shown - 1).isHighSurrogate() ? shown - 1 : shown;
        line = line.left(cut) + QStringLiteral("...");
    }
    return QStringLiteral("no beacon; it looks like text, not a KISS log or a SatNOGS export "
                          "(first line: ") +
           line + u')';
}

// "2 frames longer than 64 KiB dropped".
QString oversizeText(std::uint64_t dropped) {
    return QString::number(dropped) + (dropped == 1
                                           ? QStringLiteral(" frame longer than %1 KiB dropped")
                                           : QStringLiteral(" frames longer than %1 KiB dropped"))
                                          .arg(KissFramer::maxFrameLength / 1024);
}

// "3 repeated lines dropped (the same time and frame)".
QString repeatsText(std::uint64_t repeats) {
    return QString::number(repeats) +
           (repeats == 1 ? QStringLiteral(" repeated line dropped (the same time and frame)")
                         : QStringLiteral(" repeated lines dropped (the same time and frame)"));
}

// What one file of the batch told besides its beacons ("" each when nothing).
struct EntryNotes {
    QString skipped;      // lines an export had to pass over
    QString dropped;      // frames read and not kept: too long, or repeats
    QString hint;         // what a file that gave no beacon looked like
    bool stopped = false; // the reading was stopped halfway
};

// Reads one file of the batch with the reader its content asks for (a KISS log with `reader`,
// which reports progress). `inPart` tells that it failed halfway, keeping what it read.
Result<> readEntry(TelemetrySession& session, KissLogReader& reader, const QString& entry,
                   EntryNotes& notes, bool& inPart) {
    const FileStart start = sniffFileStart(entry);
    switch (start.kind) {
    case FileKind::KissLog: {
        const Result<ReadCounts> read = reader.ReadKissLog(entry);
        notes.stopped = read.value.stopped;
        inPart = read.value.inPart;
        if (read.value.dropped > 0)
            notes.dropped = oversizeText(read.value.dropped);
        if (read.ok() && !notes.stopped && read.value.beacons == 0 && start.text &&
            !start.firstLine.isEmpty())
            notes.hint = textFileHint(start.firstLine);
        return {read.error};
    }
    case FileKind::SatnogsExport: {
        const Result<ExportCounts> read = readSatnogsExport(session, entry, reader.progress());
        notes.stopped = read.value.stopped;
        inPart = read.value.inPart;
        if (read.ok())
            notes.skipped = skippedLinesText(read.value);
        if (read.value.repeats > 0)
            notes.dropped = repeatsText(read.value.repeats);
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
    // The files read so far, with the name each was read under.
    std::vector<std::pair<FileIdentity, QString>> filesSeen;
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
        const std::optional<FileIdentity> identity = fileIdentity(entry);
        const auto seen = std::find_if(filesSeen.begin(), filesSeen.end(), [&](const auto& file) {
            return identity && file.first == *identity;
        });
        if (seen != filesSeen.end()) {
            // Its beacons are in the batch already; twice would double every one of them.
            result.sameFiles.append(QDir::toNativeSeparators(entry) +
                                    (entry == seen->second
                                         ? QStringLiteral(" is named more than once")
                                         : QStringLiteral(" is the same file as ") +
                                               QDir::toNativeSeparators(seen->second)) +
                                    QStringLiteral("; it is read once"));
            bytesBefore += fileStatus(entry).size;
            continue;
        }
        if (identity)
            filesSeen.emplace_back(*identity, entry);
        session.reportStatus(QDir::toNativeSeparators(entry));
        session.observer().letEventsRun();
        if (!session.isCurrentBatch(generation)) {
            result.superseded = true;
            return result;
        }
        EntryNotes notes;
        bool inPart = false;
        const Result<> read = readEntry(session, reader, entry, notes, inPart);
        bytesBefore += fileStatus(entry).size;
        if (notes.stopped) {
            result.superseded = true;
            return result;
        }
        const QString name = QDir::toNativeSeparators(entry) + QStringLiteral(": ");
        if (read.ok()) {
            ++result.filesRead;
        } else if (inPart) {
            // Its records are in the batch: the file counts as read, and is written with it.
            ++result.filesRead;
            result.readInPart.append(name + read.error +
                                     QStringLiteral("; what was read before is kept"));
        } else {
            result.unreadable.append(name + read.error);
        }
        if (!notes.skipped.isEmpty())
            result.skippedLines.append(name + notes.skipped);
        if (!notes.dropped.isEmpty())
            result.droppedFrames.append(name + notes.dropped);
        if (!notes.hint.isEmpty())
            result.noBeacon.append(name + notes.hint);
    }
    QStringList report;
    if (!result.unreadable.isEmpty())
        report.append(QStringLiteral("could not read ") +
                      result.unreadable.join(QStringLiteral("; ")));
    report.append(result.readInPart);
    report.append(result.skippedLines);
    report.append(result.sameFiles);
    report.append(result.droppedFrames);
    report.append(result.noBeacon);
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
