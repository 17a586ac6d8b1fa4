/*
 * Keeps the program's name for the start of messages, writes one-line errors to standard error and
 * wraps descriptor 1 in a QFile so that write failures come back as results. printFailure and
 * usageError both end in printError.
 */
#include "programio.h"

#include "text/pathtext.h"

#include <cstdio>

#include <unistd.h>

namespace {

// A function-local static, so the name exists before main() sets it and is empty until then.
QString& storedProgramName() {
    static QString name;
    return name;
}

} // namespace

void setProgramName(const QString& name) {
    storedProgramName() = name;
}

const QString& programName() {
    return storedProgramName();
}

void printError(const QString& line) {
    const QByteArray bytes = (readableText(line) + QLatin1Char('\n')).toLocal8Bit();
    // Written and flushed at once, so the line reaches the log even if the program ends right
    // after.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void printFailure(const QString& what) {
    printError(programName() + QStringLiteral(": ") + what);
}

int usageError(const QString& error) {
    printFailure(error + QStringLiteral("; try '") + programName() + QStringLiteral(" --help'"));
    return exitUsage;
}

StandardOutput::StandardOutput() {
    // Unbuffered, so each write reaches the descriptor and reports its own failure;
    // DontCloseHandle leaves descriptor 1 open when the QFile goes.
    m_open = m_file.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                         QFileDevice::DontCloseHandle);
}

Result<> StandardOutput::write(const DeviceWriter& writer) {
    // m_file's error string says why the descriptor could not be opened.
    if (!m_open)
        return {m_file.errorString()};
    return writer(m_file);
}

Result<> StandardOutput::writeText(const QString& text) {
    return write([&text](QIODevice& device) {
        OutputBuffer out(device, 4096);
        out.appendUtf8(text);
        return out.finish();
    });
}

void printStandardOutputFailure(const QString& reason) {
    printFailure(QStringLiteral("standard output could not be written: ") + reason);
}
