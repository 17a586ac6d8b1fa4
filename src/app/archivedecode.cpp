/*
 * Runs the archive command: runArchive sends an import to importIntoArchive and every other
 * request to readFromArchive, which either hands the pass table to writePasses or reads a time
 * range into a TelemetrySession and writes it as a file batch would be written. openArchive is the
 * one place the archive is opened; when it fails it has already printed why, and its callers
 * return exitUnreadable. In readFromArchive the output checks and the submit setup come before the
 * archive is opened, so a refused command line never touches the archive.
 */
#include "archivedecode.h"

#include "archive/archive.h"
#include "archive/archiveimport.h"
#include "archive/archivelocation.h"
#include "archive/passtable.h"
#include "decodeoutputs.h"
#include "influxrun.h"
#include "session/telemetrysession.h"
#include "submitdecode.h"

#include <QLocale>

#include <memory>
#include <optional>

namespace {

// The archive, or nothing after saying why: one line, as an input that cannot be read.
std::unique_ptr<Archive> openArchive(const QString& location) {
    Result<std::unique_ptr<Archive>> opened = Archive::open(location);
    if (!opened.ok()) {
        printFailure(opened.error);
        return nullptr;
    }
    // Moved out because a unique_ptr cannot be copied out of the Result.
    return std::move(opened.value);
}

int importIntoArchive(const DecodeOptions& o) {
    const std::unique_ptr<Archive> archive = openArchive(o.archive->location);
    if (!archive)
        return exitUnreadable;
    // The observer is set only for the import, so progress is reported while files are read.
    TelemetrySession session(QLocale::system());
    ProgressObserver progress(session, o.quiet);
    session.setObserver(&progress);
    const FileImport imported = importFiles(*archive, session, o.files);
    // Cleared before progress is destroyed: progress is declared after session and so goes first,
    // and the session would otherwise keep a pointer to it.
    session.setObserver(nullptr);
    int status = exitOk;
    // An unreadable file marks the status but does not stop the import of the others; skipped
    // lines below are only printed.
    for (const QString& entry : imported.batch.unreadable) {
        printFailure(QStringLiteral("could not read ") + entry);
        status = exitUnreadable;
    }
    for (const QString& entry : imported.batch.skippedLines)
        printFailure(entry);
    // A failed write to the archive returns exitUnwritten, which replaces an exitUnreadable set
    // above.
    if (!imported.archived.ok()) {
        printFailure(imported.archived.error);
        return exitUnwritten;
    }
    if (!o.quiet)
        printError(importSummary(imported.archived.value));
    return status;
}

int writePasses(const DecodeOptions& o, Archive& archive, StandardOutput& standardOutput) {
    // from and to are optional, so either end of the range may be open.
    const TimeRange range{o.archive->from, o.archive->to};
    const Result<std::vector<Pass>> passes = archive.passes(range, o.archive->gap);
    if (!passes.ok()) {
        printFailure(passes.error);
        return exitUnreadable;
    }
    const Result<> written = standardOutput.write(
        [&passes](QIODevice& device) { return writePassTable(passes.value, device); });
    if (!written.ok()) {
        printStandardOutputFailure(written.error);
        return exitUnwritten;
    }
    return exitOk;
}

// The archived beacons of the range as decoding files writes them: a name derived beside the
// archive file as beside the last file of a batch.
int readFromArchive(const DecodeOptions& o, StandardOutput& standardOutput) {
    const bool postgres = isPostgresUrl(o.archive->location);
    const Result<ArchiveLocation> location = parseArchiveLocation(o.archive->location);
    TelemetrySession session(QLocale::system());
    // Stays empty: outputsOf takes the changes by reference, and nothing here fills them.
    const std::vector<AlarmEvent> noChanges; // an archive read is not judged
    std::vector<Output> outputs = outputsOf(o, session, noChanges);
    // Only for a location that parses and a read that is not --passes; a location that fails to
    // parse is reported by openArchive below.
    if (location.ok() && !o.archive->passes) {
        for (const Output& out : outputs)
            if (postgres && out.choice.where == OutputChoice::Where::BesideLastInput)
                return usageError(QStringLiteral("a PostgreSQL archive is no file to write "
                                                 "beside; give --csv and --tlm a PATH"));
        // An SQLite file stands in the place of the batch's last file, so a.sqlite gives a.csv; a
        // PostgreSQL URL gives no input, and the loop above has already refused derived names for
        // it.
        const QStringList inputs = postgres ? QStringList() : QStringList{location.value.path};
        // Sound, but asking for what cannot be done: help would not explain it.
        if (const QString refusal = resolveOutputs(outputs, inputs); !refusal.isEmpty()) {
            printFailure(refusal);
            return exitUsage;
        }
    }
    // Set up before the archive is opened, so a run that cannot upload reads nothing.
    std::optional<SubmitSetup> submit;
    if (o.submit.wanted && !(submit = submitSetup(o.submit)))
        return exitUsage;
    const std::unique_ptr<Archive> archive = openArchive(o.archive->location);
    if (!archive)
        return exitUnreadable;
    // The pass table leaves the session unread.
    if (o.archive->passes)
        return writePasses(o, *archive, standardOutput);

    // The count returned is not used; the session's recordCount gives the number below.
    const Result<std::uint64_t> read = archive->readInto(session, {o.archive->from, o.archive->to});
    if (!read.ok()) {
        printFailure(read.error);
        return exitUnreadable;
    }
    const int count = session.recordCount();
    const QString summary = QString::number(count) + QStringLiteral(" beacons from the archive");
    int status = exitOk;
    // The summary takes the place of the table and the report; if it cannot be written, the feed
    // and the upload are skipped too.
    if (o.summary) {
        if (const Result<> r = standardOutput.writeText(summary + QLatin1Char('\n')); !r.ok()) {
            printStandardOutputFailure(r.error);
            return exitUnwritten;
        }
    } else {
        if (!o.quiet)
            printError(summary);
        if (!writeOutputs(outputs, count, o.record, standardOutput, o.quiet))
            status = exitUnwritten;
    }
    // The feed goes on whether the files were written or not: it is an output of its own.
    const int sent =
        o.influx.isEmpty() ? exitOk : sendToInflux(o.influx, o.submit, session, o.quiet);
    if (sent != exitOk)
        status = exitUnwritten;
    // An upload's status is kept only when nothing before it failed.
    if (submit) {
        const int submitted =
            submitBatch(o.submit, *submit, session, o.quiet, o.summary, standardOutput);
        if (status == exitOk)
            status = submitted;
    }
    return status;
}

} // namespace

// o.archive must be set, since it is dereferenced here without a check.
int runArchive(const DecodeOptions& o, StandardOutput& standardOutput) {
    return o.archive->import ? importIntoArchive(o) : readFromArchive(o, standardOutput);
}
