// savrel3-decode: the headless command-line decoder for scripts and cron jobs at a ground
// station. It loads KISS logs and SatNOGS frame exports as one batch, exactly as the window's
// "Open Kissfile" does, and writes the CSV table (by default to standard output) and the TLM
// report with the same exporters as the window; or it decodes live (livedecode.h). Progress
// and the summary go to standard error, never into a table.

#include "decodeoptions.h"
#include "health/alarmtable.h"
#include "healthchoice.h"
#include "intake/batchloader.h"
#include "livedecode.h"
#include "output/csvexport.h"
#include "output/outputnames.h"
#include "output/safefile.h"
#include "output/tlmreport.h"
#include "programinfo.h"
#include "programio.h"
#include "session/telemetrysession.h"
#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace {

// One output of a batch: what it is, and where it goes once resolved against the batch.
struct Output {
    // Writes the output to a device or, safely, to a file (writeCsv, writeTlm).
    std::function<Result<>(QIODevice&)> toDevice;
    std::function<Result<>(const QString&)> toFile;
    QString extension; // of a name derived beside the last file
    OutputChoice choice;
    QString path; // resolved: the named or the derived path; empty for standard output
};

// The outputs the command line asks for, in the order they are written (table, report, alarm
// table). `changes` is filled once the batch is read, before anything is written.
std::vector<Output> outputsOf(const DecodeOptions& o, const TelemetrySession& session,
                              const std::vector<AlarmEvent>& changes) {
    std::vector<Output> outputs;
    if (o.csv.wanted())
        outputs.push_back({[&session](QIODevice& device) { return writeCsv(session, device); },
                           [&session](const QString& path) { return writeCsv(session, path); },
                           QStringLiteral(".csv"),
                           o.csv,
                           {}});
    if (o.tlm.wanted()) {
        const int record = o.record;
        outputs.push_back(
            {[&session, record](QIODevice& device) { return writeTlm(session, record, device); },
             [&session, record](const QString& path) { return writeTlm(session, record, path); },
             QStringLiteral(".tlm"),
             o.tlm,
             {}});
    }
    if (o.health.alarms.wanted()) {
        auto toDevice = [&session, &changes](QIODevice& device) {
            return writeAlarmTable(session, changes, device);
        };
        outputs.push_back(
            {toDevice,
             [toDevice](const QString& path) { return writeFileSafely(path, toDevice); },
             {},
             o.health.alarms,
             {}});
    }
    return outputs;
}

// Resolves each output to its path once, before anything is read: a name derived beside the
// last file of the batch, or the named path. The one rule for an output that is an input holds
// for both alike, so a job that would destroy one of its logs does nothing at all. Returns the
// refusal, or "" when every output is a new file.
QString resolveOutputs(std::vector<Output>& outputs, const QStringList& batch) {
    for (Output& out : outputs) {
        switch (out.choice.where) {
        case OutputChoice::Where::Nowhere:
        case OutputChoice::Where::StandardOutput:
            break;
        case OutputChoice::Where::BesideLastInput: {
            const Result<QString> name = deriveOutputName(batch.last(), out.extension, batch);
            if (!name.ok())
                return name.error;
            out.path = name.value;
            break;
        }
        case OutputChoice::Where::Named:
            if (const Result<> r = refuseInputs(out.choice.path, batch); !r.ok())
                return r.error;
            out.path = out.choice.path;
            break;
        }
    }
    return {};
}

// Writes one output; false (after saying why on standard error) when it failed.
bool writeOutput(const Output& out, StandardOutput& standardOutput, bool quiet) {
    if (out.path.isEmpty()) {
        const Result<> r = standardOutput.write(out.toDevice);
        if (!r.ok())
            printStandardOutputFailure(r.error);
        return r.ok();
    }
    const Result<> r = out.toFile(out.path);
    if (!r.ok())
        printFailure(out.path + QStringLiteral(" could not be written: ") + r.error);
    else if (!quiet)
        printError(out.path + QStringLiteral(" has been written"));
    return r.ok();
}

// Progress on standard error: one line per file read.
class ProgressObserver : public SessionObserver {
public:
    ProgressObserver(const TelemetrySession& session, bool quiet)
        : m_session(session)
        , m_quiet(quiet) {}
    void fileLoaded() override {
        const int count = m_session.recordCount();
        if (!m_quiet)
            printError(m_session.inputPath() + QStringLiteral(": ") +
                       QString::number(count - m_counted) + QStringLiteral(" beacons"));
        m_counted = count;
    }

private:
    const TelemetrySession& m_session;
    bool m_quiet;
    int m_counted = 0;
};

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
    TelemetrySession session(QLocale::system());
    std::vector<AlarmEvent> changes;
    std::vector<Output> outputs = outputsOf(o, session, changes);
    if (const QString refusal = resolveOutputs(outputs, batch); !refusal.isEmpty())
        return usageError(refusal);
    Limits limits;
    if (o.health.wanted) {
        const QString programDirectory = QCoreApplication::applicationDirPath();
        if (o.health.alarms.where == OutputChoice::Where::Named)
            if (const QString refusal =
                    refuseLimitsAsOutput(o.health, o.health.alarms.path, programDirectory);
                !refusal.isEmpty())
                return usageError(refusal);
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
    // Lost lines are news for the operator even in a quiet cron job; the file itself was read.
    for (const QString& entry : loaded.skippedLines)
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
    if (o.tlm.wanted() && count > 0 && o.record > count)
        return usageError(QStringLiteral("--record ") + QString::number(o.record) +
                          QStringLiteral(": the batch has ") + QString::number(count) +
                          QStringLiteral(" records"));
    if (o.health.wanted)
        changes = judgeBatch(session, limits);
    bool written = true;
    for (const Output& out : outputs)
        written = writeOutput(out, standardOutput, o.quiet) && written;
    if (!written)
        return exitUnwritten;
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
    return decodeFiles(o, standardOutput);
}
