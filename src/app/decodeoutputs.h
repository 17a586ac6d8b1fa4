#pragma once
// The outputs of savrel3-decode's batch and archive commands (the CSV table, the TLM report)
// resolved once to where they go and written there, and the progress lines of files read.

#include "decodeoptions.h"
#include "health/judge.h"
#include "programio.h"
#include "session/result.h"
#include "session/telemetrysession.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// One output of a batch: what it is, and where it goes once resolved against the batch.
struct Output {
    // Writes the output to a device or, safely, to a file (writeCsv, writeTlm).
    std::function<Result<>(QIODevice&)> toDevice;
    std::function<Result<>(const QString&)> toFile;
    QString extension; // of a name derived beside the last file
    bool isReport;     // the TLM report, which needs a record to show
    OutputChoice choice;
    QString path; // resolved: the named or the derived path; empty for standard output
};

// The outputs the command line asks for, in the order they are written (table, report, alarm
// table). `changes` is filled once the batch is read, before anything is written.
std::vector<Output> outputsOf(const DecodeOptions& o, const TelemetrySession& session,
                              const std::vector<AlarmEvent>& changes);

// Resolves each output to its path once, before anything is read: a name derived beside the
// last of `inputs`, or the named path; an output that is one of `inputs` is refused. Returns
// the refusal, or "" when every output is a new file.
QString resolveOutputs(std::vector<Output>& outputs, const QStringList& inputs);

// Writes one output; false (after saying why on standard error) when it failed.
bool writeOutput(const Output& out, StandardOutput& standardOutput, bool quiet);

// Writes the outputs of a batch of `count` records in order; false when one was not written.
// A TLM report of no beacon, or of a record beyond the batch, is not written and said so (it
// cannot be known before the batch is read, so it is no usage error); the others still are.
// SIGINT or SIGTERM meanwhile stops the writer, which gives up its temporary file, and then
// ends the program by the signal (installStopWhileWriting).
bool writeOutputs(const std::vector<Output>& outputs, int count, int record,
                  StandardOutput& standardOutput, bool quiet);

// SIGINT and SIGTERM while the outputs are written: the writer stops at its next block and
// gives up the file it was replacing, temporary file and all, as after any failed write; the
// program then ends by the signal. Before that nothing is on disk yet, and the signal ends the
// program at once, as it always did.
void installStopWhileWriting();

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
