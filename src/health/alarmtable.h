#pragma once
// The alarm table: one line per state change of a batch (returns to ok included), in record
// order and within a record in parameter order, for a spreadsheet or a log:
//
//   time;record;parameter;value;state
//   2019-02-13 12:00:30;4;Battery Voltage;6.5;red low
//
// `time` is the record's reception time and `value` its stored value, both as the CSV table
// writes them (quoted the same way), `record` 1-based; lines end in CR LF like the CSV table.

#include "health/judge.h"
#include "session/result.h"

#include <QIODevice>
#include <QString>

#include <span>

class TelemetrySession;

// The command line's exit status when a parameter entered a red state and nothing else failed.
inline constexpr int redAlarmExitStatus = 4;

Result<> writeAlarmHeader(QIODevice& device);
// The lines of `changes` alone (the records they name are the session's): a table written
// piece by piece as a live pass brings its beacons, the same bytes as the whole in the end.
Result<> writeAlarmRows(const TelemetrySession& session, std::span<const AlarmEvent> changes,
                        QIODevice& device);
// Header and lines of `changes`.
Result<> writeAlarmTable(const TelemetrySession& session, std::span<const AlarmEvent> changes,
                         QIODevice& device);
// The current batch judged against `limits`, written whole.
Result<> writeAlarmTable(const TelemetrySession& session, const Limits& limits, QIODevice& device);
// The same into the file `fileName`, replacing an existing file only when complete.
Result<> writeAlarmTable(const TelemetrySession& session, const Limits& limits,
                         const QString& fileName);

// Some change entered a red state: the command line then ends with redAlarmExitStatus.
bool redEntered(std::span<const AlarmEvent> changes);
