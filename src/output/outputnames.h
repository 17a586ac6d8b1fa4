#pragma once
// Names of the files written beside the input log.

#include <QString>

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
