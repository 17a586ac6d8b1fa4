// savrel3-genlog: writes a KISS log of N beacons over P passes, each behind a time stamp frame
// (the recorder's or gr-satellites'), or the same beacons as a SatNOGS DB frame export.

#include "loggenerator.h"
#include "output/safefile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {
// out is overwritten even when parsing fails, so callers must check the returned flag.
bool parseNumber(const QString& text, std::uint64_t& out) {
    bool ok = false;
    out = text.toULongLong(&ok);
    return ok;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("savrel3-genlog"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a realistic Savrel-3 KISS log; the same options give the same bytes."));
    parser.addHelpOption();
    const QCommandLineOption beaconsOption({QStringLiteral("n"), QStringLiteral("beacons")},
                                           QStringLiteral("Number of beacons (default 300)."),
                                           QStringLiteral("N"), QStringLiteral("300"));
    const QCommandLineOption passesOption({QStringLiteral("p"), QStringLiteral("passes")},
                                          QStringLiteral("Number of passes (default 5)."),
                                          QStringLiteral("P"), QStringLiteral("5"));
    const QCommandLineOption seedOption({QStringLiteral("s"), QStringLiteral("seed")},
                                        QStringLiteral("Seed of the values (default 1)."),
                                        QStringLiteral("SEED"), QStringLiteral("1"));
    const QCommandLineOption startOption(
        QStringLiteral("start"),
        QStringLiteral("Start of the first pass, seconds after 1970 (default 1550059200)."),
        QStringLiteral("SECONDS"), QStringLiteral("1550059200"));
    const QCommandLineOption formatOption(
        QStringLiteral("format"),
        QStringLiteral("recorder (default), gr-satellites, or satnogs (an export, newest first)."),
        QStringLiteral("FORMAT"), QStringLiteral("recorder"));
    parser.addOptions({beaconsOption, passesOption, seedOption, startOption, formatOption});
    parser.addPositionalArgument(QStringLiteral("output"),
                                 QStringLiteral("The log file to write."));
    // process() exits the program itself for --help and for unknown options, before any check
    // below runs.
    parser.process(app);

    QTextStream err(stderr);
    const QStringList args = parser.positionalArguments();
    // Exactly one positional argument, the output path, is accepted.
    if (args.size() != 1) {
        err << "savrel3-genlog: name one output file (see --help)\n";
        // Exit code 2 marks a usage error; 1 marks a failed write.
        return 2;
    }
    loggen::LogOptions options;
    std::uint64_t passes = 0;
    std::uint64_t start = 0;
    // The checks short-circuit in this order. Passes is held to 1..1000000, so narrowing it to 32
    // bits at the cast below keeps its value, and start is capped so the signed cast keeps it too;
    // beacons has no cap and may be 0.
    if (!parseNumber(parser.value(beaconsOption), options.beacons) ||
        !parseNumber(parser.value(passesOption), passes) || passes == 0 || passes > 1000000 ||
        !parseNumber(parser.value(seedOption), options.seed) ||
        !parseNumber(parser.value(startOption), start) || start > 4000000000ULL) {
        err << "savrel3-genlog: beacons, passes (1 to 1000000), seed and start must be whole "
               "numbers\n";
        return 2;
    }
    // "recorder" sets nothing and leaves the format as LogOptions initialises it; any other
    // unknown name is rejected.
    const QString format = parser.value(formatOption);
    if (format == u"gr-satellites") {
        options.format = loggen::LogFormat::GrSatellites;
    } else if (format == u"satnogs") {
        options.format = loggen::LogFormat::Satnogs;
    } else if (format != u"recorder") {
        err << "savrel3-genlog: the format is recorder, gr-satellites or satnogs\n";
        return 2;
    }
    options.passes = static_cast<std::uint32_t>(passes);
    options.start = static_cast<std::int64_t>(start);

    // Written in chunks, so a log of millions of beacons needs little memory; through the
    // exporters' safe writer, so a device such as /dev/null is written, never replaced.
    loggen::LogGenerator generator(options);
    std::uint64_t bytes = 0;
    // bytes is captured by reference, so the summary line reports what the callback wrote; the
    // callback's Result becomes written.
    const Result<> written = writeFileSafely(args.front(), [&](QIODevice& file) {
        std::vector<std::uint8_t> chunk;
        // Reversing needs the whole export at once, so this format alone is built fully in memory.
        if (options.format == loggen::LogFormat::Satnogs) {
            // An export lists the newest frame first: the lines are made in time order, in
            // memory, and written from the last one back.
            while (!generator.done())
                generator.appendNext(chunk);
            std::vector<std::uint8_t> reversed;
            reversed.reserve(chunk.size());
            std::size_t end = chunk.size();
            while (end > 0) {
                // Example: with chunk "A\r\nB\r\n", end=6 and from starts at 4, steps back to 3
                // after the '\n', and copies "B\r\n"; then end=3 and from reaches 0, copying
                // "A\r\n".
                std::size_t from = end - 2; // every line ends in CR LF
                while (from > 0 && chunk[from - 1] != '\n')
                    --from;
                reversed.insert(reversed.end(), chunk.begin() + static_cast<std::ptrdiff_t>(from),
                                chunk.begin() + static_cast<std::ptrdiff_t>(end));
                end = from;
            }
            // The reversed export has the same size as the original lines.
            bytes = reversed.size();
            const auto size = static_cast<qint64>(reversed.size());
            if (file.write(reinterpret_cast<const char*>(reversed.data()), size) != size)
                return Result<>{file.errorString()};
            return Result<>{};
        }
        // The buffer is reserved once and reused. Each append adds under 256 bytes (a fully
        // escaped 75-byte beacon is 152 bytes, a stamp about 20 more), so a chunk stays within the
        // reservation.
        chunk.reserve(1 << 20);
        while (!generator.done()) {
            chunk.clear();
            while (!generator.done() && chunk.size() < (1u << 20) - 256)
                generator.appendNext(chunk);
            const auto size = static_cast<qint64>(chunk.size());
            // A short write is treated like an error and ends the write with the device's message.
            if (file.write(reinterpret_cast<const char*>(chunk.data()), size) != size)
                return Result<>{file.errorString()};
            bytes += chunk.size();
        }
        return Result<>{};
    });
    if (!written.ok()) {
        err << "savrel3-genlog: cannot write " << args.front() << ": " << written.error << '\n';
        return 1;
    }
    // The summary goes to stdout and errors to stderr, so a script can tell them apart.
    QTextStream(stdout) << args.front() << ": " << options.beacons << " beacons over "
                        << options.passes << " passes, " << bytes << " bytes\n";
    return 0;
}
