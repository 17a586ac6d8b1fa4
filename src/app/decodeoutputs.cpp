#include "decodeoutputs.h"

#include "output/csvexport.h"
#include "output/outputnames.h"
#include "output/safefile.h"
#include "output/tlmreport.h"

std::vector<Output> outputsOf(const DecodeOptions& o, const TelemetrySession& session) {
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
