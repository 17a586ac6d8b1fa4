/*
 * Derives the name of a file written beside the input log and refuses any name that is the input
 * path or one of the batch's inputs, so an export never overwrites what was read. writeBesideInput
 * chains that name, the caller's writer and the status line: a refusal, a failed write or a
 * success is each reported once through reportStatus and also returned.
 */
#include "outputnames.h"

#include "session/telemetrysession.h"
#include "text/filesystem.h"
#include "text/pathtext.h"

QString inputFileRefusal(const QString& output) {
    return output + QStringLiteral(" is an input file; it is not overwritten");
}

Result<> refuseInputs(const QString& output, const QStringList& inputs) {
    for (const QString& input : inputs)
        if (isSameFile(output, input))
            return {inputFileRefusal(output)};
    return {};
}

Result<QString> deriveOutputName(const QString& inputPath, const QString& extension,
                                 const QStringList& inputs) {
    if (inputPath.isEmpty())
        return Result<QString>::failure(QStringLiteral("no input file"));
    // The search for "." starts at the file name, so a dot in a folder is skipped, and the first
    // dot of the name wins: "/logs.v2/beacon.2019.log" with ".csv" gives "/logs.v2/beacon.csv".
    const qsizetype dot = inputPath.indexOf(QLatin1Char('.'), fileNameStart(inputPath));
    const QString name = (dot < 0 ? inputPath : inputPath.left(dot)) + extension;
    // The input path is checked on its own as well, so the refusal holds even when `inputs` is
    // empty.
    if (isSameFile(name, inputPath))
        return Result<QString>::failure(inputFileRefusal(name));
    if (const Result<> r = refuseInputs(name, inputs); !r.ok())
        return Result<QString>::failure(r.error);
    return {name, {}};
}

Result<> writeBesideInput(TelemetrySession& session, const QString& extension,
                          const std::function<Result<>(const QString& path)>& write) {
    const Result<QString> name =
        deriveOutputName(session.inputPath(), extension, session.batchList());
    if (!name.ok()) {
        session.reportStatus(name.error);
        return {name.error};
    }
    // The writer gets the derived name; its error text is put after that name to form the status
    // line.
    const Result<> written = write(name.value);
    if (!written.ok()) {
        const QString status =
            name.value + QStringLiteral(" could not be written: ") + written.error;
        session.reportStatus(status);
        return {status};
    }
    session.reportStatus(name.value + QStringLiteral(" has been written"));
    return {};
}
