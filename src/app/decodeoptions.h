#pragma once
// savrel3-decode's command line: its options as one table that both the parser and --help
// read, and the parser, which gives the options asked for or the one usage error. An option is
// a row in the table and its handling beside it (decodeoptions.cpp).

#include "session/result.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Where the CSV table, the TLM report or the alarm table goes, as the command line says it.
struct OutputChoice {
    enum class Where {
        Nowhere,
        StandardOutput,  // "-"
        BesideLastInput, // no path: a name derived from the last file of the batch
        Named,
    };
    Where where = Where::Nowhere;
    QString path; // Named: as given

    bool wanted() const { return where != Where::Nowhere; }
};

// Judging the beacons against limits: --limits FILE alone, or without it the files the window
// reads (the program's limits.ini, then the user's); and where the alarm table goes.
struct HealthOptions {
    bool wanted = false; // --limits or --alarms was given
    QString limitsFile;  // --limits; empty: the window's files
    OutputChoice alarms; // StandardOutput or Named; Nowhere without --alarms
};

// Uploading the beacons to a SiDS server (--submit): only when the operator asks for it. The
// station's values given on the command line override the user's conf.ini.
struct SubmitOptions {
    bool wanted = false; // --submit was given
    QString url;         // --submit=URL; empty: SIDS_URL of conf.ini, else the SatNOGS database
    bool dryRun = false; // print the requests, send nothing, leave the outbox as it is
    std::optional<QString> callsign;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<int> noradId;
};

// What live decoding reads and when it stops.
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
    HealthOptions health;
    QString influx;               // --influx URL; "": no time-series feed
    QString serveKiss;            // --serve-kiss [HOST:]PORT; "": no KISS server
    bool serveKissStamps = false; // the time stamp frame before each served frame
    SubmitOptions submit;
};

// What is done with the beacon archive (--archive).
struct ArchiveChoice {
    QString location;    // a file path or a postgresql:// URL
    bool import = false; // the FILEs go into the archive
    // The range the archived beacons are read from: UTC seconds, from inclusive, to exclusive.
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    bool passes = false;    // the pass table instead of the beacons
    std::int64_t gap = 600; // seconds within a pass
};

struct DecodeOptions {
    QStringList files; // as given, in the order given
    OutputChoice csv;
    OutputChoice tlm;
    int record = 1; // the record the TLM report shows
    bool summary = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::optional<LiveOptions> live;      // set when a live source was given
    std::optional<ArchiveChoice> archive; // set with --archive
    HealthOptions health;
    QString influx; // --influx URL (checked); "": no time-series feed
    SubmitOptions submit;
};

// The part of the command line an option belongs to: it is refused in the other.
enum class OptionMode {
    Any,
    Offline,    // decoding files: refused with a live source
    LiveSource, // what is decoded live; one of them at a time
    Live,       // needs a live source
    Archive,    // --archive itself
    InArchive,  // needs --archive
    Share,      // uploading: with files, an archive range or a live source
};

// One row of the table. `value` says whether the option takes a value: never, only as
// "--name=VALUE", or as "--name=VALUE" or "--name VALUE".
struct OptionRow {
    enum class Value { None, Optional, Required };
    enum class Id {
        Csv,
        Tlm,
        Record,
        Summary,
        Quiet,
        Help,
        Version,
        Kiss,
        Serial,
        Baud,
        Follow,
        Idle,
        For,
        Count,
        RecordLog,
        Reconnect,
        Archive,
        Import,
        From,
        To,
        Passes,
        Gap,
        Limits,
        Alarms,
        ServeKiss,
        ServeKissStamps,
        Influx,
        Submit,
        DryRun,
        Station,
        Latitude,
        Longitude,
        Norad,
    };
    Id id;
    const char* name;      // "--record"
    const char* shortName; // "-q", or nullptr
    Value value;
    const char* valueName; // in the help: "N", "PATH"; nullptr without a value
    const char* needs;     // a missing value: "--record needs <needs>"
    bool emptyRefused;     // an empty value is refused (a path)
    const char* notAValue; // a value that is not one: "--record: \"x\" <notAValue>"
    const char* help;      // lines without their indentation, "\n" between them
    OptionMode mode;
};

// The parsed command line, or the usage error (one line, without the program's name).
Result<DecodeOptions> parseDecodeArguments(const QStringList& args);

// The --help text.
QString decodeHelpText();
