// SatNOGS DB frame exports: the line rules, whole files (order, repeats, skipped lines), files
// handed over in pieces, and the same beacons read from an export and from a KISS log.

#include "bytefixtures.h"
#include "fixturelog.h"
#include "intake/satnogsexport.h"
#include "loggenerator.h"
#include "output/csvexport.h"
#include "session/telemetrysession.h"
#include "testmain.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

using namespace fixture;

// Tests for reading SatNOGS frame exports into a telemetry session, from single lines up to whole
// files. `readExportLine` classifies one line and returns its time and bytes; `readSatnogsExport`
// reads a file into the `Fixture`'s session and reports counts and skipped lines; `SatnogsExport`
// is fed pieces and then delivers. The tests build their content with `SatnogsFile` or the
// `loggen` generator, and check the results against KISS logs of the same beacons. The progress
// callback of `readSatnogsExport` is used to stop, shrink or interrupt long reads. The metatype
// declaration lets `ExportLine` serve as a QTest data column.
Q_DECLARE_METATYPE(ExportLine)

namespace {

// A beacon from the fixture, told apart by its battery voltage (mV).
Beacon beaconMv(int mv) {
    // Sets field 0 as a 16-bit raw value; the rows of `exportFile_data` expect `records()` to show
    // this same number, e.g. `beaconMv(7001)` shows as "7001".
    return Beacon().raw16(0, static_cast<std::uint16_t>(mv));
}

// Uses `session`, `observer`, `file`, `dir` and `rawLog` from `ObservedSession`; `records()` turns
// the session into strings so a whole data row can be compared at once.
struct Fixture : ObservedSession {
    // "time mV" per record; a frame that is no fixture beacon shows its raw voltage field.
    QStringList records() const {
        QStringList out;
        // Record numbers start at 1 and end at `recordCount()`, so an empty session gives an empty
        // list.
        for (int k = 1; k <= session.recordCount(); ++k)
            out << session.rxTime(k) + u' ' + QString::number(qRound(session.value(k, 0) * 1000));
        return out;
    }
};

// Writes the session's CSV into an in-memory buffer; when `writeCsv` fails it returns a marker
// text instead of data, so the failure shows in the compared output.
QByteArray csvOf(const TelemetrySession& session) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    return writeCsv(session, buffer).ok() ? buffer.data() : QByteArray("<failed>");
}

// The CSV rows without their first field (the time).
QList<QByteArray> rowsWithoutTime(const QByteArray& csv) {
    QList<QByteArray> rows;
    // `mid(1)` drops the first line, the header; `indexOf(';')` keeps the separator, so "t;a;b"
    // becomes ";a;b".
    for (const QByteArray& line : csv.split('\n').mid(1))
        if (!line.isEmpty())
            rows << line.mid(line.indexOf(';'));
    return rows;
}

QStringList list(const char* text) {
    // Empty parts are skipped, so `list("")` is an empty list and a trailing comma adds nothing.
    return QString::fromLatin1(text).split(u',', Qt::SkipEmptyParts);
}

} // namespace

class SatnogsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exportLine_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<ExportLine>("kind");
        QTest::addColumn<QByteArray>("frame"); // 00 and the frame's bytes, for a Frame
        // The expected bytes of every Frame row: a zero byte that `readExportLine` appends first,
        // then the decoded frame 82 A0 AB.
        const QByteArray ab = hex("00 82 A0 AB");
        auto frame = [&](const char* tag, const QByteArray& line) {
            QTest::newRow(tag) << line << ExportLine::Frame << ab;
        };
        auto bad = [](const char* tag, const QByteArray& line, ExportLine kind) {
            QTest::newRow(tag) << line << kind << QByteArray();
        };
        frame("upper case", "2019-02-13 12:34:56|82A0AB");
        frame("lower case", "2019-02-13 12:34:56|82a0ab");
        frame("CR of a CR LF line end", "2019-02-13 12:34:56|82A0AB\r");
        frame("blanks around the fields", "  2019-02-13 12:34:56 \t|  82A0AB \t ");
        frame("quoted frame", "2019-02-13 12:34:56|\"82A0AB\"");
        frame("blanks inside and outside quotes", "2019-02-13 12:34:56| \" 82A0AB \" ");
        // An opening quote with no closing one on the same line is still read as a frame.
        frame("quote closed on the next line", "2019-02-13 12:34:56|\"82A0AB");
        QTest::newRow("one byte") << QByteArray("2019-02-13 12:34:56|FF") << ExportLine::Frame
                                  << hex("00 FF");
        // Passed lines are blank or hold only a lone quote; they give no frame and no reason text.
        QTest::newRow("empty line") << QByteArray() << ExportLine::Passed << QByteArray();
        QTest::newRow("blanks only") << QByteArray(" \t \r") << ExportLine::Passed << QByteArray();
        QTest::newRow("lone quote") << QByteArray(" \"\r") << ExportLine::Passed << QByteArray();
        bad("T between date and time", "2019-02-13T12:34:56|82A0AB", ExportLine::NotATime);
        bad("milliseconds", "2019-02-13 12:34:56.789|82A0AB", ExportLine::NotATime);
        bad("no seconds", "2019-02-13 12:34|82A0AB", ExportLine::NotATime);
        // Quotes are allowed only around the frame field, never around the time.
        bad("quoted time", "\"2019-02-13 12:34:56\"|82A0AB", ExportLine::NotATime);
        bad("no time", "|82A0AB", ExportLine::NotATime);
        bad("a header line", "timestamp|frame", ExportLine::NotATime);
        bad("30 February", "2019-02-30 12:34:56|82A0AB", ExportLine::NoSuchTime);
        bad("hour 24", "2019-02-13 24:00:00|82A0AB", ExportLine::NoSuchTime);
        bad("no bar", "2019-02-13 12:34:56 82A0AB", ExportLine::NoBar);
        // Only one bar is allowed; a second one makes the line invalid even though the time and
        // bar before it are fine.
        bad("second bar", "2019-02-13 12:34:56|82A0|AB", ExportLine::SecondBar);
        bad("empty frame", "2019-02-13 12:34:56|", ExportLine::EmptyFrame);
        bad("empty quoted frame", "2019-02-13 12:34:56|\"\"", ExportLine::EmptyFrame);
        bad("odd number of digits", "2019-02-13 12:34:56|82A0A", ExportLine::OddDigits);
        bad("not a hex digit", "2019-02-13 12:34:56|82G0AB", ExportLine::NotHex);
        bad("blank between bytes", "2019-02-13 12:34:56|82 A0 AB", ExportLine::NotHex);
        bad("0x prefix", "2019-02-13 12:34:56|0x82A0AB", ExportLine::NotHex);
    }
    void exportLine() {
        QFETCH(QByteArray, line);
        QFETCH(ExportLine, kind);
        QFETCH(QByteArray, frame);
        // Starting values that the parser must leave alone on any kind but Frame: -1 for the time,
        // and a 0x55 byte that must still be there afterwards.
        std::int64_t seconds = -1;
        std::vector<std::uint8_t> bytes{0x55}; // what was there stays
        QCOMPARE(readExportLine(line.toStdString(), seconds, bytes), kind);
        QCOMPARE(bytesOf(bytes), QByteArray("\x55") + frame);
        // The time is read as UTC seconds: 2019-02-13 12:34:56 gives 1550016000 + 45296 =
        // 1550061296.
        QCOMPARE(seconds, kind == ExportLine::Frame ? std::int64_t{1550061296} : -1);
        // Only Frame and Passed carry no reason text; every rejected kind has one for the
        // skipped-lines report.
        QCOMPARE(exportLineText(kind).empty(),
                 kind == ExportLine::Frame || kind == ExportLine::Passed);
        // What the batch loader takes for an export: a time of the form and a "|".
        const bool form = kind == ExportLine::Frame || kind == ExportLine::NoSuchTime ||
                          kind == ExportLine::SecondBar || kind == ExportLine::EmptyFrame ||
                          kind == ExportLine::OddDigits || kind == ExportLine::NotHex;
        // NotATime and NoBar are the two kinds that do not count as an export line, because the
        // line lacks the time form or the bar after it.
        QCOMPARE(looksLikeExportLine(line.toStdString()), form);
    }

    // Whole files: what the session holds afterwards and what was skipped.
    void exportFile_data() {
        // Each row gives file content and what the session holds afterwards. Records are oldest
        // first even though exports list the newest first.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("records"); // "time mV"
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("repeats");
        QTest::addColumn<QString>("skipped"); // skippedLinesText
        QTest::addColumn<QString>("current"); // the current time stamp afterwards
        const QByteArray t1 = "2019-02-13 12:00:00";
        const QByteArray t2 = "2019-02-13 12:00:10";
        const QByteArray t3 = "2019-02-13 12:00:20";
        // In file order newest first; the expected records are the same three beacons in time
        // order.
        const SatnogsFile newestFirst = SatnogsFile()
                                            .beacon(t3, beaconMv(7003))
                                            .beacon(t2, beaconMv(7002))
                                            .beacon(t1, beaconMv(7001));
        const QStringList oldestFirst =
            list("2019-02-13 12:00:00 7001,2019-02-13 12:00:10 7002,2019-02-13 12:00:20 7003");
        const QString last = QString::fromLatin1(t3);
        QTest::newRow("newest first, CR LF")
            << newestFirst.bytes() << oldestFirst << 3 << 0 << QString() << last;
        QTest::newRow("LF") << newestFirst.bytes("\n") << oldestFirst << 3 << 0 << QString()
                            << last;
        // `chopped(2)` removes the final CR LF, which shows that `bytes()` ends lines with CR LF
        // by default.
        QTest::newRow("no line end after the last line")
            << newestFirst.bytes().chopped(2) << oldestFirst << 3 << 0 << QString() << last;
        QTest::newRow("byte order mark, blank lines")
            << "\xEF\xBB\xBF\r\n  \r\n" + newestFirst.bytes() + "\r\n\r\n"
            << oldestFirst << 3 << 0 << QString() << last;
        // The 74 zero bytes form a quoted beacon frame; a frame that is no fixture beacon shows
        // its raw voltage field, here 0. It sorts before 7002 because both are at t2 and it comes
        // first in the file. The lone quote line passes, so 4 frames.
        QTest::newRow("lower-case hex, a quoted field, a lone quote line")
            << SatnogsFile()
                   .beacon(t3, beaconMv(7003), true)
                   .line(t2 + "|\"" + QByteArray(74, 0).toHex())
                   .line("\"")
                   .beacon(t2, beaconMv(7002), false, true)
                   .beacon(t1, beaconMv(7001), true, true)
                   .bytes()
            << list("2019-02-13 12:00:00 7001,2019-02-13 12:00:10 0,2019-02-13 12:00:10 7002,"
                    "2019-02-13 12:00:20 7003")
            << 4 << 0 << QString() << last;
        // A repeat needs both the same time and the same bytes; hex case and quoting do not
        // matter. The two extra t2 7002 lines give repeats 2, while 7012 at t2 and 7002 at t3 stay
        // as frames.
        QTest::newRow("repeats dropped: same time and bytes, in any case and quoting")
            << SatnogsFile()
                   .beacon(t2, beaconMv(7002))
                   .beacon(t1, beaconMv(7001))
                   .beacon(t2, beaconMv(7002), true)        // a second station
                   .beacon(t2, beaconMv(7012))              // same time, other bytes
                   .beacon(t3, beaconMv(7002))              // same bytes, other time
                   .beacon(t2, beaconMv(7002), false, true) // a third station
                   .bytes()
            << list("2019-02-13 12:00:00 7001,2019-02-13 12:00:10 7002,2019-02-13 12:00:10 7012,"
                    "2019-02-13 12:00:20 7002")
            << 4 << 2 << QString() << last;
        // The sort is stable: the three t2 frames keep their file order 7005, 7003, 7004. The
        // current stamp is t2, the time of the last record.
        QTest::newRow("equal times in file order")
            << SatnogsFile()
                   .beacon(t2, beaconMv(7005))
                   .beacon(t2, beaconMv(7003))
                   .beacon(t1, beaconMv(7009))
                   .beacon(t2, beaconMv(7004))
                   .bytes()
            << list("2019-02-13 12:00:00 7009,2019-02-13 12:00:10 7005,2019-02-13 12:00:10 7003,"
                    "2019-02-13 12:00:10 7004")
            << 4 << 0 << QString() << QString::fromLatin1(t2);
        // Frames of 3 and 75 bytes are counted as frames but give no records. Only 74-byte frames
        // become beacons here. The current stamp still follows the newest frame, t3.
        QTest::newRow("frames of other lengths are frames, not beacons")
            << SatnogsFile()
                   .frame(t3, hex("82 A0 A4"))
                   .beacon(t2, beaconMv(7002))
                   .frame(t1, QByteArray(75, '\x01'))
                   .bytes()
            << list("2019-02-13 12:00:10 7002") << 3 << 0 << QString() << last;
        // Every kind of line that is not valid, each once, after a valid first line.
        const QByteArray beaconHex =
            QByteArray(reinterpret_cast<const char*>(beaconMv(7001).bytes().data()) + 1, 74)
                .toHex();
        // One line per rejected kind, each paired with its reason text; the reason also names the
        // data row.
        const std::pair<QByteArray, const char*> malformed[] = {
            {"2019-02-13T12:00:00|" + beaconHex, "not a time YYYY-MM-DD HH:MM:SS"},
            {"2019-02-29 12:00:00|" + beaconHex, "no such date or time"},
            {"2019-02-13 12:00:00 " + beaconHex, "no \"|\" after the time"},
            {"2019-02-13 12:00:00|00|" + beaconHex, "a second \"|\""},
            {"2019-02-13 12:00:00|", "empty frame"},
            {"2019-02-13 12:00:00|" + beaconHex.chopped(1), "odd number of hex digits"},
            {"2019-02-13 12:00:00|" + beaconHex.chopped(1) + 'g', "not a hex digit in the frame"},
        };
        for (const auto& [line, reason] : malformed)
            QTest::newRow(reason)
                << SatnogsFile().beacon(t2, beaconMv(7002)).line("").line(line).line(line).bytes()
                << list("2019-02-13 12:00:10 7002") << 1 << 0
                << QStringLiteral("2 lines skipped, first line 3: ") + QString::fromLatin1(reason)
                << QString::fromLatin1(t2);
    }
    void exportFile() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, records);
        QFETCH(int, frames);
        QFETCH(int, repeats);
        QFETCH(QString, skipped);
        QFETCH(QString, current);
        Fixture f;
        const Result<ExportCounts> r =
            readSatnogsExport(f.session, f.file(QStringLiteral("pass.csv"), content));
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(f.records(), records);
        QCOMPARE(r.value.frames, std::uint64_t(frames));
        // Beacons are counted separately from frames, and every record comes from a beacon.
        QCOMPARE(r.value.beacons, std::uint64_t(records.size()));
        QCOMPARE(r.value.repeats, std::uint64_t(repeats));
        QCOMPARE(skippedLinesText(r.value), skipped);
        QCOMPARE(QString::fromStdString(f.session.currentTimeStamp()), current);
        // A successful read notifies busy, then default, then loaded, in that order.
        QCOMPARE(f.observer.events, (QStringList{QStringLiteral("busy"), QStringLiteral("default"),
                                                 QStringLiteral("loaded")}));
    }

    // The last frame of the export, in time order, fills the byte buffer as the last frame of
    // a log does.
    void lastFrameFillsTheByteBuffer() {
        Fixture f;
        // The three-byte frame is first in the file but newest in time, so it is the last frame
        // delivered.
        const QString path =
            f.file(QStringLiteral("pass.csv"), SatnogsFile()
                                                   .frame("2019-02-13 12:00:20", hex("11 22 33"))
                                                   .beacon("2019-02-13 12:00:10", beaconMv(7002))
                                                   .bytes());
        QVERIFY(readSatnogsExport(f.session, path).ok());
        // The byte buffer is indexed from 1; positions 1 to 3 hold the short frame's bytes.
        QCOMPARE(f.session.byteBuffer().at(1), std::optional<std::uint8_t>(0x11));
        QCOMPARE(f.session.byteBuffer().at(3), std::optional<std::uint8_t>(0x33));
        QCOMPARE(f.session.byteBuffer().at(4), std::optional<std::uint8_t>(0));
        // Positions past the short frame are not cleared: position 16 still holds a byte of the
        // beacon delivered before it.
        QCOMPARE(f.session.byteBuffer().at(16), std::optional<std::uint8_t>(0xF0)); // the beacon's
    }

    void noValidLine_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::newRow("bad lines only")
            << QByteArray("2019-02-30 12:00:00|00\r\n2019-02-13 12:00:00|0\r\n")
            << QStringLiteral("no valid SatNOGS frame line (2 lines skipped, first line 1: no "
                              "such date or time)");
        // With nothing rejected there is no skipped-lines text, so no parenthesis is added to the
        // error.
        QTest::newRow("blank lines only")
            << QByteArray("\r\n \r\n\"\r\n") << QStringLiteral("no valid SatNOGS frame line");
        QTest::newRow("empty file")
            << QByteArray() << QStringLiteral("no valid SatNOGS frame line");
    }
    void noValidLine() {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        Fixture f;
        // A stamp set beforehand; a failed read must leave it and the empty record list unchanged.
        f.session.setCurrentTimeStamp(span(QByteArray("2019-01-01 00:00:00")));
        const Result<ExportCounts> r =
            readSatnogsExport(f.session, f.file(QStringLiteral("bad.csv"), content));
        QCOMPARE(r.error, error);
        QCOMPARE(f.session.recordCount(), 0);
        QCOMPARE(f.session.currentTimeStamp(), std::string("2019-01-01 00:00:00"));
        // A failed read still notifies busy and default, but never loaded.
        QCOMPARE(f.observer.events,
                 (QStringList{QStringLiteral("busy"), QStringLiteral("default")}));
    }

    void unopenable() {
        Fixture f;
        const Result<ExportCounts> r =
            readSatnogsExport(f.session, f.dir.filePath(QStringLiteral("missing.csv")));
        QVERIFY(!r.ok());
        QCOMPARE(f.observer.events,
                 (QStringList{QStringLiteral("busy"), QStringLiteral("default")}));
    }

    // An export handed over in pieces of every length gives the same frames, in the same order,
    // with the same skipped lines: lines, CR LF pairs and the byte order mark cut anywhere.
    void piecesOfAnyLength() {
        const QByteArray content =
            "\xEF\xBB\xBF" + SatnogsFile()
                                 .beacon("2019-02-13 12:00:20", beaconMv(7003))
                                 .line("2019-02-13 12:00:15|0")
                                 .beacon("2019-02-13 12:00:10", beaconMv(7002), true)
                                 .line("")
                                 .beacon("2019-02-13 12:00:20", beaconMv(7003))
                                 .beacon("2019-02-13 12:00:00", beaconMv(7001), false, true)
                                 .bytes();
        // Feeds the content in pieces of the given length, then calls `finish()` and delivers to a
        // new session with the C locale. It returns the raw log and the skipped-lines text.
        const auto read = [&](qsizetype piece) {
            ::SatnogsExport parsed;
            for (qsizetype at = 0; at < content.size(); at += piece)
                parsed.feed(span(content.mid(at, piece)));
            parsed.finish();
            TelemetrySession session(QLocale::c());
            parsed.deliver(session);
            return std::make_pair(rawLogOf(session), skippedLinesText(parsed.counts()));
        };
        // A single piece of the whole size gives the reference the cut readings are compared with.
        const auto whole = read(content.size());
        // Three newlines in the raw log means three frames: the repeat was dropped and the bad
        // line skipped.
        QCOMPARE(std::count(whole.first.begin(), whole.first.end(), '\n'), 3);
        QCOMPARE(whole.second,
                 QStringLiteral("1 line skipped, first line 2: odd number of hex digits"));
        // Every piece length from 1 byte up cuts the byte order mark, the CR LF pairs and the
        // lines at every place.
        for (qsizetype piece = 1; piece < content.size(); ++piece)
            QCOMPARE(read(piece), whole);
    }

    // The generator's beacons, once in a KISS log and once in an export as stations report
    // them (newest first, some twice, lower-case hex here and there, times 3 s apart from the
    // recorder's): the same records with the export's times.
    void sameValuesAsAKissLog() {
        // The generator is seeded, so each run produces the same 200 beacons over 2 passes.
        loggen::LogOptions options;
        options.beacons = 200;
        options.passes = 2;
        options.seed = 5;
        loggen::LogGenerator generator(options);
        std::vector<std::uint8_t> log;
        QList<QByteArray> lines;
        QStringList times;
        while (!generator.done()) {
            const loggen::GeneratedBeacon b = generator.appendNext(log);
            const loggen::Beacon bytes = loggen::encodeBeacon(b.fields);
            // The export's time is 3 s after the recorder's, so times can only match if the
            // export's times are the ones used.
            const std::int64_t heard = b.rxSeconds + 3;
            QByteArray line =
                QByteArray::fromStdString(loggen::satnogsLine(heard, bytes.data(), bytes.size()));
            // The test for every fifth line is made before the prepend, so the first line of each
            // group of five is lower case.
            if (lines.size() % 5 == 0)
                line = line.toLower();
            // Prepending makes the export newest first, while `times` is built oldest first.
            lines.prepend(line);
            if (lines.size() % 7 == 0)
                lines.prepend(line); // heard by a second station
            times << QString::fromStdString(loggen::timeStampText(heard));
        }
        Fixture kiss;
        const QString logPath = kiss.file(QStringLiteral("pass.kss"), bytesOf(log));
        fixture::loadBatch(kiss.session, {logPath});
        Fixture satnogs;
        const QString exportPath =
            satnogs.file(QStringLiteral("pass.csv"), lines.join("\r\n") + "\r\n");
        const Result<ExportCounts> r = readSatnogsExport(satnogs.session, exportPath);
        QVERIFY(r.ok());
        QVERIFY(r.value.repeats > 0);
        QCOMPARE(satnogs.session.recordCount(), 200);
        const QByteArray kissCsv = csvOf(kiss.session);
        const QByteArray satnogsCsv = csvOf(satnogs.session);
        // Only the time field differs; all the values decoded from the export must equal those
        // from the KISS log.
        QCOMPARE(rowsWithoutTime(satnogsCsv), rowsWithoutTime(kissCsv));
        QStringList read;
        for (int k = 1; k <= satnogs.session.recordCount(); ++k)
            read << satnogs.session.rxTime(k);
        QCOMPARE(read, times);
        // The raw-packet log holds the same bytes behind the export's times.
        const QList<QByteArray> kissRaw = QByteArray::fromStdString(kiss.rawLog()).split('\n');
        const QList<QByteArray> satnogsRaw =
            QByteArray::fromStdString(satnogs.rawLog()).split('\n');
        // 200 lines plus the empty piece after the last newline.
        QCOMPARE(satnogsRaw.size(), 201);
        for (qsizetype i = 0; i < 200; ++i) {
            // The first 19 characters are the "YYYY-MM-DD HH:MM:SS" stamp; the rest of each line
            // must be the same bytes as in the KISS log.
            QCOMPARE(satnogsRaw[i].left(19), times[i].toLatin1());
            QCOMPARE(satnogsRaw[i].mid(19), kissRaw[i].mid(19));
        }
    }

    // The generator's own export (newest first): the same raw-packet log as its KISS log, the
    // times being the same seconds.
    void generatedExportMatchesTheLog() {
        loggen::LogOptions options;
        options.beacons = 150;
        options.seed = 9;
        // Same options and seed twice, so both outputs describe the same beacons; only the format
        // changes.
        const std::vector<std::uint8_t> log = loggen::generateLog(options);
        options.format = loggen::LogFormat::Satnogs;
        const QByteArray lines = bytesOf(loggen::generateLog(options));
        // Split on LF; `removeLast` drops the empty piece after the final newline before the lines
        // are reversed. The reader sorts by time, so the order of the lines does not change the
        // result.
        QList<QByteArray> reversed = lines.split('\n');
        reversed.removeLast();
        std::reverse(reversed.begin(), reversed.end());
        Fixture kiss;
        QVERIFY(
            fixture::loadBatch(kiss.session, {kiss.file(QStringLiteral("gen.kss"), bytesOf(log))})
                .unreadable.isEmpty());
        Fixture satnogs;
        QVERIFY(readSatnogsExport(satnogs.session,
                                  satnogs.file(QStringLiteral("gen.csv"), reversed.join('\n')))
                    .ok());
        QCOMPARE(satnogs.session.recordCount(), 150);
        QCOMPARE(satnogs.rawLog(), kiss.rawLog());
        // Both inputs end on the same newest time, so the current time stamps agree as well.
        QCOMPARE(satnogs.session.currentTimeStamp(), kiss.session.currentTimeStamp());
    }

    // A long export reports its progress between blocks, and a stop there keeps the lines
    // read before (oldest first) and raises no file-loaded notification.
    void progressStopsALongExport() {
        loggen::LogOptions options;
        options.beacons = 40000;
        options.format = loggen::LogFormat::Satnogs;
        const QByteArray lines = bytesOf(loggen::generateLog(options));
        // 4 << 20 is 4194304 bytes; the shift binds tighter than the comparison.
        QVERIFY(lines.size() > 4 << 20); // more than one read block
        Fixture f;
        const QString path = f.file(QStringLiteral("long.csv"), lines);
        qint64 readWhenStopped = 0;
        // The callback gets the bytes read so far; returning false stops the reading.
        const Result<ExportCounts> r = readSatnogsExport(f.session, path, [&](qint64 bytesRead) {
            readWhenStopped = bytesRead;
            return false;
        });
        QVERIFY(r.value.stopped);
        QVERIFY(readWhenStopped > 0 && readWhenStopped < lines.size());
        // Every complete line read before the stop became a record, so the kept count is the
        // number of newlines in the bytes already read.
        const int kept = static_cast<int>(lines.left(readWhenStopped).count('\n'));
        QCOMPARE(f.session.recordCount(), kept);
        QVERIFY(!f.observer.events.contains(QStringLiteral("loaded")));
    }

    // An export shortened by another program while it is read: as for a log, the reading ends
    // with a reason and the lines read before stay.
    void exportShrinksWhileRead() {
        loggen::LogOptions options;
        options.beacons = 40000;
        options.format = loggen::LogFormat::Satnogs;
        const QByteArray lines = bytesOf(loggen::generateLog(options));
        Fixture f;
        const QString path = f.file(QStringLiteral("shrinks.csv"), lines);
        qint64 readBefore = -1;
        const Result<ExportCounts> r = readSatnogsExport(f.session, path, [&](qint64 bytesRead) {
            if (readBefore < 0) {
                readBefore = bytesRead;
                // Shrinks the file to 1000 bytes at the first progress report; the callback then
                // returns true, so the reader goes on and must notice the change itself.
                if (!QFile(path).resize(1000))
                    qFatal("cannot shorten the fixture");
            }
            return true;
        });
        QCOMPARE(r.error, QStringLiteral("changed while being read"));
        QVERIFY(readBefore > 0);
        // Records from the lines read before the file shrank are kept, one per newline in the
        // bytes already read.
        QCOMPARE(f.session.recordCount(), static_cast<int>(lines.left(readBefore).count('\n')));
    }

    // A batch begun while the export lets events run (a file dropped on the window) stops the
    // reading, and the new batch gets none of the export's frames.
    void aBatchBegunDuringAnExportGetsNoneOfIt() {
        loggen::LogOptions options;
        options.beacons = 40000;
        options.format = loggen::LogFormat::Satnogs;
        Fixture f;
        const QString path =
            f.file(QStringLiteral("long.csv"), bytesOf(loggen::generateLog(options)));
        const Result<ExportCounts> r = readSatnogsExport(f.session, path, [&](qint64) {
            // Starting a batch inside the callback stands for a file dropped while events run. The
            // callback also returns false, and no frames reach the session.
            f.session.beginBatch();
            return false;
        });
        QVERIFY(r.value.stopped);
        QCOMPARE(f.session.recordCount(), 0);
    }
};

SAVREL3_TEST_MAIN(SatnogsTest)
#include "tst_satnogs.moc"
