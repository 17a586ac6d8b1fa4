#pragma once
// What both programs share at their edges: the exit statuses, the program's name at the start
// of its messages, error lines on standard error and standard output as a device whose
// failures are seen. QtCore only, so the command-line decoder needs no GUI library.

#include "output/outputbuffer.h"
#include "output/safefile.h"

#include <QFile>
#include <QString>

// The exit statuses the manual pages promise.
enum ExitStatus : int {
    exitOk = 0,
    exitUsage = 1,      // a usage error: nothing was read or written
    exitUnreadable = 2, // an input (or the live source) could not be read
    exitUnwritten = 3,  // an output could not be written
};

// The name messages start with ("savrel3-decode"); set once at the start of main().
void setProgramName(const QString& name);
const QString& programName();

// One line on standard error, so that a job's log holds one line per failure. A file name
// that is not UTF-8 is shown with its bytes as "\xFF" (readableText).
void printError(const QString& line);

// "<program>: <what>" on standard error.
void printFailure(const QString& what);

// "<program>: <error>; try '<program> --help'" on standard error; returns exitUsage.
int usageError(const QString& error);

// Standard output as a device whose failures are seen (a full disk, a closed pipe): nothing is
// buffered where a failure could go unnoticed.
class StandardOutput {
public:
    StandardOutput();
    // Whether standard output could be opened; why not is write()'s error.
    bool isOpen() const { return m_open; }
    QIODevice& device() { return m_file; }
    QString errorString() const { return m_file.errorString(); }

    Result<> write(const DeviceWriter& writer);
    Result<> writeText(const QString& text);

private:
    QFile m_file;
    bool m_open = false;
};

// The one message for standard output that could not be written.
void printStandardOutputFailure(const QString& reason);
