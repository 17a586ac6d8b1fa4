#pragma once
// The command line's limits: the file --limits names alone, or without it the files the window
// reads (the program's limits.ini beside it, then the user's own).

#include "decodeoptions.h"
#include "health/limits.h"
#include "session/result.h"

// The limits `health` asks for; the refusal "FILE:LINE: reason" (or "FILE: reason"), or, when
// --alarms is given without --limits and neither limits.ini exists, which files were looked for.
Result<Limits> limitsOf(const HealthOptions& health, const QString& programDirectory);

// An alarm table named like one of the limits files would replace the limits: refused as an
// output that is an input. "" when `path` is none of them.
QString refuseLimitsAsOutput(const HealthOptions& health, const QString& path,
                             const QString& programDirectory);
