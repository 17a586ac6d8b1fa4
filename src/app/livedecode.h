#pragma once
// savrel3-decode's live mode: decodes beacons as a modem hears them (KISS over TCP, a serial
// TNC or a pseudo terminal) or as a recorder appends them to a log, and writes the CSV table to
// standard output row by row, each row flushed the moment its beacon is decoded.

#include "decodeoptions.h"

// Runs until --for, --count, the end of the stream (without --reconnect), --idle, SIGINT or
// SIGTERM; returns the exit status: 0 done, 2 the source could not be connected or opened, 3
// standard output or the recorded log could not be written. Needs a QCoreApplication.
int runLiveDecode(const LiveOptions& options);
