#pragma once
// Fixtures of the tests that run one of our programs as a user would: the run itself and what
// it left behind, and the options a help text or a manual page names.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace fixture {

// A finished run of a program; exitCode -1 when it did not end normally in time.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// How a program is run; every field may stay as it is.
struct RunSetup {
    QString workingDirectory;        // empty: the test's own
    QProcessEnvironment environment; // empty: the test's own
    QString standardOutputFile;      // empty: standard output is collected in Run::out
    // Not empty: the arguments are this shell command line after the program (and `args` is
    // not used), so that printf can make bytes no QString holds.
    QString shell;
    int timeoutMs = 60000;
};

// Runs `program` to its end (at most `setup.timeoutMs`; a run that takes longer is killed by
// its process id and gives exitCode -1).
inline Run runProgram(const QString& program, const QStringList& args, const RunSetup& setup = {}) {
    QProcess process;
    if (!setup.workingDirectory.isEmpty())
        process.setWorkingDirectory(setup.workingDirectory);
    if (!setup.environment.isEmpty())
        process.setProcessEnvironment(setup.environment);
    if (!setup.standardOutputFile.isEmpty())
        process.setStandardOutputFile(setup.standardOutputFile);
    if (setup.shell.isEmpty())
        process.start(program, args);
    else
        process.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("exec \"$0\" ") + setup.shell, program});
    Run r;
    if (!process.waitForFinished(setup.timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return r;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

// The options a text names: words of letters and "-" after "-" or "--", not inside a word.
inline QStringList optionsIn(const QString& text) {
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--?[a-z][a-z-]*"));
    QStringList options;
    for (auto it = option.globalMatch(text); it.hasNext();)
        options.append(it.next().captured());
    options.sort();
    options.removeDuplicates();
    return options;
}

} // namespace fixture
