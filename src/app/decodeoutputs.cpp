#include "decodeoutputs.h"

#include "health/alarmtable.h"
#include "output/csvexport.h"
#include "output/outputbuffer.h"
#include "output/outputnames.h"
#include "output/safefile.h"
#include "output/tlmreport.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

std::vector<Output> outputsOf(const DecodeOptions& o, const TelemetrySession& session,
                              const std::vector<AlarmEvent>& changes) {
    std::vector<Output> outputs;
    if (o.csv.wanted())
        outputs.push_back({[&session](QIODevice& device) { return writeCsv(session, device); },
                           [&session](const QString& path) { return writeCsv(session, path); },
                           QStringLiteral(".csv"),
                           false,
                           o.csv,
                           {}});
    if (o.tlm.wanted()) {
        const int record = o.record;
        outputs.push_back(
            {[&session, record](QIODevice& device) { return writeTlm(session, record, device); },
             [&session, record](const QString& path) { return writeTlm(session, record, path); },
             QStringLiteral(".tlm"),
             true,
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
             false,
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

namespace {

// Why the report is not written for a batch of `count` records, or "" when it is. A report of
// no beacon would be an empty form in place of an older report or of nothing.
QString reportRefusal(const Output& out, int count, int record) {
    if (!out.isReport)
        return {};
    const QString where = out.path.isEmpty() ? QStringLiteral("standard output") : out.path;
    if (count == 0)
        return QStringLiteral("the batch has no beacon; no TLM report is written to ") + where;
    if (record > count)
        return QStringLiteral("--record ") + QString::number(record) +
               QStringLiteral(": the batch has ") + QString::number(count) +
               QStringLiteral(" records; no TLM report is written to ") + where;
    return {};
}

volatile std::sig_atomic_t writingOutputs = 0;

extern "C" void onStopWhileWriting(int signal) {
    if (writingOutputs == 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal); // delivered as the handler returns
        return;
    }
    requestOutputStop(signal);
}

// Ends the program by the signal that stopped the outputs, as if it had not been caught.
[[noreturn]] void endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal); // not reached: the default action ends the program
}

} // namespace

void installStopWhileWriting() {
    struct sigaction action {};
    action.sa_handler = onStopWhileWriting;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool writeOutputs(const std::vector<Output>& outputs, int count, int record,
                  StandardOutput& standardOutput, bool quiet) {
    bool written = true;
    writingOutputs = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (const Output& out : outputs) {
        if (const QString refusal = reportRefusal(out, count, record); !refusal.isEmpty()) {
            printFailure(refusal);
            written = false;
            continue;
        }
        written = writeOutput(out, standardOutput, quiet) && written;
        if (const int signal = outputStopSignal())
            endBySignal(signal);
    }
    return written;
}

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
