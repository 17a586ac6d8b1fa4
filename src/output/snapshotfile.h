#pragma once
// The file side of the window snapshot: the bitmap in the image folder and the converter that
// turns it into a PNG. Knows nothing about windows; the caller hands over the picture.

#include "session/result.h"

#include <QString>
#include <QStringList>

class QImage;
class TelemetrySession;

struct SnapshotNames {
    QString bitmap; // image folder + input file name with ".bmp" for its extension
    QString png;    // the same with ".png", what the converter writes
};

// Names for the input file `inputPath` in the folder `imageFolder`. "no input file" before any
// file was loaded; a name that is the input file itself or one of `inputs` (the batch) is
// refused (inputFileRefusal). The error is a status-line text.
Result<SnapshotNames> deriveSnapshotNames(const QString& inputPath, const QString& imageFolder,
                                          const QStringList& inputs = {});

// Writes `picture` as a bitmap under the session's snapshot name, then starts the converter
// "nconvert" from the search path without waiting for it. Reports in the status line: "<name>
// saved", then "<png name> converted and saved"; a converter that cannot be started is a user
// message and the status stays. Fails (with the status text) when no bitmap was written.
Result<> saveSnapshotImage(const QImage& picture, TelemetrySession& session);
