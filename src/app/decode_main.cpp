// savrel3-decode: the headless command-line decoder for scripts and cron jobs at a ground
// station. It loads KISS logs and SatNOGS frame exports as one batch, exactly as the window's
// "Open Kissfile" does, and writes the CSV table (by default to standard output) and the TLM
// report with the same exporters as the window; or it decodes live (livedecode.h). Progress
// and the summary go to standard error, never into a table.

#include "intake/batchloader.h"
#include "intake/livesource.h"
#include "livedecode.h"
#include "output/csvexport.h"
#include "output/outputnames.h"
#include "output/tlmreport.h"
#include "session/telemetrysession.h"
#include "text/nativefile.h"
#include "text/pathtext.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

constexpr int exitOk = 0;
constexpr int exitUsage = 1;
constexpr int exitUnreadable = 2;
constexpr int exitUnwritten = 3;

const QString program = QStringLiteral("savrel3-decode");
const QString standardStream = QStringLiteral("-");

const char* const helpText =
    "Usage: savrel3-decode [OPTION]... FILE...\n"
    "       savrel3-decode --kiss HOST:PORT | --serial DEVICE [--baud N] |\n"
    "                      --follow LOG [--idle SECONDS]  [LIVE OPTION]...\n"
    "Decodes the Savrel-3 beacons in the FILEs, read as one batch in ascending name order,\n"
    "and writes the CSV table to standard output. A FILE is a KISS log (the recorder's, or\n"
    "gr-satellites' with its millisecond time stamps) or a SatNOGS DB frame export (lines\n"
    "\"YYYY-MM-DD HH:MM:SS|HEX\", read oldest first, repeated lines once), told by its\n"
    "content, not its name.\n"
    "\n"
    "  --csv[=PATH]   write the CSV table to PATH (\"-\" is standard output); without PATH,\n"
    "                 beside the last file of the batch (/data/a.kss gives /data/a.csv)\n"
    "  --tlm[=PATH]   write the TLM report of one record to PATH (\"-\" is standard output);\n"
    "                 without PATH, beside the last file of the batch (a.tlm)\n"
    "  --record N     the record the TLM report shows (default 1)\n"
    "  --summary      decode only; print \"N beacons from M files\" on standard output\n"
    "  -q, --quiet    no progress and no summary on standard error (errors still)\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Live: the beacons a modem hears, or a recorder appends to a log, as they come; the CSV\n"
    "header first, then one row per beacon the moment it is decoded.\n"
    "  --kiss HOST:PORT     a modem's KISS port over TCP (HOST a name, an IPv4 address or an\n"
    "                       IPv6 address in brackets: [::1]:8001)\n"
    "  --serial DEVICE      a serial KISS TNC or a modem's pseudo terminal, read only\n"
    "  --baud N             the serial device's baud rate (default 9600)\n"
    "  --follow LOG         a KISS log a recorder is still writing: what is there, then what\n"
    "                       is appended; a truncated or renamed log is followed on\n"
    "  --idle SECONDS       with --follow: stop after SECONDS without growth\n"
    "  --for SECONDS        stop after SECONDS\n"
    "  --count N            stop after N beacons\n"
    "  --record-log PATH    append what is received to the KISS log PATH, each frame behind\n"
    "                       its reception time, as the ground-station recorder writes it\n"
    "  --reconnect          try a refused or dropped connection again (1, 2, 4 ... 30 s)\n"
    "Live decoding also ends at the end of the stream (the modem closes the connection, the\n"
    "device goes away) and on SIGINT or SIGTERM, with rows and recorded log complete. A\n"
    "modem's beacons are stamped with the computer's clock in UTC; a log's with its own.\n"
    "\n"
    "With --tlm alone only the report is written. Numbers and dates follow the locale\n"
    "(LC_ALL, LC_NUMERIC, LC_TIME, LANG); LC_ALL=C gives \".\" decimals.\n"
    "\n"
    "Lines of an export that are not valid are skipped; standard error names the file, how\n"
    "many and the first one, also with --quiet. An output that is one of the input files\n"
    "(the same file, also through a symbolic or a hard link) is refused before anything is\n"
    "read, whether named or derived.\n"
    "\n"
    "Exit status: 0 success; 1 usage error, or an output that is an input file (nothing is\n"
    "read or written); 2 an input file could not be read (the others are still decoded and\n"
    "written), or the live source could not be connected or opened; 3 an output (or the\n"
    "recorded log) could not be written.\n";

// A file name that is not UTF-8 is shown with its bytes as "\xFF" (readableText).
// Where one export goes: nowhere, beside the last file of the batch, or a named path ("-" for
// standard output).
struct Output {
    bool wanted = false;
    QString path; // empty: beside the last file

    bool toStandardOutput() const { return wanted && path == standardStream; }
};

struct Options {
    QStringList files;
    std::optional<LiveOptions> live;
    bool baudGiven = false;
    bool idleGiven = false;
    bool liveOnlyGiven = false; // --for, --count, --record-log or --reconnect
    Output csv;
    Output tlm;
    int record = 1;
    bool recordGiven = false;
    bool summary = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct Parsed {
    Options options;
    QString error; // a usage error, when not empty
};

// --name or --name=value; `value` is set only with "=".
bool matchLong(const QString& arg, QLatin1String name, std::optional<QString>& value) {
    if (arg == name) {
        value.reset();
        return true;
    }
    if (arg.startsWith(name) && arg.size() > name.size() && arg.at(name.size()) == u'=') {
        value = arg.mid(name.size() + 1);
        return true;
    }
    return false;
}

Parsed parseArguments(const QStringList& args) {
    Parsed parsed;
    Options& o = parsed.options;
    auto fail = [&parsed](const QString& error) {
        parsed.error = error;
        return parsed;
    };
    bool optionsEnded = false;
    int baud = 9600;
    std::optional<double> idle;
    std::optional<double> forSeconds;
    std::uint64_t count = 0;
    QString recordLog;
    bool reconnect = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        std::optional<QString> value;
        // The value of an option given as "--name VALUE" rather than "--name=VALUE".
        auto takeValue = [&](const QString&, std::optional<QString>& v) {
            if (!v) {
                if (i + 1 >= args.size())
                    return false;
                v = args.at(++i);
            }
            return true;
        };
        if (optionsEnded || !arg.startsWith(u'-')) {
            if (arg.isEmpty())
                return fail(QStringLiteral("an empty file name was given"));
            o.files.append(arg);
        } else if (arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            o.help = true;
        } else if (arg == QLatin1String("--version")) {
            o.version = true;
        } else if (arg == QLatin1String("-q") || arg == QLatin1String("--quiet")) {
            o.quiet = true;
        } else if (arg == QLatin1String("--summary")) {
            o.summary = true;
        } else if (matchLong(arg, QLatin1String("--csv"), value) ||
                   matchLong(arg, QLatin1String("--tlm"), value)) {
            Output& out = arg.startsWith(QLatin1String("--csv")) ? o.csv : o.tlm;
            if (value && value->isEmpty())
                return fail(arg + QStringLiteral(": the path is empty"));
            out.wanted = true;
            out.path = value.value_or(QString());
        } else if (matchLong(arg, QLatin1String("--record"), value)) {
            if (!value) {
                if (i + 1 >= args.size())
                    return fail(QStringLiteral("--record needs a record number"));
                value = args.at(++i);
            }
            bool ok = false;
            o.record = value->toInt(&ok);
            if (!ok || o.record < 1)
                return fail(QStringLiteral("--record: \"") + *value +
                            QStringLiteral("\" is no record number (1, 2, ...)"));
            o.recordGiven = true;
        } else if (matchLong(arg, QLatin1String("--kiss"), value) ||
                   matchLong(arg, QLatin1String("--serial"), value) ||
                   matchLong(arg, QLatin1String("--follow"), value)) {
            const QString name = arg.section(u'=', 0, 0);
            if (!takeValue(name, value))
                return fail(name + QStringLiteral(" needs ") +
                            (name == u"--kiss"     ? QStringLiteral("HOST:PORT")
                             : name == u"--serial" ? QStringLiteral("a device")
                                                   : QStringLiteral("a log file")));
            if (o.live)
                return fail(
                    QStringLiteral("one live source at a time: --kiss, --serial or --follow"));
            LiveOptions live;
            live.target = *value;
            if (name == u"--kiss") {
                live.source = LiveOptions::Source::Tcp;
                if (!ModemConnection::parseTcpAddress(*value))
                    return fail(QStringLiteral("--kiss: \"") + *value +
                                QStringLiteral("\" is no HOST:PORT (127.0.0.1:8001, [::1]:8001)"));
            } else {
                live.source =
                    name == u"--serial" ? LiveOptions::Source::Serial : LiveOptions::Source::Follow;
            }
            o.live = live;
        } else if (matchLong(arg, QLatin1String("--baud"), value)) {
            if (!takeValue(QStringLiteral("--baud"), value))
                return fail(QStringLiteral("--baud needs a rate"));
            bool ok = false;
            baud = value->toInt(&ok);
            if (!ok || !ModemConnection::isSupportedBaudRate(baud))
                return fail(QStringLiteral("--baud: \"") + *value +
                            QStringLiteral("\" is no serial rate (1200, 9600, 115200, ...)"));
            o.baudGiven = true;
        } else if (matchLong(arg, QLatin1String("--idle"), value) ||
                   matchLong(arg, QLatin1String("--for"), value)) {
            const QString name = arg.section(u'=', 0, 0);
            if (!takeValue(name, value))
                return fail(name + QStringLiteral(" needs a number of seconds"));
            bool ok = false;
            const double seconds = value->toDouble(&ok);
            if (!ok || !(seconds > 0) || seconds > 1e7)
                return fail(name + QStringLiteral(": \"") + *value +
                            QStringLiteral("\" is no number of seconds"));
            (name == u"--idle" ? idle : forSeconds) = seconds;
            (name == u"--idle" ? o.idleGiven : o.liveOnlyGiven) = true;
        } else if (matchLong(arg, QLatin1String("--count"), value)) {
            if (!takeValue(QStringLiteral("--count"), value))
                return fail(QStringLiteral("--count needs a number of beacons"));
            bool ok = false;
            count = value->toULongLong(&ok);
            if (!ok || count < 1)
                return fail(QStringLiteral("--count: \"") + *value +
                            QStringLiteral("\" is no number of beacons (1, 2, ...)"));
            o.liveOnlyGiven = true;
        } else if (matchLong(arg, QLatin1String("--record-log"), value)) {
            if (!takeValue(QStringLiteral("--record-log"), value) || value->isEmpty())
                return fail(QStringLiteral("--record-log needs a path"));
            recordLog = *value;
            o.liveOnlyGiven = true;
        } else if (arg == QLatin1String("--reconnect")) {
            reconnect = true;
            o.liveOnlyGiven = true;
        } else if (arg == standardStream) {
            return fail(QStringLiteral("standard input is not read; name the log files"));
        } else {
            return fail(QStringLiteral("unknown option ") + arg);
        }
    }
    if (o.help || o.version)
        return parsed;
    if (o.live) {
        if (!o.files.isEmpty())
            return fail(QStringLiteral("log files and a live source are not read together"));
        if (o.csv.wanted || o.tlm.wanted || o.summary || o.recordGiven)
            return fail(QStringLiteral("live decoding writes the table to standard output; "
                                       "leave out --csv, --tlm, --record and --summary"));
        if (o.baudGiven && o.live->source != LiveOptions::Source::Serial)
            return fail(QStringLiteral("--baud is the rate of a --serial device"));
        if (o.idleGiven && o.live->source != LiveOptions::Source::Follow)
            return fail(QStringLiteral("--idle stops following a log; it needs --follow"));
        o.live->baud = baud;
        o.live->idleSeconds = idle;
        o.live->forSeconds = forSeconds;
        o.live->count = count;
        o.live->recordLog = recordLog;
        o.live->reconnect = reconnect;
        o.live->quiet = o.quiet;
        return parsed;
    }
    if (o.baudGiven || o.idleGiven || o.liveOnlyGiven)
        return fail(QStringLiteral("--baud, --idle, --for, --count, --record-log and --reconnect "
                                   "need a live source: --kiss, --serial or --follow"));
    if (o.files.isEmpty())
        return fail(QStringLiteral("no log file given"));
    if (o.summary && (o.csv.wanted || o.tlm.wanted))
        return fail(QStringLiteral("--summary writes no table or report; leave out --csv/--tlm"));
    if (o.recordGiven && !o.tlm.wanted)
        return fail(QStringLiteral("--record chooses the record of the TLM report; add --tlm"));
    if (o.csv.toStandardOutput() && o.tlm.toStandardOutput())
        return fail(QStringLiteral("the table and the report cannot both go to standard output"));
    if (!o.csv.wanted && !o.tlm.wanted && !o.summary) {
        o.csv.wanted = true;
        o.csv.path = standardStream;
    }
    return parsed;
}

// Answers "Open Kissfile" with the files of the command line, as full paths like the dialog's,
// in the batch's order.
class ArgumentChooser : public FileChooser {
public:
    explicit ArgumentChooser(const QStringList& files) {
        for (const QString& file : files)
            m_paths.append(absoluteCleanPath(file));
        sortBatchList(m_paths);
    }
    std::optional<QStringList> chooseFiles() override { return m_paths; }
    const QStringList& paths() const { return m_paths; }

private:
    QStringList m_paths;
};

// The one rule for an output that is an input, for a named path and a name derived beside the
// last file alike: refused before anything is read, so a job that would destroy one of its
// logs does nothing at all. Returns the refusal, or "" when every output is a new file.
QString outputOverInput(const Options& o, const QStringList& batch) {
    for (const Output* out : {&o.csv, &o.tlm}) {
        if (!out->wanted || out->toStandardOutput() || batch.isEmpty())
            continue;
        if (out->path.isEmpty()) {
            const QString extension =
                out == &o.csv ? QStringLiteral(".csv") : QStringLiteral(".tlm");
            if (const Result<QString> name = deriveOutputName(batch.last(), extension, batch);
                !name.ok())
                return name.error;
        } else if (const Result<> r = refuseInputs(out->path, batch); !r.ok()) {
            return r.error;
        }
    }
    return {};
}

// The command line with file names as the program carries them (pathFromNative): a name that
// is not valid UTF-8 keeps its bytes, so it opens, and a name derived from it is written
// beside it under the same bytes. QCoreApplication::arguments() has already replaced them.
// Progress on standard error: one line per file read.
class ProgressObserver : public SessionObserver {
public:
    ProgressObserver(const TelemetrySession& session, bool quiet)
        : m_session(session)
        , m_quiet(quiet) {}
    void fileLoaded() override {
        const int count = m_session.recordCount();
        if (!m_quiet)
            printError(m_session.inputPath() + QStringLiteral(": ") +
                       QString::number(count - m_counted) + QStringLiteral(" beacons"));
        m_counted = count;
    }

private:
    const TelemetrySession& m_session;
    bool m_quiet;
    int m_counted = 0;
};

// Standard output as a device whose failures are seen (a full disk, a closed pipe).
class StandardOutput {
public:
    StandardOutput() {
        m_open = m_file.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                             QFileDevice::DontCloseHandle);
    }
    Result<> write(const DeviceWriter& writer) {
        if (!m_open)
            return {m_file.errorString()};
        return writer(m_file);
    }
    Result<> writeText(const QString& text) {
        return write([&text](QIODevice& device) {
            OutputBuffer out(device, 4096);
            out.appendUtf8(text);
            return out.finish();
        });
    }

private:
    QFile m_file;
    bool m_open = false;
};

// One line, so that a job's log holds one line per failure.
int usageError(const QString& error) {
    printError(program + QStringLiteral(": ") + error +
               QStringLiteral("; try 'savrel3-decode --help'"));
    return exitUsage;
}

// Writes one export; returns false (after saying why on standard error) when it failed.
bool writeOutput(TelemetrySession& session, const Options& o, const Output& out, bool csv,
                 StandardOutput& standardOutput) {
    const int record = o.record;
    if (out.toStandardOutput()) {
        const Result<> r = standardOutput.write([&](QIODevice& device) {
            return csv ? writeCsv(session, device) : writeTlm(session, record, device);
        });
        if (!r.ok())
            printError(program + QStringLiteral(": standard output could not be written: ") +
                       r.error);
        return r.ok();
    }
    if (out.path.isEmpty()) {
        const Result<> r = csv ? WriteCsvFile(session) : WriteTlmFile(session, record);
        if (!r.ok())
            printError(program + QStringLiteral(": ") + r.error);
        else if (!o.quiet)
            printError(session.lastStatus());
        return r.ok();
    }
    const Result<> r = csv ? writeCsv(session, out.path) : writeTlm(session, record, out.path);
    if (!r.ok())
        printError(program + QStringLiteral(": ") + out.path +
                   QStringLiteral(" could not be written: ") + r.error);
    else if (!o.quiet)
        printError(out.path + QStringLiteral(" has been written"));
    return r.ok();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(program);
    QCoreApplication::setApplicationVersion(QString::fromUtf8(programVersion));

    const Parsed parsed = parseArguments(argumentsFromNative(argc, argv));
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    const Options& o = parsed.options;
    StandardOutput standardOutput;
    if (o.help || o.version) {
        const QString text = o.help ? QString::fromLatin1(helpText)
                                    : program + QLatin1Char(' ') +
                                          QString::fromUtf8(programVersion) + QLatin1Char('\n');
        return standardOutput.writeText(text).ok() ? exitOk : exitUnwritten;
    }

    if (o.live)
        return runLiveDecode(*o.live);

    ArgumentChooser chooser(o.files);
    if (const QString refusal = outputOverInput(o, chooser.paths()); !refusal.isEmpty())
        return usageError(refusal);

    int status = exitOk;
    // QLocale::system() reads LC_ALL, then LC_NUMERIC / LC_TIME, then LANG, as the window does.
    TelemetrySession session(QLocale::system());
    ProgressObserver progress(session, o.quiet);
    session.setObserver(&progress);
    const BatchResult batch = OpenKissFiles(session, chooser);
    session.setObserver(nullptr);

    for (const QString& entry : batch.unreadable) {
        printError(program + QStringLiteral(": could not read ") + entry);
        status = exitUnreadable;
    }
    // Lost lines are news for the operator even in a quiet cron job; the file itself was read.
    for (const QString& entry : batch.skippedLines)
        printError(program + QStringLiteral(": ") + entry);
    const int count = session.recordCount();
    const QString summary = QString::number(count) + QStringLiteral(" beacons from ") +
                            QString::number(batch.filesRead) + QStringLiteral(" files");
    if (o.summary) {
        const Result<> r = standardOutput.writeText(summary + QLatin1Char('\n'));
        if (!r.ok()) {
            printError(program + QStringLiteral(": standard output could not be written: ") +
                       r.error);
            return exitUnwritten;
        }
        return status;
    }
    if (!o.quiet)
        printError(summary);
    // Nothing could be read: an older table or report stays as it is instead of being replaced
    // by an empty one.
    if (batch.filesRead == 0)
        return status;
    if (o.tlm.wanted && count > 0 && o.record > count)
        return usageError(QStringLiteral("--record ") + QString::number(o.record) +
                          QStringLiteral(": the batch has ") + QString::number(count) +
                          QStringLiteral(" records"));

    bool written = true;
    if (o.csv.wanted)
        written = writeOutput(session, o, o.csv, true, standardOutput) && written;
    if (o.tlm.wanted)
        written = writeOutput(session, o, o.tlm, false, standardOutput) && written;
    return written ? status : exitUnwritten;
}
