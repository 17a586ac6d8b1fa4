// savrel3-decode's command line read by its parser in this process: the options asked for, or
// the one usage error, for each row of arguments.

#include "app/decodeoptions.h"
#include "testmain.h"

#include <QTest>

#include <utility>

namespace {

// Turns an output choice into the short text of the describe line: empty for Nowhere, "-" for
// standard output, "beside" for the name rule beside the last input, and the path itself for a
// named file. For example, --csv alone reads back as "csv=beside" and --tlm=- as "tlm=-".
QString outputText(const OutputChoice& out) {
    switch (out.where) {
    case OutputChoice::Where::Nowhere:
        return {};
    case OutputChoice::Where::StandardOutput:
        return QStringLiteral("-");
    case OutputChoice::Where::BesideLastInput:
        return QStringLiteral("beside");
    case OutputChoice::Where::Named:
        return out.path;
    }
    // Reached only for a Where value outside the four cases; such a value prints as nothing, like
    // Nowhere.
    return {};
}

QString sourceText(LiveOptions::Source source) {
    switch (source) {
    case LiveOptions::Source::Tcp:
        return QStringLiteral("tcp");
    case LiveOptions::Source::Serial:
        return QStringLiteral("serial");
    case LiveOptions::Source::Follow:
        return QStringLiteral("follow");
    }
    return {};
}

// Appends the live fields in this fixed order, whatever order the arguments came in. That is why
// the row with "--for 2.5 --count=3 --reconnect --record-log r.kss -q" expects for, count,
// recordLog, reconnect and then liveQuiet.
void describeLive(const LiveOptions& live, QStringList& fields) {
    fields << QStringLiteral("live=") + sourceText(live.source) + QLatin1Char(':') + live.target;
    // 9600 is taken as the rate when none is given, so it is left out. The --serial row with
    // --baud 115200 prints baud=115200, and the --kiss rows print no baud at all.
    if (live.baud != 9600)
        fields << QStringLiteral("baud=%1").arg(live.baud);
    // Both times are optionals and are printed only when set, with the parsed value, so "--for
    // 2.5" reads back as for=2.5.
    if (live.idleSeconds)
        fields << QStringLiteral("idle=%1").arg(*live.idleSeconds);
    if (live.forSeconds)
        fields << QStringLiteral("for=%1").arg(*live.forSeconds);
    // A count of 0 is never printed. The usage-error rows show the parser refuses --count=0, so 0
    // here can only mean that --count was not given.
    if (live.count != 0)
        fields << QStringLiteral("count=%1").arg(live.count);
    if (!live.recordLog.isEmpty())
        fields << QStringLiteral("recordLog=") + live.recordLog;
    if (live.reconnect)
        fields << QStringLiteral("reconnect");
    // This quiet flag is separate from the top-level one. With -q and a live source, both "quiet"
    // and "liveQuiet" appear, as the modem rows expect.
    if (live.quiet)
        fields << QStringLiteral("liveQuiet");
    // Marks that the live run carries alarm checks. The --follow row with --limits and --alarms
    // shows liveHealth next to the top-level limits and alarms fields.
    if (live.health.wanted)
        fields << QStringLiteral("liveHealth");
    // The live run keeps its own copy of the InfluxDB URL. The live InfluxDB row therefore expects
    // the same URL twice, once as influx= and once as liveInflux=.
    if (!live.influx.isEmpty())
        fields << QStringLiteral("liveInflux=") + live.influx;
    if (!live.serveKiss.isEmpty())
        fields << QStringLiteral("serveKiss=") + live.serveKiss;
    if (live.serveKissStamps)
        fields << QStringLiteral("serveKissStamps");
    // Marks that the live run submits beacons; the "a live pass submitted" row shows it together
    // with the top-level submit field.
    if (live.submit.wanted)
        fields << QStringLiteral("liveSubmit");
}

// The URL is printed even when empty, so --submit without =URL reads back as "submit=" with
// nothing after it. The station is printed as the parser stores it: "dl0abc/p" comes back as
// DL0ABC/P.
void describeSubmit(const SubmitOptions& s, QStringList& fields) {
    fields << QStringLiteral("submit=") + s.url;
    if (s.dryRun)
        fields << QStringLiteral("dryRun");
    if (s.callsign)
        fields << QStringLiteral("station=") + *s.callsign;
    // The coordinates go through QString::arg(double) with its default format, so -12.5 and 3.7
    // read back just as they were typed.
    if (s.latitude)
        fields << QStringLiteral("latitude=%1").arg(*s.latitude);
    if (s.longitude)
        fields << QStringLiteral("longitude=%1").arg(*s.longitude);
    if (s.noradId)
        fields << QStringLiteral("norad=%1").arg(*s.noradId);
}

// The fields that differ from a command line without options, in one line.
QString describe(const DecodeOptions& o) {
    // Fields are appended in a fixed order: files, outputs, record, flags, limits and alarms,
    // influx, submit, live, archive. Each expected string in parsed_data follows this order.
    QStringList fields;
    // Files are joined by commas in the order they were given, so "b.kss -- -q a" reads back as
    // files=b.kss,-q,a.
    if (!o.files.isEmpty())
        fields << QStringLiteral("files=") + o.files.join(u',');
    if (o.csv.wanted())
        fields << QStringLiteral("csv=") + outputText(o.csv);
    if (o.tlm.wanted())
        fields << QStringLiteral("tlm=") + outputText(o.tlm);
    // 1 is the record used when --record is not given, so only another number is printed, such as
    // record=3 for "--record 3".
    if (o.record != 1)
        fields << QStringLiteral("record=%1").arg(o.record);
    // Each pair copies one flag with its name, so the four flags always appear in this order. For
    // example, "-q --summary" reads back as "summary quiet", not "quiet summary".
    for (const auto& [set, name] : {std::pair{o.summary, "summary"}, std::pair{o.quiet, "quiet"},
                                    std::pair{o.help, "help"}, std::pair{o.version, "version"}})
        if (set)
            fields << QString::fromLatin1(name);
    // The limits field is printed whenever health is wanted, even with no limits file. That is why
    // --alarms alone reads back as "limits= alarms=-".
    if (o.health.wanted)
        fields << QStringLiteral("limits=") + o.health.limitsFile;
    if (o.health.alarms.wanted())
        fields << QStringLiteral("alarms=") + outputText(o.health.alarms);
    if (!o.influx.isEmpty())
        fields << QStringLiteral("influx=") + o.influx;
    // The submit fields come before the live and archive fields. That is why the live submit row
    // expects "quiet submit= live=..." and the dry-run row puts dryRun before archive.
    if (o.submit.wanted)
        describeSubmit(o.submit, fields);
    if (o.live)
        describeLive(*o.live, fields);
    // Times are printed as the numbers the parser stores. The rows match the given time read as
    // UTC: "2019-02-13 00:00:00" gives 1550016000, which is 17940 days of 86400 seconds.
    if (o.archive) {
        const ArchiveChoice& a = *o.archive;
        fields << QStringLiteral("archive=") + a.location;
        if (a.import)
            fields << QStringLiteral("import");
        if (a.from)
            fields << QStringLiteral("from=%1").arg(*a.from);
        if (a.to)
            fields << QStringLiteral("to=%1").arg(*a.to);
        // The gap is printed only with passes, and then always. Without --gap it reads 600, as in
        // the "passes since a time" row; with "--gap 90" it reads 90.
        if (a.passes)
            fields << QStringLiteral("passes gap=%1").arg(a.gap);
    }
    // Fields are joined by single blanks, so a command line that sets nothing gives an empty
    // string.
    return fields.join(u' ');
}

// Turns UTF-8 literals into a QStringList so rows can be written as brace lists. An empty literal
// stays one empty argument, as the "an empty file name" row needs.
QStringList args(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

} // namespace

// Runs the parser and the help text in this process, with no program started. parsed and
// usageError share the argument lists; helpNamesEveryOption checks the help text.
class TestDecodeOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the arguments and the describe line expected from a successful parse. The
    // expected text follows describe's field order, not the argument order.
    void parsed_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("fields");
        auto row = [](const char* name, const QStringList& arguments, const char* fields) {
            QTest::newRow(name) << arguments << QString::fromUtf8(fields);
        };
        // A file with no output option still gets a table, and it goes to standard output (csv=-).
        row("a file: the table to standard output", args({"a.kss"}), "files=a.kss csv=-");
        // After --, everything counts as a file name, so "-q" becomes a file and does not turn
        // quiet on.
        row("files in the order given, options ended by --", args({"b.kss", "--", "-q", "a"}),
            "files=b.kss,-q,a csv=-");
        row("--csv without a path: beside the last file", args({"--csv", "a.kss"}),
            "files=a.kss csv=beside");
        row("named table, report to standard output", args({"--csv=out.csv", "--tlm=-", "a.kss"}),
            "files=a.kss csv=out.csv tlm=-");
        row("the report alone, its record as the next argument",
            args({"--tlm", "--record", "3", "a.kss"}), "files=a.kss tlm=beside record=3");
        row("--record=N", args({"a.kss", "--tlm=r.tlm", "--record=2"}),
            "files=a.kss tlm=r.tlm record=2");
        // A later --csv replaces an earlier one: the named x.csv gives way to the name rule beside
        // the file.
        row("the last choice of an output counts", args({"--csv=x.csv", "--csv", "a.kss"}),
            "files=a.kss csv=beside");
        row("summary and quiet", args({"-q", "--summary", "a.kss"}), "files=a.kss summary quiet");
        // -h needs no log file, and it does not stop --csv from being recorded before it.
        row("help needs nothing else", args({"--csv", "-h"}), "csv=beside help");
        row("version", args({"--version"}), "version");
        row("a modem over TCP", args({"--kiss", "127.0.0.1:8001"}), "live=tcp:127.0.0.1:8001");
        row("a modem with every stop",
            args({"--kiss=[::1]:8001", "--for", "2.5", "--count=3", "--reconnect", "--record-log",
                  "r.kss", "-q"}),
            "quiet live=tcp:[::1]:8001 for=2.5 count=3 recordLog=r.kss reconnect liveQuiet");
        row("a KISS server on a port", args({"--kiss", "127.0.0.1:8001", "--serve-kiss", "8100"}),
            "live=tcp:127.0.0.1:8001 serveKiss=8100");
        row("a KISS server on a named host",
            args({"--kiss", "127.0.0.1:8001", "--serve-kiss", "localhost:8100"}),
            "live=tcp:127.0.0.1:8001 serveKiss=localhost:8100");
        row("a KISS server with stamps",
            args({"--serve-kiss-stamps", "--serve-kiss=0.0.0.0:8100", "--follow", "p.kss"}),
            "live=follow:p.kss serveKiss=0.0.0.0:8100 serveKissStamps");
        row("a serial device and its rate", args({"--serial", "/dev/ttyUSB0", "--baud", "115200"}),
            "live=serial:/dev/ttyUSB0 baud=115200");
        row("a followed log, the idle time first", args({"--idle=1", "--follow", "pass.kss"}),
            "live=follow:pass.kss idle=1");
        row("files into InfluxDB alone",
            args({"--influx", "http://127.0.0.1:8086/write?db=s", "a.kss"}),
            "files=a.kss influx=http://127.0.0.1:8086/write?db=s");
        row("files into InfluxDB and a table",
            args({"--influx=http://h:8086/write?db=s", "--csv", "a.kss"}),
            "files=a.kss csv=beside influx=http://h:8086/write?db=s");
        // The archive range sends beacons to InfluxDB and writes no table, so no csv field
        // appears. 1767225600 is 2026-01-01 00:00:00 read as UTC, which is 20454 days.
        row("an archive range into InfluxDB 2",
            args({"--archive", "a.sqlite", "--from", "2026-01-01 00:00:00", "--influx",
                  "https://h/api/v2/write?org=o&bucket=b"}),
            "influx=https://h/api/v2/write?org=o&bucket=b archive=a.sqlite from=1767225600");
        row("a live pass into InfluxDB",
            args({"--kiss", "127.0.0.1:8001", "--influx", "http://h:8086/write?db=s"}),
            "influx=http://h:8086/write?db=s live=tcp:127.0.0.1:8001 "
            "liveInflux=http://h:8086/write?db=s");
        row("files into the archive", args({"--archive", "a.sqlite", "--import", "b.kss", "a.kss"}),
            "files=b.kss,a.kss archive=a.sqlite import");
        // An archive with no range, no import and no output still writes its table to standard
        // output.
        row("the whole archive: the table to standard output", args({"--archive=a.sqlite"}),
            "csv=- archive=a.sqlite");
        row("a day of the archive as a report beside it",
            args({"--archive", "postgresql:///passes", "--from", "2019-02-13 00:00:00", "--to",
                  "2019-02-14 00:00:00", "--tlm", "--record=2"}),
            "tlm=beside record=2 archive=postgresql:///passes from=1550016000 to=1550102400");
        // Equal --from and --to are accepted; a range that holds no time still counts as a range.
        row("an empty range is a range",
            args({"--archive", "a.sqlite", "--from=2019-02-13 12:00:00", "--to=2019-02-13 12:00:00",
                  "--summary"}),
            "summary archive=a.sqlite from=1550059200 to=1550059200");
        row("the passes with a gap", args({"--archive", "a.sqlite", "--passes", "--gap", "90"}),
            "archive=a.sqlite passes gap=90");
        row("the passes since a time",
            args({"--passes", "--from", "2019-02-13 00:00:00", "--archive", "a.sqlite", "-q"}),
            "quiet archive=a.sqlite from=1550016000 passes gap=600");
        row("limits alone: the table as before", args({"--limits", "l.ini", "a.kss"}),
            "files=a.kss csv=- limits=l.ini");
        // --alarms without a path sends the alarm table to standard output and, as the empty
        // limits field shows, needs no limits file.
        row("the alarm table alone to standard output", args({"--alarms", "a.kss"}),
            "files=a.kss limits= alarms=-");
        row("the alarm table named, beside the CSV table",
            args({"--csv", "--alarms=al.csv", "--limits=l.ini", "a.kss"}),
            "files=a.kss csv=beside limits=l.ini alarms=al.csv");
        row("live alarms to a file", args({"--follow", "p.kss", "--limits", "l", "--alarms=a"}),
            "limits=l alarms=a live=follow:p.kss liveHealth");
        // Submitting files writes no table unless one is asked for, so no csv field appears,
        // unlike a file given alone.
        row("files submitted: no table unless asked for", args({"--submit", "a.kss"}),
            "files=a.kss submit=");
        row("submitted to a server, the station on the command line",
            args({"--submit=http://127.0.0.1:8000/api/telemetry/", "--station", "dl0abc/p",
                  "--latitude=-12.5", "--longitude", "3.7", "--norad", "99999", "--csv", "a.kss"}),
            "files=a.kss csv=beside submit=http://127.0.0.1:8000/api/telemetry/ station=DL0ABC/P "
            "latitude=-12.5 longitude=3.7 norad=99999");
        row("a dry run of an archive range",
            args({"--archive", "a.sqlite", "--from", "2019-02-13 00:00:00", "--submit",
                  "--dry-run"}),
            "submit= dryRun archive=a.sqlite from=1550016000");
        row("a live pass submitted", args({"--kiss", "127.0.0.1:8001", "--submit", "-q"}),
            "quiet submit= live=tcp:127.0.0.1:8001 liveQuiet liveSubmit");
    }
    // Fails with the parser's own error text when a parse that should succeed does not, then
    // compares the describe line.
    void parsed() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, fields);
        const Result<DecodeOptions> r = parseDecodeArguments(arguments);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(describe(r.value), fields);
    }

    // Each row gives the exact one-line error the parser returns for the arguments. Where several
    // rules are broken, this is the error it reports for them.
    void usageError_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        auto row = [](const char* name, const QStringList& arguments, const char* error) {
            QTest::newRow(name) << arguments << QString::fromUtf8(error);
        };
        row("nothing", {}, "no log file given");
        row("an empty file name", args({""}), "an empty file name was given");
        row("standard input", args({"-"}), "standard input is not read; name the log files");
        row("unknown option", args({"a.kss", "--bogus"}), "unknown option --bogus");
        row("a value for an option without one", args({"--summary=1", "a.kss"}),
            "unknown option --summary=1");
        // An error after --help is still reported, so --help does not end the reading of the
        // arguments.
        row("an error after --help", args({"--help", "--bogus"}), "unknown option --bogus");
        row("an empty output path", args({"--csv=", "a.kss"}), "--csv=: the path is empty");
        row("--record without a number", args({"a.kss", "--tlm", "--record"}),
            "--record needs a record number");
        // The error quotes the rejected value and shows what is accepted: numbers from 1 up.
        row("--record 0", args({"--tlm", "--record", "0", "a.kss"}),
            "--record: \"0\" is no record number (1, 2, ...)");
        row("--kiss without an address", args({"--kiss"}), "--kiss needs HOST:PORT");
        row("--serial without a device", args({"--serial"}), "--serial needs a device");
        row("--follow without a log", args({"--follow"}), "--follow needs a log file");
        row("no HOST:PORT", args({"--kiss", "modem"}),
            "--kiss: \"modem\" is no HOST:PORT (127.0.0.1:8001, [::1]:8001)");
        row("two live sources", args({"--kiss", "127.0.0.1:8001", "--follow", "x.kss"}),
            "one live source at a time: --kiss, --serial or --follow");
        row("no serial rate", args({"--serial", "/dev/ttyS0", "--baud", "123"}),
            "--baud: \"123\" is no serial rate (1200, 9600, 115200, ...)");
        row("no idle time", args({"--follow", "x.kss", "--idle", "0"}),
            "--idle: \"0\" is no number of seconds");
        row("no time to run", args({"--kiss", "127.0.0.1:8001", "--for=abc"}),
            "--for: \"abc\" is no number of seconds");
        row("no beacon count", args({"--count=0", "--kiss", "127.0.0.1:8001"}),
            "--count: \"0\" is no number of beacons (1, 2, ...)");
        row("an empty recorded log", args({"--record-log=", "--kiss", "127.0.0.1:8001"}),
            "--record-log needs a path");
        row("files and a live source", args({"--kiss", "127.0.0.1:8001", "a.kss"}),
            "log files and a live source are not read together");
        row("an output with a live source", args({"--kiss", "127.0.0.1:8001", "--csv"}),
            "live decoding writes the table to standard output; "
            "leave out --csv, --tlm, --record and --summary");
        row("a rate without a serial device", args({"--kiss", "127.0.0.1:8001", "--baud", "9600"}),
            "--baud is the rate of a --serial device");
        row("an idle time without a followed log", args({"--serial", "/dev/ttyS0", "--idle", "1"}),
            "--idle stops following a log; it needs --follow");
        row("a live option without a source", args({"--reconnect", "a.kss"}),
            "--baud, --idle, --for, --count, --record-log, --reconnect, --serve-kiss and "
            "--serve-kiss-stamps need a live source: --kiss, --serial or --follow");
        row("a KISS server without a live source", args({"--serve-kiss", "8100", "a.kss"}),
            "--baud, --idle, --for, --count, --record-log, --reconnect, --serve-kiss and "
            "--serve-kiss-stamps need a live source: --kiss, --serial or --follow");
        row("a KISS server on a bad port",
            args({"--kiss", "127.0.0.1:8001", "--serve-kiss", "99999"}),
            "--serve-kiss: \"99999\" is not a port: a whole number from 1 to 65535 is expected");
        row("a KISS server on no address",
            args({"--kiss", "127.0.0.1:8001", "--serve-kiss", "::1:8100"}),
            "--serve-kiss: \"::1:8100\" is not an address to listen on: [HOST:]PORT is "
            "expected, HOST an IP address or localhost, as 8100, 0.0.0.0:8100 or [::1]:8100");
        row("stamps without a KISS server",
            args({"--kiss", "127.0.0.1:8001", "--serve-kiss-stamps"}),
            "--serve-kiss-stamps stamps the frames of the KISS server; add --serve-kiss");
        // The message leaves out the user and password part of the URL, but shows the rest of it.
        row("InfluxDB at no http URL, the token not shown",
            args({"--influx", "ftp://u:T0KEN@h/write?db=s", "a.kss"}),
            "--influx: \"ftp://h/write?db=s\" is not a server's address: an http:// or "
            "https:// URL is needed");
        row("InfluxDB without a database", args({"--influx", "http://h:8086/write", "a.kss"}),
            "--influx: \"http://h:8086/write\" names no database: .../write?db=NAME");
        row("InfluxDB without a URL", args({"a.kss", "--influx"}),
            "--influx needs an InfluxDB write URL");
        row("InfluxDB with an import",
            args({"--archive", "a.sqlite", "--import", "--influx", "http://h/write?db=s", "a.kss"}),
            "--influx sends decoded beacons; leave out --import and --passes");
        row("a summary and an output", args({"--summary", "--csv", "a.kss"}),
            "--summary writes no table or report; leave out --csv/--tlm");
        row("a record without the report", args({"--record", "2", "a.kss"}),
            "--record chooses the record of the TLM report; add --tlm");
        row("both to standard output", args({"--csv=-", "--tlm=-", "a.kss"}),
            "the table and the report cannot both go to standard output");
        row("--archive without an archive", args({"--archive"}),
            "--archive needs an archive (a file or a postgresql:// URL)");
        row("an empty archive", args({"--archive=", "--import", "a.kss"}),
            "--archive needs an archive (a file or a postgresql:// URL)");
        row("no time", args({"--archive", "a.sqlite", "--from", "yesterday"}),
            "--from: \"yesterday\" is no time YYYY-MM-DD HH:MM:SS");
        row("no such time", args({"--archive", "a.sqlite", "--to", "2019-02-30 00:00:00"}),
            "--to: \"2019-02-30 00:00:00\" is no time YYYY-MM-DD HH:MM:SS");
        row("--from after --to",
            args({"--archive", "a.sqlite", "--from", "2019-02-14 00:00:00", "--to",
                  "2019-02-13 00:00:00"}),
            "--from is after --to");
        row("no gap", args({"--archive", "a.sqlite", "--passes", "--gap", "0"}),
            "--gap: \"0\" is no number of seconds (1, 2, ...)");
        row("an archive option without the archive", args({"--passes"}),
            "--import, --from, --to, --passes and --gap need an archive: --archive ARCHIVE");
        row("an import without files", args({"--archive", "a.sqlite", "--import"}),
            "--import needs the files to archive");
        row("an import and a range",
            args({"--archive", "a.sqlite", "--import", "a.kss", "--to", "2019-02-14 00:00:00"}),
            "--import archives the files; --from, --to, --passes and --gap read the archive");
        row("an import and a table", args({"--archive", "a.sqlite", "--import", "a.kss", "--csv"}),
            "--import writes no table or report; leave out --csv, --tlm, --record and --summary");
        row("files without --import", args({"--archive", "a.sqlite", "a.kss"}),
            "files go into the archive with --import");
        row("the passes and a table", args({"--archive", "a.sqlite", "--passes", "--csv=x.csv"}),
            "--passes writes the pass table to standard output; "
            "leave out --csv, --tlm, --record and --summary");
        row("a gap without the passes", args({"--archive", "a.sqlite", "--gap", "60"}),
            "--gap is the longest gap within a pass; add --passes");
        // The same output rule as for files holds for an archive range: --summary together with
        // --tlm is refused with the same text.
        row("the archive's rules for outputs",
            args({"--archive", "a.sqlite", "--summary", "--tlm"}),
            "--summary writes no table or report; leave out --csv/--tlm");
        row("the archive and a live source",
            args({"--archive", "a.sqlite", "--kiss", "127.0.0.1:8001"}),
            "a live source and the archive are not used together; leave out --archive and "
            "--import, --from, --to, --passes and --gap");
        row("--limits without a file", args({"a.kss", "--limits"}), "--limits needs a limits file");
        row("an empty alarm path", args({"--alarms=", "a.kss"}), "--alarms=: the path is empty");
        row("alarms and the table to standard output", args({"--alarms", "--csv=-", "a.kss"}),
            "the alarm table goes to standard output; give --csv, --tlm or --summary a path or "
            "--alarms=PATH");
        row("alarms and the summary to standard output", args({"--summary", "--alarms", "a.kss"}),
            "the alarm table goes to standard output; give --csv, --tlm or --summary a path or "
            "--alarms=PATH");
        row("live alarms to standard output", args({"--kiss", "127.0.0.1:8001", "--alarms"}),
            "live decoding writes the table to standard output; give the alarm table a path: "
            "--alarms=PATH");
        row("a server that is not http", args({"--submit=ftp://example.org/", "a.kss"}),
            "--submit: \"ftp://example.org/\" is not an http:// or https:// URL");
        row("an empty server", args({"--submit=", "a.kss"}),
            "--submit: \"\" is not an http:// or https:// URL");
        row("a latitude beyond the pole", args({"--submit", "--latitude", "95", "a.kss"}),
            "--latitude: \"95\" is not a latitude (decimal degrees from -90 to 90, north "
            "positive)");
        row("a longitude that is no number", args({"--submit", "--longitude=east", "a.kss"}),
            "--longitude: \"east\" is not a longitude (decimal degrees from -180 to 180, east "
            "positive)");
        row("a NORAD number that is not a number", args({"--submit", "--norad", "ISS", "a.kss"}),
            "--norad: \"ISS\" is not a NORAD catalogue number (1, 2, ...)");
        row("a call sign with a blank", args({"--submit", "--station", "DL0 ABC", "a.kss"}),
            "--station: \"DL0 ABC\" is not a call sign (letters, digits, \"-\" and \"/\")");
        row("the station without --submit", args({"--station", "DL0ABC", "a.kss"}),
            "--station, --latitude, --longitude and --norad go with --submit or --influx");
        row("a dry run without --submit",
            args({"--dry-run", "--influx", "http://127.0.0.1:8086/write?db=s", "a.kss"}),
            "--dry-run goes with --submit");
        row("a dry run and the table on standard output",
            args({"--submit", "--dry-run", "--csv=-", "a.kss"}),
            "--dry-run prints the requests on standard output; give --csv, --tlm and --alarms a "
            "PATH and leave out --summary");
        row("a dry run live", args({"--kiss", "127.0.0.1:8001", "--submit", "--dry-run"}),
            "--dry-run prints the requests on standard output, where live decoding writes its "
            "table; try it with files or an archive range");
        row("an import submitted", args({"--archive", "a.sqlite", "--import", "--submit", "a.kss"}),
            "--submit uploads the beacons of an archive range; leave out --import");
    }
    // Only the error text is compared. A row whose arguments parse fails as soon as its error text
    // differs from the one expected.
    void usageError() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const Result<DecodeOptions> r = parseDecodeArguments(arguments);
        QCOMPARE(r.error, error);
    }

    // Every option the parser knows is in the help, with its value as the parser takes it.
    void helpNamesEveryOption_data() {
        // One row per help label, named by the label itself, with its value written the way the
        // parser takes it, as in "--record N" or "--csv[=PATH]".
        QTest::addColumn<QString>("option");
        for (const char* option : {"--csv[=PATH]",
                                   "--tlm[=PATH]",
                                   "--record N",
                                   "--summary",
                                   "-q, --quiet",
                                   "-h, --help",
                                   "--version",
                                   "--kiss HOST:PORT",
                                   "--serial DEVICE",
                                   "--baud N",
                                   "--follow LOG",
                                   "--idle SECONDS",
                                   "--for SECONDS",
                                   "--count N",
                                   "--record-log PATH",
                                   "--reconnect",
                                   "--archive ARCHIVE",
                                   "--import",
                                   "--from TIME",
                                   "--to TIME",
                                   "--passes",
                                   "--gap SECONDS",
                                   "--limits FILE",
                                   "--alarms[=PATH]",
                                   "--serve-kiss [HOST:]PORT",
                                   "--serve-kiss-stamps",
                                   "--influx URL",
                                   "--submit[=URL]",
                                   "--dry-run",
                                   "--station CALL",
                                   "--latitude DEG",
                                   "--longitude DEG",
                                   "--norad N"})
            QTest::newRow(option) << QString::fromLatin1(option);
    }
    void helpNamesEveryOption() {
        QFETCH(QString, option);
        // Its text beside it, or, for a label longer than the column, on the next line.
        const QString help = decodeHelpText();
        // The newline and two blanks mean the label must start an indented help line; text inside
        // another option's description does not count.
        const QString label = QStringLiteral("\n  ") + option;
        // A blank or a newline must follow the label, so a label cannot match just the start of a
        // longer one. The newline is for a label that is wider than its column.
        QVERIFY(help.contains(label + u' ') || help.contains(label + u'\n'));
    }
};

SAVREL3_TEST_MAIN(TestDecodeOptions)
#include "tst_decodeoptions.moc"
