#pragma once
// savrel3-decode --archive: files into the beacon archive (--import), the archived beacons out
// as decoding files writes them (the table, the report, the summary), or the pass table
// (--passes). The archive is an SQLite file or a postgresql:// URL (archive/archive.h).

#include "decodeoptions.h"
#include "programio.h"

// The exit status of the archive command the options ask for (o.archive is set).
int runArchive(const DecodeOptions& o, StandardOutput& standardOutput);
