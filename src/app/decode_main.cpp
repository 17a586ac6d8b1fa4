// savrel3-decode: the headless command-line decoder for scripts and cron jobs at a ground
// station. It loads KISS logs and SatNOGS frame exports as one batch, exactly as the window's
// "Open Kissfile" does, and writes the CSV table (by default to standard output) and the TLM
// report with the same exporters as the window; or it decodes live (livedecode.h), or imports
// into and reads from the beacon archive (archivedecode.h). Progress and the summary go to
// standard error, never into a table.

#include "archivedecode.h"
#include "decodeoptions.h"
#include "decodeoutputs.h"
#include "health/alarmtable.h"
#include "healthchoice.h"
#include "influxrun.h"
#include "intake/batchloader.h"
#include "livedecode.h"
#include "programinfo.h"
#include "programio.h"
#include "session/telemetrysession.h"
#include "submitdecode.h"
#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace {

// The files of the command line as full paths, as the window's dialog gives them, in the
// batch's order.
QStringList batchOf(const QStringList& files) {
    QStringList paths;
    for (const QString& file : files)
        paths.append(absoluteCleanPath(file));
    sortBatchList(paths);
    return paths;
}

// Reads the batch, writes what the command line asks for; the exit status.
int decodeFiles(const DecodeOptions& o, StandardOutput& standardOutput) {
    const QStringList batch = batchOf(o.files);
    // QLocale::system() reads LC_ALL, then LC_NUMERIC / LC_TIME, then LANG, as the window does.
    // The station is known before anything is read: a run that cannot upload does nothing.
    std::optional<SubmitSetup> submit;
    if (o.submit.wanted && !(submit = submitSetup(o.submit)))
        return exitUsage;
    TelemetrySession session(QLocale::system());
    std::vector<AlarmEvent> changes;
    std::vector<Output> outputs = outputsOf(o, session, changes);
    // The command line is sound, but asks for what cannot be done: help would not explain it.
    if (const QString refusal = resolveOutputs(outputs, batch); !refusal.isEmpty()) {
        printFailure(refusal);
        return exitUsage;
    }
    Limits limits;
    if (o.health.wanted) {
        const QString programDirectory = QCoreApplication::applicationDirPath();
        if (o.health.alarms.where == OutputChoice::Where::Named)
            if (const QString refusal =
                    refuseLimitsAsOutput(o.health, o.health.alarms.path, programDirectory);
                !refusal.isEmpty()) {
                printFailure(refusal);
                return exitUsage;
            }
        // A refused limits file stops the job before anything is read: a table judged by no
        // limits, or by half of them, would pass for a quiet pass.
        const Result<Limits> read = limitsOf(o.health, programDirectory);
        if (!read.ok()) {
            printFailure(read.error);
            return exitUsage;
        }
        limits = read.value;
    }

    ProgressObserver progress(session, o.quiet);
    session.setObserver(&progress);
    session.beginBatch();
    session.setBatchList(batch);
    const BatchResult loaded = loadBatch(session);
    session.setObserver(nullptr);

    int status = exitOk;
    for (const QString& entry : loaded.unreadable) {
        printFailure(QStringLiteral("could not read ") + entry);
        status = exitUnreadable;
    }
    // Read in part: its records are written with the others, and the status says it was not
    // read whole.
    for (const QString& entry : loaded.readInPart) {
        printFailure(entry);
        status = exitUnreadable;
    }
    // Lost lines are news for the operator even in a quiet cron job; the file itself was read.
    for (const QString& entry : loaded.skippedLines)
        printFailure(entry);
    if (!o.quiet)
        for (const QString& entry : loaded.sameFiles)
            printError(entry);
    for (const QString& entry : loaded.droppedFrames)
        printFailure(entry);
    for (const QString& entry : loaded.noBeacon)
        printFailure(entry);
    const int count = session.recordCount();
    const QString summary = QString::number(count) + QStringLiteral(" beacons from ") +
                            QString::number(loaded.filesRead) + QStringLiteral(" files");
    if (o.summary) {
        if (const Result<> r = standardOutput.writeText(summary + QLatin1Char('\n')); !r.ok()) {
            printStandardOutputFailure(r.error);
            return exitUnwritten;
        }
    } else if (!o.quiet) {
        printError(summary);
    }
    // Nothing could be read: an older table or report stays as it is instead of being replaced
    // by an empty one.
    if (loaded.filesRead == 0)
        return status;
    if (o.health.wanted)
        changes = judgeBatch(session, limits);
    if (!writeOutputs(outputs, count, o.record, standardOutput, o.quiet))
        status = exitUnwritten;
    // The feed goes on whether the files were written or not: it is an output of its own.
    const int sent =
        o.influx.isEmpty() ? exitOk : sendToInflux(o.influx, o.submit, session, o.quiet);
    if (sent != exitOk)
        status = exitUnwritten;
    // The beacons go out with their reception times once everything local is written.
    if (submit) {
        const int submitted =
            submitBatch(o.submit, *submit, session, o.quiet, o.summary, standardOutput);
        if (status == exitOk)
            status = submitted;
    }
    if (status == exitOk && redEntered(changes))
        return redAlarmExitStatus;
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setProgramName(QStringLiteral("savrel3-decode"));
    QCoreApplication::setApplicationName(programName());
    QCoreApplication::setApplicationVersion(QString::fromUtf8(programVersion));

    // File names as the program carries them (pathFromNative): a name that is not valid UTF-8
    // keeps its bytes, so it opens, and a name derived from it is written beside it under the
    // same bytes. QCoreApplication::arguments() has already replaced them.
    const Result<DecodeOptions> parsed = parseDecodeArguments(argumentsFromNative(argc, argv));
    if (!parsed.ok())
        return usageError(parsed.error);
    const DecodeOptions& o = parsed.value;
    StandardOutput standardOutput;
    if (o.help || o.version) {
        const QString text = o.help ? decodeHelpText()
                                    : programName() + QLatin1Char(' ') +
                                          QString::fromUtf8(programVersion) + QLatin1Char('\n');
        return standardOutput.writeText(text).ok() ? exitOk : exitUnwritten;
    }
    if (o.live)
        return runLiveDecode(*o.live);
    installStopWhileWriting();
    if (o.archive)
        return runArchive(o, standardOutput);
    return decodeFiles(o, standardOutput);
}
