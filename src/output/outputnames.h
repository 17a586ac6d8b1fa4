#pragma once
// Names of the files written beside the input log, and the one rule for an output that is an
// input.

#include "session/result.h"
#include "text/filesystem.h" // isSameFile, which the refusals below use

#include <QString>
#include <QStringList>

#include <functional>

class TelemetrySession;

// The one message for an output that is an input: "<output> is an input file; it is not
// overwritten".
QString inputFileRefusal(const QString& output);

// Refuses `output` with inputFileRefusal when it is one of `inputs` (isSameFile).
Result<> refuseInputs(const QString& output, const QStringList& inputs);

// The input path up to the first "." of its file name (never of a folder), then `extension`
// (".csv", ".tlm"); a file name without "." gets the extension appended. A name that is the
// input file itself or one of `inputs` (the batch) is refused, and so is an empty input path
// ("no input file"); the error is a status-line text.
Result<QString> deriveOutputName(const QString& inputPath, const QString& extension,
                                 const QStringList& inputs = {});

// The window's "Write ... File" commands: derives the name beside the session's input path,
// writes it with `write`, and reports "<name> has been written" or why not in the status line.
Result<> writeBesideInput(TelemetrySession& session, const QString& extension,
                          const std::function<Result<>(const QString& path)>& write);
