#pragma once
// "Write CSV File": every record of the current batch as one line of a semicolon-separated
// table, for spreadsheets. The values are the stored numbers (flags 0 or 1, the reset time in
// seconds since 1970) in the general number text of the session's locale:
//
//   time;Battery Voltage;Battery Current;...;CAM State;
//   2019-02-13 12:34:56;7.35;120;...;1;
//
// Lines end in CR LF. A reception time holding ";" or '"' is quoted as CSV quotes fields.

#include "output/blockwriter.h"
#include "session/result.h"
#include "session/telemetrysession.h"

#include <QIODevice>
#include <QString>

// The table into an open device.
Result<> writeCsv(const TelemetrySession& session, QIODevice& device);
// The same with the given threads and block size (the bytes do not depend on them).
Result<> writeCsv(const TelemetrySession& session, QIODevice& device, const BlockPlan& plan);
// The header line alone, and the lines of records first..last (1-based) alone: a table written
// piece by piece as a live session brings its beacons, the same bytes as writeCsv in the end.
Result<> writeCsvHeader(QIODevice& device);
Result<> writeCsvRecords(const TelemetrySession& session, int first, int last, QIODevice& device);
// The table into the file `fileName`, replacing an existing file only when complete.
Result<> writeCsv(const TelemetrySession& session, const QString& fileName);

// The window's command: the table beside the input file (name rule of deriveOutputName),
// reported in the status line as "<name> has been written" or why it was not. The result's
// error is that status text when nothing was written.
Result<> WriteCsvFile(TelemetrySession& session);
