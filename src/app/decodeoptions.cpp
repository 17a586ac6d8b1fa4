/*
 * Parses the savrel3-decode command line and builds its help from optionTable, one row per option
 * giving its names, value kind, error words, help text and mode. parseDecodeArguments walks the
 * arguments; readOption finds an option's row with findRow, takes its value from "=VALUE" or the
 * next argument, checks it, and apply stores it in a Parsing record that also logs every option
 * taken. Once everything is read, checkShare and then either checkLive or checkOffline (which
 * leads to checkArchive and checkOutputs) enforce the rules between options and copy the live or
 * archive part into DecodeOptions. decodeHelpText lays out the same rows, so a new row is both
 * accepted and documented.
 */
#include "decodeoptions.h"

#include "config/sharingchoice.h"
#include "config/station.h"
#include "intake/modemconnection.h"
#include "share/influxfeed.h"
#include "text/stamptext.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

using Id = OptionRow::Id;
using Value = OptionRow::Value;

// In the order --help lists them; the live ones (sources and Live) in the help's second part.
// An empty value of an option that takes one "=VALUE" only is "the path is empty"; of one that
// needs a value, that value missing.
constexpr std::array optionTable{
    OptionRow{Id::Csv, "--csv", nullptr, Value::Optional, "PATH", nullptr, true, nullptr,
              "write the CSV table to PATH (\"-\" is standard output); without PATH,\n"
              "beside the last file of the batch (/data/a.kss gives /data/a.csv)",
              OptionMode::Offline},
    OptionRow{Id::Tlm, "--tlm", nullptr, Value::Optional, "PATH", nullptr, true, nullptr,
              "write the TLM report of one record to PATH (\"-\" is standard output);\n"
              "without PATH, beside the last file of the batch (a.tlm)",
              OptionMode::Offline},
    OptionRow{Id::Record, "--record", nullptr, Value::Required, "N", "a record number", false,
              "is no record number (1, 2, ...)", "the record the TLM report shows (default 1)",
              OptionMode::Offline},
    OptionRow{Id::Summary, "--summary", nullptr, Value::None, nullptr, nullptr, false, nullptr,
              "decode only; print \"N beacons from M files\" on standard output",
              OptionMode::Offline},
    OptionRow{Id::Limits, "--limits", nullptr, Value::Required, "FILE", "a limits file", true,
              nullptr,
              "judge the beacons against the limits file FILE alone (without it,\n"
              "--alarms reads limits.ini beside the program, then the user's own);\n"
              "exit status 4 when a parameter entered a red state",
              OptionMode::Any},
    OptionRow{Id::Alarms, "--alarms", nullptr, Value::Optional, "PATH", nullptr, true, nullptr,
              "write the alarm table (each change of a parameter's state) to\n"
              "standard output, or to PATH; live, PATH is needed and the rows are\n"
              "appended as they happen",
              OptionMode::Any},
    OptionRow{Id::Influx, "--influx", nullptr, Value::Required, "URL", "an InfluxDB write URL",
              true, nullptr,
              "write one point per beacon with a reception time to InfluxDB: URL is\n"
              "http://HOST:8086/write?db=NAME (1.x) or .../api/v2/write?org=ORG&\n"
              "bucket=BUCKET (2.x); a token in the URL or in INFLUX_TOKEN is never shown",
              OptionMode::Any},
    OptionRow{Id::Quiet, "--quiet", "-q", Value::None, nullptr, nullptr, false, nullptr,
              "no progress and no summary on standard error (errors still)", OptionMode::Any},
    OptionRow{Id::Help, "--help", "-h", Value::None, nullptr, nullptr, false, nullptr,
              "show this help and exit", OptionMode::Any},
    OptionRow{Id::Version, "--version", nullptr, Value::None, nullptr, nullptr, false, nullptr,
              "show the version and exit", OptionMode::Any},
    OptionRow{Id::Kiss, "--kiss", nullptr, Value::Required, "HOST:PORT", "HOST:PORT", false,
              "is no HOST:PORT (127.0.0.1:8001, [::1]:8001)",
              "a modem's KISS port over TCP (HOST a name, an IPv4 address or an\n"
              "IPv6 address in brackets: [::1]:8001)",
              OptionMode::LiveSource},
    OptionRow{Id::Serial, "--serial", nullptr, Value::Required, "DEVICE", "a device", false,
              nullptr,
              "a serial KISS TNC or a modem's pseudo terminal, read only; what is\n"
              "no terminal device is refused (\"not a serial device\")",
              OptionMode::LiveSource},
    OptionRow{Id::Baud, "--baud", nullptr, Value::Required, "N", "a rate", false,
              "is no serial rate (1200, 9600, 115200, ...)",
              "the serial device's baud rate (default 9600)", OptionMode::Live},
    OptionRow{Id::Follow, "--follow", nullptr, Value::Required, "LOG", "a log file", false, nullptr,
              "a KISS log a recorder is still writing: what is there, then what\n"
              "is appended; a truncated or renamed log is followed on, a deleted one\n"
              "waited for under its name",
              OptionMode::LiveSource},
    OptionRow{Id::Idle, "--idle", nullptr, Value::Required, "SECONDS", "a number of seconds", false,
              "is no number of seconds", "with --follow: stop after SECONDS without growth",
              OptionMode::Live},
    OptionRow{Id::For, "--for", nullptr, Value::Required, "SECONDS", "a number of seconds", false,
              "is no number of seconds", "stop after SECONDS", OptionMode::Live},
    OptionRow{Id::Count, "--count", nullptr, Value::Required, "N", "a number of beacons", false,
              "is no number of beacons (1, 2, ...)", "stop after N beacons", OptionMode::Live},
    OptionRow{Id::RecordLog, "--record-log", nullptr, Value::Required, "PATH", "a path", true,
              nullptr,
              "append what is received to the KISS log PATH, each frame behind\n"
              "its reception time, as the ground-station recorder writes it",
              OptionMode::Live},
    OptionRow{Id::Reconnect, "--reconnect", nullptr, Value::None, nullptr, nullptr, false, nullptr,
              "try a refused or dropped connection again (1, 2, 4 ... 30 s)", OptionMode::Live},
    OptionRow{Id::ServeKiss, "--serve-kiss", nullptr, Value::Required, "[HOST:]PORT", "[HOST:]PORT",
              false, nullptr,
              "hand every received frame, KISS-escaped, to the clients of a KISS\n"
              "TCP server on PORT (127.0.0.1 unless HOST is given); a client with\n"
              "1 MiB waiting for it is dropped",
              OptionMode::Live},
    OptionRow{Id::ServeKissStamps, "--serve-kiss-stamps", nullptr, Value::None, nullptr, nullptr,
              false, nullptr,
              "with --serve-kiss: each frame behind a time stamp frame (command 09,\n"
              "milliseconds since 1970 as 8 bytes big-endian), as gr-satellites writes;\n"
              "the source's own time stamp frames are then not passed on",
              OptionMode::Live},
    OptionRow{Id::Archive, "--archive", nullptr, Value::Required, "ARCHIVE",
              "an archive (a file or a postgresql:// URL)", true, nullptr,
              "the beacon archive: an SQLite file (made when missing) or a\n"
              "PostgreSQL database as a postgresql:// URL",
              OptionMode::Archive},
    OptionRow{Id::Import, "--import", nullptr, Value::None, nullptr, nullptr, false, nullptr,
              "read the FILEs into the archive; \"N beacons added, M already\n"
              "archived\" on standard error",
              OptionMode::InArchive},
    OptionRow{Id::From, "--from", nullptr, Value::Required, "TIME", "a time (YYYY-MM-DD HH:MM:SS)",
              false, "is no time YYYY-MM-DD HH:MM:SS",
              "the archived beacons from TIME (UTC, YYYY-MM-DD HH:MM:SS) on",
              OptionMode::InArchive},
    OptionRow{Id::To, "--to", nullptr, Value::Required, "TIME", "a time (YYYY-MM-DD HH:MM:SS)",
              false, "is no time YYYY-MM-DD HH:MM:SS", "the archived beacons before TIME (UTC)",
              OptionMode::InArchive},
    OptionRow{Id::Passes, "--passes", nullptr, Value::None, nullptr, nullptr, false, nullptr,
              "the pass table on standard output: pass;start;end;beacons", OptionMode::InArchive},
    OptionRow{Id::Gap, "--gap", nullptr, Value::Required, "SECONDS", "a number of seconds", false,
              "is no number of seconds (1, 2, ...)",
              "with --passes: the longest gap within a pass (default 600)", OptionMode::InArchive},
    OptionRow{Id::Submit, "--submit", nullptr, Value::Optional, "URL", nullptr, false,
              "is not an http:// or https:// URL",
              "upload each beacon that has a reception time to the SiDS server URL\n"
              "(default: SIDS_URL of conf.ini, else the SatNOGS database); files\n"
              "and archive ranges then write a table only when --csv, --tlm or\n"
              "--summary asks for one",
              OptionMode::Share},
    OptionRow{Id::DryRun, "--dry-run", nullptr, Value::None, nullptr, nullptr, false, nullptr,
              "with --submit: print the requests on standard output, send nothing\n"
              "and leave the outbox as it is",
              OptionMode::Share},
    OptionRow{Id::Station, "--station", nullptr, Value::Required, "CALL", "a call sign", false,
              "is not a call sign (letters, digits, \"-\" and \"/\")",
              "the station's call sign (STATION_CALLSIGN), also the InfluxDB points' tag",
              OptionMode::Share},
    OptionRow{Id::Latitude, "--latitude", nullptr, Value::Required, "DEG", "decimal degrees", false,
              "is not a latitude (decimal degrees from -90 to 90, north positive)",
              "the station's latitude, north positive (STATION_LATITUDE)", OptionMode::Share},
    OptionRow{Id::Longitude, "--longitude", nullptr, Value::Required, "DEG", "decimal degrees",
              false, "is not a longitude (decimal degrees from -180 to 180, east positive)",
              "the station's longitude, east positive (STATION_LONGITUDE)", OptionMode::Share},
    OptionRow{Id::Norad, "--norad", nullptr, Value::Required, "N", "a NORAD catalogue number",
              false, "is not a NORAD catalogue number (1, 2, ...)",
              "the satellite's NORAD catalogue number (NORAD_ID)", OptionMode::Share},
};

// Printed first; decodeHelpText follows it with the rows of HelpPart::Options.
const char* const helpIntro =
    "Usage: savrel3-decode [OPTION]... FILE...\n"
    "       savrel3-decode --kiss HOST:PORT | --serial DEVICE [--baud N] |\n"
    "                      --follow LOG [--idle SECONDS]  [LIVE OPTION]...\n"
    "       savrel3-decode --archive ARCHIVE --import FILE...\n"
    "       savrel3-decode --archive ARCHIVE [--from TIME] [--to TIME] [OPTION]...\n"
    "       savrel3-decode --archive ARCHIVE --passes [--gap SECONDS] [--from TIME] [--to TIME]\n"
    "       savrel3-decode --submit[=URL] [--dry-run] [--station CALL] [--latitude DEG]\n"
    "                      [--longitude DEG] [--norad N]  FILE... | ARCHIVE RANGE | LIVE SOURCE\n"
    "Decodes the Savrel-3 beacons in the FILEs, read as one batch in ascending name order,\n"
    "and writes the CSV table to standard output. A FILE is a KISS log (the recorder's, or\n"
    "gr-satellites' with its millisecond time stamps) or a SatNOGS DB frame export (lines\n"
    "\"YYYY-MM-DD HH:MM:SS|HEX\", also after a header line and \"#\" comments, with an ISO\n"
    "\"T\", fractional seconds (dropped), a \"Z\" or \",\" for \"|\"; read oldest first, repeated\n"
    "lines once), told by its content, not its name.\n"
    "\n";

// Goes before the live rows; helpLiveEnd follows them.
const char* const helpLiveIntro =
    "\n"
    "Live: the beacons a modem hears, or a recorder appends to a log, as they come; the CSV\n"
    "header once the source is open, then one row per beacon the moment it is decoded.\n";

// Goes before the rows of the Archive and InArchive modes.
const char* const helpArchiveIntro =
    "\n"
    "Archive: every beacon imported, once (the same 75 bytes heard at most 2 s apart are one\n"
    "beacon, which keeps its first time and all its files), read back in reception-time order\n"
    "(beacons without a time first, then in import order) with --csv, --tlm, --record and\n"
    "--summary as for files; without PATH beside the archive file (a.sqlite gives a.csv).\n"
    "A range with --from or --to holds only beacons that have a reception time.\n";

// Goes before the rows of the Share mode.
const char* const helpShareIntro =
    "\n"
    "Sharing: nothing is sent to a SiDS server unless --submit is given, nor to InfluxDB\n"
    "without --influx. Each beacon is written to the outbox\n"
    "($XDG_DATA_HOME/savrel3-decoder/outbox.sqlite) first and leaves it when the server has\n"
    "accepted it (2xx) or refused it (4xx, kept with the answer); 5xx answers, 408 and 429,\n"
    "time-outs and refused connections are tried again after 1, 2, 4 ... 60 s. The same\n"
    "command run again sends only what was not acknowledged. Files and archive ranges are\n"
    "sent with their reception times; a beacon without one is not sent and is counted. A run\n"
    "of files or an archive range ends when nothing waits, after an hour without progress,\n"
    "or on SIGINT or SIGTERM, saying what still waits in the outbox; live, the uploads go on\n"
    "after the pass the same way. The station's values override the user's conf.ini\n"
    "(STATION_CALLSIGN, STATION_LATITUDE, STATION_LONGITUDE, NORAD_ID, SIDS_URL), the only\n"
    "keys read from it.\n";

const char* const helpLiveEnd =
    "Live decoding also ends at the end of the stream (the modem closes the connection, the\n"
    "device goes away) and on SIGINT or SIGTERM, with rows and recorded log complete. A\n"
    "modem's beacons are stamped with the computer's clock in UTC; a log's with its own.\n";

// Closes the help after the share rows.
const char* const helpEnd =
    "\n"
    "With --tlm or --alarms and no --csv, the CSV table is not written. Numbers and dates follow "
    "the locale\n"
    "(LC_ALL, LC_NUMERIC, LC_TIME, LANG); LC_ALL=C gives \".\" decimals.\n"
    "\n"
    "Lines of an export that are not valid are skipped; standard error names the file, how\n"
    "many and the first one, also with --quiet, and counts the frames longer than 64 KiB\n"
    "and an export's repeated lines that were dropped. A file read as a log that gave no\n"
    "beacon but holds text is named with its first line. SIGINT or SIGTERM while a table or\n"
    "report is written stops it: an older file stays, no temporary file is left behind, and\n"
    "the program ends by the signal. An output that is one of the input files\n"
    "(the same file, also through a symbolic or a hard link) is refused before anything is\n"
    "read, whether named or derived.\n"
    "\n"
    "Live, with --limits or --alarms, each change of a parameter's state is also told on\n"
    "standard error as it happens; and with or without, \"no beacon for N s\" when none has\n"
    "arrived for N seconds (stale_after in the limits file's [live] section, default 120).\n"
    "Both are told also with --quiet.\n"
    "\n"
    "Exit status: 0 success; 1 usage error, an output that is an input file, or a limits\n"
    "file that is refused (FILE:LINE: reason; nothing is read or written); 2 an input file\n"
    "could not be read (the others are still decoded and written), or the live source could\n"
    "not be connected or opened, or the archive could not be opened or read (not an archive\n"
    "of this program, a newer schema, a server out of reach); 3 an output (or the recorded\n"
    "log) could not be written, InfluxDB refused points or could not be reached (--influx),\n"
    "the KISS server could not listen (--serve-kiss), or the TLM report was not written\n"
    "because the batch has no beacon or no record N (--record N; the other outputs are still\n"
    "written), or an import could not be archived (nothing of it is), or with --submit\n"
    "beacons still wait in the outbox or were rejected; 4 a parameter entered a red state and\n"
    "nothing else failed.\n";

// The columns at which the help texts start, in the options part and in the live and archive
// parts.
constexpr qsizetype optionsHelpColumn = 17;
// Used for the live, archive and share parts alike, so the label "  --follow LOG " (15 characters)
// is padded to 23.
constexpr qsizetype liveHelpColumn = 23;

// The parts of the help, each listing the rows of its modes.
enum class HelpPart { Options, Live, Archive, Share };

// Any and Offline leave the switch and fall to the return after it, into the options part.
HelpPart helpPartOf(OptionMode mode) {
    switch (mode) {
    case OptionMode::LiveSource:
    case OptionMode::Live:
        return HelpPart::Live;
    case OptionMode::Archive:
    case OptionMode::InArchive:
        return HelpPart::Archive;
    case OptionMode::Share:
        return HelpPart::Share;
    case OptionMode::Any:
    case OptionMode::Offline:
        break;
    }
    return HelpPart::Options;
}

// "--a, --b and --c": the names of the rows of one mode, in the table's order.
QString namesOf(OptionMode mode, const char* lastJoin) {
    // The names are collected in the table's order, so messages list them as --help does.
    QStringList names;
    for (const OptionRow& row : optionTable)
        if (row.mode == mode)
            names.append(QLatin1String(row.name));
    QString text = names.join(QStringLiteral(", "));
    // With several names only the last ", " becomes the join: the LiveSource rows give "--kiss,
    // --serial, --follow", and then "--kiss, --serial or --follow"; a single name stays as it is.
    if (names.size() > 1) {
        const qsizetype last = text.lastIndexOf(QStringLiteral(", "));
        text.replace(last, 2,
                     QString(QLatin1Char(' ') + QLatin1String(lastJoin) + QLatin1Char(' ')));
    }
    return text;
}

// The command line as far as it has been read.
struct Parsing {
    // The options being built; the live and archive choices are kept apart and copied into it only
    // when their checks pass.
    DecodeOptions options;
    // Copied into options.live by checkLive.
    LiveOptions live;
    // Set by chooseSource; it decides whether checkLive or checkOffline judges the command line.
    bool liveSource = false;
    // Copied into options.archive by checkArchive.
    ArchiveChoice archive;
    // Kept apart from the location, since the location alone does not record whether --archive was
    // given.
    bool archiveGiven = false;
    // Each option taken, in command-line order, with repeats kept; an option is logged only after
    // apply accepted it.
    std::vector<Id> given;

    // A linear search, enough for a command line's few options.
    bool isGiven(Id id) const { return std::find(given.begin(), given.end(), id) != given.end(); }
    bool anyGiven(OptionMode mode) const {
        for (const OptionRow& row : optionTable)
            if (row.mode == mode && isGiven(row.id))
                return true;
        return false;
    }
};

// The row `arg` names and its "=VALUE", if any.
const OptionRow* findRow(const QString& arg, std::optional<QString>& value) {
    // The first row that matches, in the table's order, wins: an exact long or short name, or, for
    // a row that takes a value, its name followed by "=".
    for (const OptionRow& row : optionTable) {
        const QLatin1String name(row.name);
        if (arg == name || (row.shortName && arg == QLatin1String(row.shortName)))
            return &row;
        // The "=" must follow the name directly, so "--serve-kiss-stamps" is not read as
        // --serve-kiss with a value and goes on to match its own row.
        if (row.value != Value::None && arg.size() > name.size() && arg.startsWith(name) &&
            arg.at(name.size()) == u'=') {
            // May be empty: "--csv=" gives "", which readOption refuses for rows that refuse an
            // empty value.
            value = arg.mid(name.size() + 1);
            return &row;
        }
    }
    // No row matched: readOption turns this into its usage error.
    return nullptr;
}

// With "=PATH" a named path ("-" standard output), without beside the last file; the last of
// several choices counts.
void chooseOutput(OutputChoice& out, const std::optional<QString>& value) {
    // Without a value the path is left empty and the name is derived later beside the last input;
    // "-" means standard output; anything else is a named path.
    if (!value)
        out = {OutputChoice::Where::BesideLastInput, {}};
    else if (*value == u"-")
        out = {OutputChoice::Where::StandardOutput, *value};
    else
        out = {OutputChoice::Where::Named, *value};
}

// A second live source never gets here: readOption refuses it first, by this flag.
void chooseSource(Parsing& p, LiveOptions::Source source, const QString& target) {
    p.live.source = source;
    p.live.target = target;
    p.liveSource = true;
}

// The range is above 0 and up to 1e7 seconds; NaN fails !(s > 0), and infinity fails s > 1e7.
bool takeSeconds(const QString& value, std::optional<double>& seconds) {
    bool ok = false;
    const double s = value.toDouble(&ok);
    if (!ok || !(s > 0) || s > 1e7)
        return false;
    seconds = s;
    return true;
}

// A UTC time "YYYY-MM-DD HH:MM:SS" as seconds after 1970.
bool takeTime(const QString& value, std::optional<std::int64_t>& seconds) {
    // readStampText checks the text; on anything but StampTextCheck::Ok false is returned and
    // seconds is left unset.
    std::int64_t s = 0;
    const QByteArray text = value.toLatin1();
    if (value.size() != text.size() ||
        readStampText(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                      s) != StampTextCheck::Ok)
        return false;
    seconds = s;
    return true;
}

// A station value checked as conf.ini's is; false when it is none.
template <typename T> bool take(const Result<T>& parsed, std::optional<T>& into) {
    // into is left as it was when the value is refused.
    if (!parsed.ok())
        return false;
    into = parsed.value;
    return true;
}

// What one option does; false when its value is not one (row.notAValue says why).
bool apply(const OptionRow& row, const std::optional<QString>& value, Parsing& p) {
    // A Required row always has its value here, because readOption fetched it or failed first, so
    // such cases dereference value without a check.
    DecodeOptions& o = p.options;
    bool ok = true;
    switch (row.id) {
    case Id::Csv:
        chooseOutput(o.csv, value);
        break;
    case Id::Tlm:
        chooseOutput(o.tlm, value);
        break;
    case Id::Record:
        // A value that is not a number, 0 or a negative number is refused.
        o.record = value->toInt(&ok);
        return ok && o.record >= 1;
    case Id::Summary:
        o.summary = true;
        break;
    case Id::Quiet:
        o.quiet = true;
        break;
    case Id::Help:
        o.help = true;
        break;
    case Id::Version:
        o.version = true;
        break;
    case Id::Kiss:
        // The source is recorded before the address is checked; a false return ends parsing
        // anyway.
        chooseSource(p, LiveOptions::Source::Tcp, *value);
        return ModemConnection::parseTcpAddress(*value).has_value();
    case Id::Serial:
        chooseSource(p, LiveOptions::Source::Serial, *value);
        break;
    case Id::Follow:
        chooseSource(p, LiveOptions::Source::Follow, *value);
        break;
    case Id::Baud:
        // Refused unless ModemConnection supports the rate.
        p.live.baud = value->toInt(&ok);
        return ok && ModemConnection::isSupportedBaudRate(p.live.baud);
    case Id::Idle:
        return takeSeconds(*value, p.live.idleSeconds);
    case Id::For:
        return takeSeconds(*value, p.live.forSeconds);
    case Id::Count:
        // 0 beacons is refused, like a value that is not a number.
        p.live.count = value->toULongLong(&ok);
        return ok && p.live.count >= 1;
    case Id::RecordLog:
        p.live.recordLog = *value;
        break;
    case Id::Reconnect:
        p.live.reconnect = true;
        break;
    case Id::ServeKiss:
        p.live.serveKiss = *value; // checked in readOption, in the window's words
        break;
    case Id::ServeKissStamps:
        p.live.serveKissStamps = true;
        break;
    case Id::Influx:
        o.influx = *value; // checked in readOption: its refusal must not show the token
        break;
    case Id::Archive:
        // archiveGiven is what checkOffline tests, not the location.
        p.archive.location = *value;
        p.archiveGiven = true;
        break;
    case Id::Import:
        p.archive.import = true;
        break;
    case Id::From:
        return takeTime(*value, p.archive.from);
    case Id::To:
        return takeTime(*value, p.archive.to);
    case Id::Passes:
        p.archive.passes = true;
        break;
    case Id::Gap:
        // A gap of 0 or less is refused.
        p.archive.gap = value->toLongLong(&ok);
        return ok && p.archive.gap >= 1;
    case Id::Limits:
        // A limits file turns judging on, as --alarms does.
        o.health.wanted = true;
        o.health.limitsFile = *value;
        break;
    case Id::Submit: {
        // Set even without a URL; the help text describes the default used then.
        o.submit.wanted = true;
        if (!value)
            break;
        const Result<QUrl> url = parseServerUrl(*value);
        // The text is stored even when parsing failed, but the false return ends parsing with the
        // row's error.
        o.submit.url = url.value.toString();
        return url.ok();
    }
    case Id::DryRun:
        o.submit.dryRun = true;
        break;
    case Id::Station:
        // Each station value is checked by the same parser as conf.ini's key, and stored only when
        // that parser accepts it.
        return take(parseCallsign(*value), o.submit.callsign);
    case Id::Latitude:
        return take(parseLatitude(*value), o.submit.latitude);
    case Id::Longitude:
        return take(parseLongitude(*value), o.submit.longitude);
    case Id::Norad:
        return take(parseNoradId(*value), o.submit.noradId);
    case Id::Alarms:
        // "--alarms" and "--alarms=-" both go to standard output; "--alarms=" is refused earlier,
        // because the row refuses an empty value.
        o.health.wanted = true;
        if (value && *value != u"-")
            o.health.alarms = {OutputChoice::Where::Named, *value};
        else
            o.health.alarms = {OutputChoice::Where::StandardOutput, QStringLiteral("-")};
        break;
    }
    // Options without a value to check are always accepted.
    return true;
}

// Reads the option at args[i] (and its value, which may be the next argument); "" when it was
// taken, else the usage error.
QString readOption(const QStringList& args, qsizetype& i, Parsing& p) {
    // args is read from i, which this advances past a value taken from the next argument, so the
    // caller's loop skips that value.
    const QString& arg = args.at(i);
    std::optional<QString> value;
    const OptionRow* row = findRow(arg, value);
    if (!row) {
        // A lone "-" reaches here because it begins with "-"; it has no row of its own.
        if (arg == u"-")
            return QStringLiteral("standard input is not read; name the log files");
        return QStringLiteral("unknown option ") + arg;
    }
    const QString name = QLatin1String(row->name);
    // Built once for both a missing value and an empty one.
    const QString needs = name + QStringLiteral(" needs ") + QLatin1String(row->needs);
    // The next argument is taken even when it looks like an option: "--record --csv" gives
    // --record the value "--csv", which is then refused as no record number.
    if (row->value == Value::Required && !value) {
        if (i + 1 >= args.size())
            return needs;
        value = args.at(++i);
    }
    // "--csv=" is "the path is empty"; an empty value for a Required row such as --limits is
    // "--limits needs a limits file".
    if (row->emptyRefused && value && value->isEmpty())
        return row->value == Value::Optional ? arg + QStringLiteral(": the path is empty") : needs;
    // Checked here rather than in apply so the message comes from the parser's own words.
    if (row->id == Id::ServeKiss)
        if (const Result<ListenAddress> address = parseListenAddress(*value); !address.ok())
            return name + QStringLiteral(": ") + address.error;
    // The token from INFLUX_TOKEN is passed in so the URL can be judged together with it; the
    // error returned is the parser's.
    if (row->id == Id::Influx)
        if (const Result<InfluxTarget> target =
                parseInfluxUrl(*value, qEnvironmentVariable("INFLUX_TOKEN"));
            !target.ok())
            return name + QStringLiteral(": ") + target.error;
    // Any second source is refused, including the same option given twice, because liveSource is
    // already set.
    if (row->mode == OptionMode::LiveSource && p.liveSource)
        return QStringLiteral("one live source at a time: ") +
               namesOf(OptionMode::LiveSource, "or");
    // The message quotes the value and the row's notAValue text.
    if (!apply(*row, value, p))
        return name + QStringLiteral(": \"") + *value + QStringLiteral("\" ") +
               QLatin1String(row->notAValue);
    // Logged only after apply accepted the value, so isGiven and anyGiven see only accepted
    // options.
    p.given.push_back(row->id);
    return {};
}

// The rules between options, once all are read; "" when they hold, else the usage error.
QString checkLive(Parsing& p) {
    // Runs only after checkShare has passed; files, archive options and offline outputs are
    // refused first.
    const DecodeOptions& o = p.options;
    if (!o.files.isEmpty())
        return QStringLiteral("log files and a live source are not read together");
    if (p.archiveGiven || p.anyGiven(OptionMode::InArchive))
        return QStringLiteral("a live source and the archive are not used together; leave out ") +
               namesOf(OptionMode::Archive, "and") + QStringLiteral(" and ") +
               namesOf(OptionMode::InArchive, "and");
    if (p.anyGiven(OptionMode::Offline))
        return QStringLiteral("live decoding writes the table to standard output; leave out ") +
               namesOf(OptionMode::Offline, "and");
    // Each of these three options needs its companion option or source.
    if (p.isGiven(Id::Baud) && p.live.source != LiveOptions::Source::Serial)
        return QStringLiteral("--baud is the rate of a --serial device");
    if (p.isGiven(Id::Idle) && p.live.source != LiveOptions::Source::Follow)
        return QStringLiteral("--idle stops following a log; it needs --follow");
    if (p.isGiven(Id::ServeKissStamps) && !p.isGiven(Id::ServeKiss))
        return QStringLiteral("--serve-kiss-stamps stamps the frames of the KISS server; add "
                              "--serve-kiss");
    // Live, the table itself goes to standard output, so the alarm table must be given a path.
    if (o.health.alarms.where == OutputChoice::Where::StandardOutput)
        return QStringLiteral("live decoding writes the table to standard output; give the alarm "
                              "table a path: --alarms=PATH");
    if (o.submit.dryRun)
        return QStringLiteral("--dry-run prints the requests on standard output, where live "
                              "decoding writes its table; try it with files or an archive range");
    // The shared settings are copied into the live options, and setting options.live is what tells
    // the caller to decode live.
    p.live.health = o.health;
    p.live.submit = o.submit;
    p.live.quiet = o.quiet;
    p.live.influx = o.influx;
    p.options.live = p.live;
    return {};
}

// The rules of the table, the report and the summary, for files and the archive alike.
QString checkOutputs(Parsing& p) {
    // Shared by file batches and archive reads that are not --passes.
    DecodeOptions& o = p.options;
    if (o.summary && (o.csv.wanted() || o.tlm.wanted()))
        return QStringLiteral("--summary writes no table or report; leave out --csv/--tlm");
    // --record is refused without --tlm even when the value is valid.
    if (p.isGiven(Id::Record) && !o.tlm.wanted())
        return QStringLiteral("--record chooses the record of the TLM report; add --tlm");
    using Where = OutputChoice::Where;
    // The checks come before the CSV default below, so they judge only what the command line asked
    // for.
    if (o.csv.where == Where::StandardOutput && o.tlm.where == Where::StandardOutput)
        return QStringLiteral("the table and the report cannot both go to standard output");
    // Standard output takes one thing, so alarms there rule out a table, a report or a summary
    // there.
    if (o.health.alarms.where == Where::StandardOutput &&
        (o.csv.where == Where::StandardOutput || o.tlm.where == Where::StandardOutput || o.summary))
        return QStringLiteral("the alarm table goes to standard output; give --csv, --tlm or "
                              "--summary a path or --alarms=PATH");
    // The feed and the upload are outputs of their own: with them alone nothing goes to
    // standard output; a table is written only when asked for.
    if (!o.csv.wanted() && !o.tlm.wanted() && !o.summary && !o.health.alarms.wanted() &&
        o.influx.isEmpty() && !o.submit.wanted)
        o.csv = {Where::StandardOutput, QStringLiteral("-")};
    // Runs after the default: a dry run with --influx alone, without --submit, never reaches here,
    // because checkShare has refused --dry-run without --submit.
    if (o.submit.dryRun &&
        (o.csv.where == Where::StandardOutput || o.tlm.where == Where::StandardOutput ||
         o.health.alarms.where == Where::StandardOutput || o.summary))
        return QStringLiteral("--dry-run prints the requests on standard output; give --csv, "
                              "--tlm and --alarms a PATH and leave out --summary");
    // The options may have been changed here, as when the CSV default to standard output was set.
    return {};
}

// Runs only when --archive was given and no live option was.
QString checkArchive(Parsing& p) {
    DecodeOptions& o = p.options;
    const ArchiveChoice& a = p.archive;
    const QString outputs = namesOf(OptionMode::Offline, "and");
    // Health judging is refused for archive reads and imports alike.
    if (o.health.wanted)
        return QStringLiteral("--limits and --alarms judge files or a live source, not an archive");
    // --influx and --submit both need decoded beacons, which neither an import nor the pass table
    // gives.
    if (!o.influx.isEmpty() && (a.import || a.passes))
        return QStringLiteral("--influx sends decoded beacons; leave out --import and --passes");
    if (o.submit.wanted && (a.import || a.passes))
        return QStringLiteral("--submit uploads the beacons of an archive range; leave out ") +
               (a.import ? QStringLiteral("--import") : QStringLiteral("--passes"));
    // An import needs files and takes no range, pass or output options.
    if (a.import) {
        if (o.files.isEmpty())
            return QStringLiteral("--import needs the files to archive");
        for (const Id id : {Id::From, Id::To, Id::Passes, Id::Gap})
            if (p.isGiven(id))
                return QStringLiteral("--import archives the files; --from, --to, --passes and "
                                      "--gap read the archive");
        if (p.anyGiven(OptionMode::Offline))
            return QStringLiteral("--import writes no table or report; leave out ") + outputs;
    } else {
        // A read takes no files; --from equal to --to passes the check below and gives an empty
        // range.
        if (!o.files.isEmpty())
            return QStringLiteral("files go into the archive with --import");
        if (a.from && a.to && *a.from > *a.to)
            return QStringLiteral("--from is after --to");
        // The pass table always goes to standard output, so no other output may be chosen with it.
        if (a.passes && p.anyGiven(OptionMode::Offline))
            return QStringLiteral("--passes writes the pass table to standard output; leave out ") +
                   outputs;
        if (!a.passes && p.isGiven(Id::Gap))
            return QStringLiteral("--gap is the longest gap within a pass; add --passes");
        // The pass table skips checkOutputs, so it never gets the default CSV to standard output.
        if (!a.passes)
            if (const QString error = checkOutputs(p); !error.isEmpty())
                return error;
    }
    // Set only when every rule holds, since runArchive relies on o.archive being set.
    o.archive = a;
    return {};
}

// Live-only options are refused first, then the archive rules apply, then archive options without
// --archive, then an empty file list.
QString checkOffline(Parsing& p) {
    DecodeOptions& o = p.options;
    if (p.anyGiven(OptionMode::Live))
        return namesOf(OptionMode::Live, "and") + QStringLiteral(" need a live source: ") +
               namesOf(OptionMode::LiveSource, "or");
    if (p.archiveGiven)
        return checkArchive(p);
    if (p.anyGiven(OptionMode::InArchive))
        return namesOf(OptionMode::InArchive, "and") +
               QStringLiteral(" need an archive: --archive ARCHIVE");
    if (o.files.isEmpty())
        return QStringLiteral("no log file given");
    return checkOutputs(p);
}

// The sharing options mean something only with --submit.
QString checkShare(const Parsing& p) {
    // With --submit every sharing option has a meaning, so nothing is checked.
    if (p.options.submit.wanted)
        return {};
    if (p.isGiven(Id::DryRun))
        return QStringLiteral("--dry-run goes with --submit");
    // The InfluxDB feed tags its points with the station's call sign.
    const bool station = p.isGiven(Id::Station) || p.isGiven(Id::Latitude) ||
                         p.isGiven(Id::Longitude) || p.isGiven(Id::Norad);
    // The station options alone are allowed with --influx; the message is built by removing
    // "--submit, " and "--dry-run, " from the Share list: "--submit, --dry-run, --station,
    // --latitude, --longitude and --norad" becomes "--station, --latitude, --longitude and
    // --norad".
    if (station && p.options.influx.isEmpty())
        return namesOf(OptionMode::Share, "and")
                   .remove(QStringLiteral("--submit, "))
                   .remove(QStringLiteral("--dry-run, ")) +
               QStringLiteral(" go with --submit or --influx");
    return {};
}

// One part of the help: the rows of the options, the live or the archive part, each text at
// `column`, its further lines too.
QString helpLines(HelpPart part, qsizetype column) {
    // A newline followed by column spaces, so further lines of the help start in the column.
    const QString nextLine = QLatin1Char('\n') + QString(column, u' ');
    QString text;
    for (const OptionRow& row : optionTable) {
        if (helpPartOf(row.mode) != part)
            continue;
        // A row's label is its short name, its long name and its value, in the forms "[=PATH]" or
        // " PATH".
        QString label = QLatin1String(row.name);
        if (row.shortName)
            label = QLatin1String(row.shortName) + QStringLiteral(", ") + label;
        if (row.value == Value::Optional)
            label += QStringLiteral("[=") + QLatin1String(row.valueName) + QLatin1Char(']');
        else if (row.value == Value::Required)
            label += QLatin1Char(' ') + QLatin1String(row.valueName);
        // With the options column of 17, "  --limits FILE " (16 characters) fits, while "
        // --alarms[=PATH] " (18) gets a line of its own and its help starts under the column on
        // the next line.
        label = QStringLiteral("  ") + label + QLatin1Char(' ');
        // A label too long for the column gets a line of its own, as GNU tools do.
        if (label.size() > column)
            label = label.trimmed().prepend(QStringLiteral("  ")) + nextLine;
        // leftJustified pads a short label to the column; a label that is already longer is left
        // as it is.
        text += label.leftJustified(column) + QString::fromUtf8(row.help).replace(u'\n', nextLine) +
                QLatin1Char('\n');
    }
    return text;
}

} // namespace

// Options and files may be mixed in any order; the files keep their command-line order here.
Result<DecodeOptions> parseDecodeArguments(const QStringList& args) {
    Parsing p;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // After "--" every argument is a file, even one starting with "-"; an empty argument is
        // refused wherever it appears.
        if (optionsEnded || !arg.startsWith(u'-')) {
            if (arg.isEmpty())
                return Result<DecodeOptions>::failure(
                    QStringLiteral("an empty file name was given"));
            p.options.files.append(arg);
        } else if (arg == u"--") {
            optionsEnded = true;
        } else if (const QString error = readOption(args, i, p); !error.isEmpty()) {
            return Result<DecodeOptions>::failure(error);
        }
    }
    // Help and version skip the rules between options, though an unknown option or a bad value
    // still fails above.
    if (p.options.help || p.options.version)
        return {p.options, {}};
    // The sharing rules come first, so their message wins over those of the live or offline
    // checks.
    if (const QString error = checkShare(p); !error.isEmpty())
        return Result<DecodeOptions>::failure(error);
    if (const QString error = p.liveSource ? checkLive(p) : checkOffline(p); !error.isEmpty())
        return Result<DecodeOptions>::failure(error);
    return {p.options, {}};
}

// The parts come in the usage's order: options, live with its closing text, archive, sharing, and
// the closing notes.
QString decodeHelpText() {
    return QLatin1String(helpIntro) + helpLines(HelpPart::Options, optionsHelpColumn) +
           QLatin1String(helpLiveIntro) + helpLines(HelpPart::Live, liveHelpColumn) +
           QLatin1String(helpLiveEnd) + QLatin1String(helpArchiveIntro) +
           helpLines(HelpPart::Archive, liveHelpColumn) + QLatin1String(helpShareIntro) +
           helpLines(HelpPart::Share, liveHelpColumn) + QLatin1String(helpEnd);
}
