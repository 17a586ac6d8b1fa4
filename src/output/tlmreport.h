#pragma once
// "Write TLM File": a plain-text report of the record the panel shows and the raw-packet log of
// every beacon decoded since start. The value texts come from TelemetrySession::displayText,
// the function the panel uses, so report and panel cannot disagree:
//
//   Savrel-3 Telemetry Decoder   Beacon values & raw packets
//   ========================================================
//
//   OBC Time: 13 Feb 2019 14:52:48
//
//   Battery Voltage     : 7.35 V
//   ...
//   Mute                : False
//
//   Raw Packets:
//
//   2019-02-13 12:34:56: 00 82 A0 ... 5A
//
// Lines end in CR LF; the file ends with one more CR LF after the log's last line.

#include "programinfo.h"
#include "session/result.h"
#include "session/telemetrysession.h"

#include <QIODevice>
#include <QString>

#include <string_view>

// The program's title, three blanks and a credit of 27 characters.
inline constexpr std::string_view tlmCredit = "Beacon values & raw packets";
static_assert(programTitle.size() + 3 + tlmCredit.size() == 56,
              "the banner is as wide as the \"=\" line below it");

// The report into an open device. `shownRecord` is the record the panel shows (1..count);
// 0, or any number outside 1..count, means none: the clock line and the value texts are empty.
Result<> writeTlm(const TelemetrySession& session, int shownRecord, QIODevice& device);
// The report into the file `fileName`, replacing an existing file only when complete.
Result<> writeTlm(const TelemetrySession& session, int shownRecord, const QString& fileName);

// The window's command: the report beside the input file (name rule of deriveOutputName),
// reported in the status line like WriteCsvFile.
Result<> WriteTlmFile(TelemetrySession& session, int shownRecord);
