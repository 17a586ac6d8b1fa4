#pragma once
// The pass table: one line per pass of the archive (a run of beacons whose consecutive
// reception times are at most the gap apart), semicolon-separated, lines ending in CR LF:
//
//   pass;start;end;beacons
//   1;2019-02-13 12:00:00;2019-02-13 12:09:50;60

#include "archive/archive.h"
#include "session/result.h"

#include <QIODevice>

#include <vector>

inline constexpr std::int64_t defaultPassGapSeconds = 600;

Result<> writePassTable(const std::vector<Pass>& passes, QIODevice& device);
