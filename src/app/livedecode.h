#pragma once
// savrel3-decode's live mode: decodes beacons as a modem hears them (KISS over TCP, a serial
// TNC or a pseudo terminal) or as a recorder appends them to a log, and writes the CSV table to
// standard output row by row, each row flushed the moment its beacon is decoded.

#include <QString>

#include <cstdint>
#include <optional>

struct LiveOptions {
    enum class Source { Tcp, Serial, Follow };
    Source source = Source::Tcp;
    QString target;                    // HOST:PORT, the device, or the log
    int baud = 9600;                   // --serial
    std::optional<double> idleSeconds; // --follow: stop after this long without growth
    std::optional<double> forSeconds;  // stop after this long
    std::uint64_t count = 0;           // stop after this many beacons (0: no limit)
    QString recordLog;                 // append what is received to this KISS log
    bool reconnect = false;
    bool quiet = false;
};

// One line on standard error, a name that is not UTF-8 shown with its bytes as "\xFF".
void printError(const QString& line);

// Runs until --for, --count, the end of the stream (without --reconnect), --idle, SIGINT or
// SIGTERM; returns the exit status: 0 done, 2 the source could not be connected or opened, 3
// standard output or the recorded log could not be written. Needs a QCoreApplication.
int runLiveDecode(const LiveOptions& options);
