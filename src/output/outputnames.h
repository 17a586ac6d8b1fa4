#pragma once
// Names of the files written beside the input log.

#include "output/outputdevice.h"

#include <QString>

#include <functional>

class TelemetrySession;

struct OutputName {
    QString path;  // the derived name, when it could be made
    QString error; // why not, otherwise (a status-line text)
    bool ok() const { return error.isEmpty(); }
};

// The input path up to the first "." of its file name (never of a folder), then `extension`
// (".csv", ".tlm"); a file name without "." gets the extension appended. A name that would be
// the input file itself is refused.
OutputName DeriveOutputName(const QString& inputPath, const QString& extension);

// Whether the two paths name one file: the same path once made absolute, or an existing file
// reached through a link.
bool IsSameFile(const QString& a, const QString& b);

// The window's "Write ... File" commands: derives the name beside the session's input path,
// writes it with `write`, and reports "<name> has been written" or why not in the status line.
WriteResult WriteBesideInput(TelemetrySession& session, const QString& extension,
                             const std::function<WriteResult(const QString& path)>& write);
