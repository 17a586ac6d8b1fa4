#pragma once
// Names of the files written beside the input log.

#include "output/outputdevice.h"

#include <QString>

#include <functional>

class TelemetrySession;

// The input path up to the first "." of its file name (never of a folder), then `extension`
// (".csv", ".tlm"); a file name without "." gets the extension appended. A name that would be
// the input file itself is refused, and so is an empty input path ("no input file"); the error
// is a status-line text.
Result<QString> deriveOutputName(const QString& inputPath, const QString& extension);

// Whether the two paths name one file: the same path once made absolute, or an existing file
// reached through a link. The one check for "an output that is an input".
bool isSameFile(const QString& a, const QString& b);

// The window's "Write ... File" commands: derives the name beside the session's input path,
// writes it with `write`, and reports "<name> has been written" or why not in the status line.
Result<> writeBesideInput(TelemetrySession& session, const QString& extension,
                          const std::function<Result<>(const QString& path)>& write);
