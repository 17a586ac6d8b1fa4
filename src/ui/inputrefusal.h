#pragma once
// The one rule for an output the window writes that is a file of the batch being shown (the
// exports and the snapshot follow it in the library): refused, and said in the status line.

#include "output/outputnames.h"
#include "session/telemetrysession.h"

#include <QDir>

// Whether `output` was refused.
inline bool refusedAsInput(TelemetrySession& session, const QString& output) {
    if (refuseInputs(output, session.batchList()).ok())
        return false;
    session.reportStatus(inputFileRefusal(QDir::toNativeSeparators(output)));
    return true;
}
