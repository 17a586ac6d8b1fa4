// The CSV table and the TLM report: their bytes, the names they are written under, and that a
// failed write never leaves a half-written file or reports "has been written".

#include "bytefixtures.h"
#include "fixturelog.h"
#include "namefixtures.h"
#include "output/blockwriter.h"
#include "output/csvexport.h"
#include "output/csvline.h"
#include "output/csvnumber.h"
#include "output/outputnames.h"
#include "output/safefile.h"
#include "output/tlmreport.h"
#include "testmain.h"
#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using fixture::readFile;

// Both stamps are exactly 19 bytes, the width the CSV keeps of a stamp, so tests can compare a
// line's first field or a raw line's "stamp: " prefix (19 + 2 = 21 bytes) with them directly.
const QByteArray stamp1 = "2019-02-13 12:34:56";
const QByteArray stamp2 = "2019-02-14 08:00:01";

// A device that takes `limit` bytes and then fails like a full disk.
class FailAfterDevice : public QIODevice {
public:
    // Opens itself write-only at once, so an exporter can write to it without the caller opening
    // it first.
    explicit FailAfterDevice(qint64 limit)
        : m_limit(limit) {
        open(QIODevice::WriteOnly);
    }
    // Every byte accepted so far, in order; tests compare it with the start of the table the
    // exporter would have written in full.
    QByteArray received;

protected:
    // Only writing is exercised, so any read fails.
    qint64 readData(char*, qint64) override { return -1; }
    // Accepts a partial write up to the limit and fails only once no room is left: with limit 100,
    // a 150-byte write takes 100 bytes and returns 100, and the next write returns -1 with the
    // error string the exporters must pass on unchanged.
    qint64 writeData(const char* data, qint64 len) override {
        const qint64 room = m_limit - received.size();
        if (room <= 0) {
            setErrorString(QStringLiteral("disk full (test)"));
            return -1;
        }
        const qint64 n = std::min(room, len);
        received.append(data, n);
        return n;
    }

private:
    qint64 m_limit;
};

// On failure it returns the error text prefixed with "error: ", so a QCOMPARE against the expected
// bytes shows the reason instead of a silently short table.
QByteArray csvOf(const TelemetrySession& session) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const Result<> r = writeCsv(session, buffer);
    return r.ok() ? buffer.data() : QByteArray("error: ") + r.error.toUtf8();
}

// Same as csvOf for the TLM report; shownRecord is passed through as given, including out-of-range
// values.
QByteArray tlmOf(const TelemetrySession& session, int shownRecord) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const Result<> r = writeTlm(session, shownRecord, buffer);
    return r.ok() ? buffer.data() : QByteArray("error: ") + r.error.toUtf8();
}

// Lines of a CR LF text; a trailing line end gives no empty last entry.
QList<QByteArray> crlfLines(QByteArray text) {
    QList<QByteArray> lines;
    // Dropping one final CR LF makes "a\r\nb\r\n" give ["a", "b"], while a report ending in
    // "\r\n\r\n" still gives a last empty entry that tests can check.
    if (text.endsWith("\r\n"))
        text.chop(2);
    qsizetype from = 0;
    // Only CR LF splits, so a bare LF stays inside a line and shows up in a comparison.
    for (qsizetype at; (at = text.indexOf("\r\n", from)) >= 0; from = at + 2)
        lines.append(text.mid(from, at - from));
    // The rest after the last CR LF; an empty text gives one empty entry.
    lines.append(text.mid(from));
    return lines;
}

// Two upper-case hex digits per byte, each followed by a space (also the last), so 75 bytes give
// 225 characters, the length tlmHoldsRawPacketsOfEveryBatch expects after the stamp.
QByteArray spacedHex(const fixture::Beacon& b) {
    QByteArray out;
    for (const std::uint8_t byte : b.bytes())
        out += QByteArray::number(byte, 16).rightJustified(2, '0').toUpper() + ' ';
    return out;
}

// A beacon whose fields differ from each other, so a value in the wrong column shows.
fixture::Beacon sampleBeacon() {
    fixture::Beacon b;
    // Raw 7350 in field 0 is the battery voltage the tests expect as 7.35; fields left unset stay
    // 0, which is why PA TRXVU Temp shows 195.6037 in the expected line.
    b.raw16(0, 7350).raw16(1, 120).raw16(2, 33).raw16(3, 5).raw16(4, 2400).raw16(13, 3000);
    b.raw16(14, 1000).raw16(6, 0xFFFB); // EPS 0 Temp -5
    // Flags 0xA5 are 10100101, the same read from either end, so the eight flag columns are
    // 1;0;1;0;0;1;0;1 whatever order the bits are taken in.
    b.u8(63, 7).u8(65, 2).u32(66, 4000000000U).u32(70, 1550069568U).flags(0xA5);
    // The same seconds as the counter at 70: 1550069568 is 17940 days plus 53568 seconds, that is
    // 14:52:48, the time both the OBC clock line and the last reset line of the report are
    // expected to contain.
    b.obcSeconds(1550069568U);
    return b;
}

// Appends a CSV line as the table has always had it: the reception time as a CSV field, then
// every value of DecodeValue in writeGeneral's text, each followed by ";".
void appendGeneralLine(std::string& out, const NumberText& numbers, std::string_view rxTime,
                       BeaconBytes beacon) {
    // Converts the stamp from Latin-1, so each byte above 0x7F becomes two bytes of UTF-8, as the
    // table now writes it.
    const QByteArray time =
        QString::fromLatin1(rxTime.data(), static_cast<qsizetype>(rxTime.size())).toUtf8();
    // Quotes only a stamp holding ';' or '"', doubling inner quotes: 2019 "noon" becomes "2019
    // ""noon""".
    if (time.contains(';') || time.contains('"'))
        out += '"' + QByteArray(time).replace("\"", "\"\"").toStdString() + '"';
    else
        out.append(time.constData(), static_cast<std::size_t>(time.size()));
    out += ';';
    // One field per parameter, each ended by ';' including the last, so a record line ends in
    // ";\r\n" just as the header does.
    for (int i = 0; i < ParameterTable::count; ++i) {
        char text[NumberText::maxLength];
        // writeGeneral returns the number of bytes it wrote into text, with no terminator, so
        // exactly that many are appended.
        out.append(text, numbers.writeGeneral(text, DecodeValue(beacon, i)));
        out += ';';
    }
    out += "\r\n";
}

// `count` beacons whose fields take scattered values, behind a time stamp every 10 beacons
// (one of them quoted in the table).
fixture::KissLog scatteredLog(int count) {
    fixture::KissLog log;
    // A fixed seed gives the same log on every run, so a failing row can be repeated.
    std::mt19937 random(17);
    for (int k = 0; k < count; ++k) {
        // Stamps come before beacons 0, 10, 20 and so on; k = 20 gives "2019-02-13 12:10:12", k =
        // 1990 gives "12:13:59", and beacon 30 gets the stamp that needs quoting.
        if (k % 10 == 0)
            log.timeStamp(k == 30 ? QByteArray("2019;02;13 \"noon\"")
                                  : QByteArray("2019-02-13 12:" + QByteArray::number(10 + k / 600) +
                                               ":" + QByteArray::number(10 + k / 10 % 50)));
        fixture::Beacon b;
        for (int i = 0; i < 16; ++i)
            b.raw16(i, static_cast<std::uint16_t>(random() % (k % 3 == 0 ? 65536 : 200)));
        b.u8(63, static_cast<std::uint8_t>(random())).u8(65, static_cast<std::uint8_t>(random()));
        // One beacon in four gets a random counter, the others repeat 117, so the table has both
        // repeated and new counter values.
        b.u32(66, random() % 4 == 0 ? static_cast<std::uint32_t>(random()) : 117U)
            .u32(70, static_cast<std::uint32_t>(random()))
            .flags(static_cast<std::uint8_t>(random()));
        log.beacon(b);
    }
    return log;
}

} // namespace

class TestExporters : public QObject {
    Q_OBJECT

private:
    // One folder for all test functions; files written here by name stay until the object is gone,
    // which is why blocks.kss and failing.kss are written only on the first data row.
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // One file with the sample beacon and a second beacon (raw 8000) under stamp1.
    QString writeSampleLog(const QString& name) {
        // Both beacons follow the one stamp, so both record lines start with stamp1; a second call
        // with the same name rewrites the file.
        fixture::KissLog log;
        log.timeStamp(stamp1).beacon(sampleBeacon()).beacon(fixture::Beacon().raw16(0, 8000));
        const QString p = path(name);
        // A helper that returns a path cannot use QVERIFY, so a failed fixture ends the run.
        if (!log.writeTo(p))
            qFatal("cannot write the fixture log");
        return p;
    }

private Q_SLOTS:
    // Every later test writes into m_dir, so a folder that could not be made stops everything
    // here.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void csvHeaderAndRecordLines() {
        // The C locale gives '.' as the decimal separator the expected texts use.
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {writeSampleLog(QStringLiteral("lines.kss"))});
        QCOMPARE(session.recordCount(), 2);

        const QByteArray csv = csvOf(session);
        QVERIFY(csv.endsWith("\r\n"));
        QCOMPARE(csv.count('\n'), csv.count("\r\n")); // no bare LF
        const QList<QByteArray> lines = crlfLines(csv);
        // The header and one line per record, nothing more.
        QCOMPARE(lines.size(), 3);
        // "time" and then the parameter names, each ended by ';', in the order the record fields
        // follow.
        QCOMPARE(lines[0],
                 QByteArray("time;Battery Voltage;Battery Current;3V3 Current;5V Current;"
                            "LO TRXVU Temp;PA TRXVU Temp;EPS 0 Temp;EPS 1 Temp;EPS 2 Temp;"
                            "EPS 3 Temp;Battery 0 Temp;Battery 1 Temp;RX Doppler;RX RSSI;"
                            "TX Power refl;TX Power forw;Filesystem last Err;"
                            "Delayed Commands;Number of Resets;last Reset Time;Mute;"
                            "Antenna Status;Transponder ON;Dump active;CAM operational;"
                            "TX State;ADCS State;CAM State;"));
        // Stored numbers in full, not the panel's texts: 11.5477 (not 11.55), -62 (not -62.),
        // seconds (not a date), flags as 0 and 1.
        QCOMPARE(lines[1], QByteArray("2019-02-13 12:34:56;7.35;120;33;5;11.5477;195.6037;-5;0;0;"
                                      "0;0;0;-22300;-62;58.87;0;7;2;4000000000;1550069568;"
                                      "1;0;1;0;0;1;0;1;"));
        // The second beacon has only raw 8000 set, giving 8 where 7350 gave 7.35, and its unset
        // temperature field the same 195.6037 as in the first line.
        QVERIFY(lines[2].startsWith("2019-02-13 12:34:56;8;0;0;0;195.6037;"));
    }

    void csvOfEmptyBatchIsHeaderOnly() {
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {writeSampleLog(QStringLiteral("first.kss"))});
        fixture::KissLog empty;
        empty.timeStamp(stamp2);
        QVERIFY(empty.writeTo(path(QStringLiteral("empty.kss"))));
        // Loading a second batch replaces the records of the first, so after an empty log the
        // session holds none.
        fixture::loadBatch(session, {path(QStringLiteral("empty.kss"))});
        QCOMPARE(session.recordCount(), 0);

        const QByteArray csv = csvOf(session);
        QVERIFY(csv.startsWith("time;Battery Voltage;"));
        QVERIFY(csv.endsWith("CAM State;\r\n"));
        // Header only: a single CR LF in the whole table.
        QCOMPARE(csv.count("\r\n"), 1);
    }

    void csvNumbersFollowTheLocale() {
        // German writes ',' as the decimal separator.
        TelemetrySession session(QLocale(QLocale::German, QLocale::Germany));
        fixture::loadBatch(session, {writeSampleLog(QStringLiteral("locale.kss"))});
        const QList<QByteArray> lines = crlfLines(csvOf(session));
        QVERIFY(lines.at(1).startsWith("2019-02-13 12:34:56;7,35;120;33;5;11,5477;"));
        // No '.' anywhere in the line, so no value kept the C separator; the stamp itself holds
        // none.
        QVERIFY(!lines.at(1).contains('.'));
    }

    void csvNumberIsTheGeneralText_data() {
        // Each text is given as in the C locale; the test derives the German text by replacing '.'
        // with ','.
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text"); // in the C locale
        auto row = [](const char* tag, double v, const char* text) {
            QTest::newRow(tag) << v << QByteArray(text);
        };
        row("zero", 0.0, "0");
        // Negative zero prints without a sign.
        row("negative zero", -0.0, "0");
        row("flag", 1.0, "1");
        row("negative", -5.0, "-5");
        row("u32 max", 4294967295.0, "4294967295");
        row("15 digits", 999999999999999.0, "999999999999999");
        row("-15 digits", -999999999999999.0, "-999999999999999");
        // From 16 integer digits on, the text switches to exponent form with a sign and at least
        // two exponent digits.
        row("16 digits", 1e15, "1e+15");
        // Rounded to 15 significant digits, 999999999999999.5 becomes 1000000000000000, which has
        // 16 digits and so takes the exponent form.
        row("rounds up to 16 digits", 999999999999999.5, "1e+15");
        row("far beyond", -1e300, "-1e+300");
        row("battery", 7.35, "7.35");
        row("temperature", 11.547699999999992, "11.5477");
        row("rounds to whole", 2.9999999999999996, "3");
        // Both values are exactly representable halves at the 15th digit; the tie goes to the even
        // digit, down from 4 and up from 5 to 6.
        row("tie to even, down", 123456789012344.5, "123456789012344");
        row("tie to even, up", 123456789012345.5, "123456789012346");
        row("half", -0.5, "-0.5");
        row("smallest without exponent", 0.0001, "0.0001");
        // Leading zeros do not count: 15 significant digits remain after them, the last rounded up
        // from 5 to 6.
        row("leading zeros", -0.00012345678901234567, "-0.000123456789012346");
        // Below 0.0001 the exponent form is used, padded to two digits.
        row("with exponent", 1e-5, "1e-05");
        row("rounds up to 1e-4", 0.00009999999999999999, "0.0001");
        // NaN is written as "0".
        row("not a number", std::nan(""), "0");
    }
    void csvNumberIsTheGeneralText() {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        const NumberText c(QLocale::c());
        char out[NumberText::maxLength];
        // write returns the byte count it filled, with no terminator.
        const std::size_t n = CsvNumberWriter(c).write(out, value);
        QCOMPARE(QByteArray(out, static_cast<qsizetype>(n)), text);
        const NumberText german(QLocale::German);
        const std::size_t m = CsvNumberWriter(german).write(out, value);
        // Only the separator may differ: the C text with ',' for '.' must be the German text, so
        // no digit grouping appears even in 4294967295.
        QCOMPARE(QByteArray(out, static_cast<qsizetype>(m)), QByteArray(text).replace('.', ','));
    }

    // Every value a beacon field can give, and a million other doubles of all magnitudes:
    // the table's fast number text is writeGeneral's text byte for byte.
    void csvNumberMatchesWriteGeneralEverywhere() {
        const NumberText c(QLocale::c());
        const NumberText german(QLocale::German);
        const CsvNumberWriter cWriter(c);
        const CsvNumberWriter germanWriter(german);
        char fast[NumberText::maxLength];
        char general[NumberText::maxLength];
        int mismatches = 0;
        // Compares the fast writer with writeGeneral for both locales and counts every difference,
        // printing only the first five so a broad failure stays readable.
        auto check = [&](double v) {
            for (const auto& [writer, numbers] :
                 {std::pair{&cWriter, &c}, {&germanWriter, &german}}) {
                const std::size_t n = writer->write(fast, v);
                const std::size_t m = numbers->writeGeneral(general, v);
                if (n != m || std::memcmp(fast, general, n) != 0) {
                    if (++mismatches <= 5)
                        qWarning("%.17g: \"%.*s\" instead of \"%.*s\"", v, static_cast<int>(n),
                                 fast, static_cast<int>(m), general);
                }
            }
        };
        // Each conversion is fed every raw from -32768 to 65535, covering a 16-bit field read as
        // signed and as unsigned: six conversions times 98304 values.
        for (const Conversion conversion :
             {Conversion::None, Conversion::Milli, Conversion::TrxTemperature, Conversion::Doppler,
              Conversion::Rssi, Conversion::Power})
            for (int raw = -32768; raw <= 65535; ++raw)
                check(ParameterTable::convert(conversion, raw));
        std::mt19937_64 random(20190213);
        // Magnitudes from 1e-7 to 1e17 straddle both switches to exponent form, below 1e-4 and at
        // 1e15.
        std::uniform_real_distribution<double> exponent(-7, 17);
        std::uniform_real_distribution<double> unit(-1, 1);
        for (int i = 0; i < 400000; ++i) {
            const double v = unit(random) * std::pow(10.0, exponent(random));
            check(v);
            // The neighbour one step nearer zero lands just under a value that rounds cleanly,
            // where a fast path most easily rounds differently.
            check(std::nextafter(v, 0.0));
            // Decimal fractions of few digits, as scaled sensor values are.
            check(static_cast<double>(static_cast<std::int64_t>(random() % 100000000)) /
                  std::pow(10.0, static_cast<double>(random() % 12)));
        }
        // Fifty steps each side of every power of ten from 1e-6 to 1e16, where the digit count or
        // the notation changes; the negative of each value below is checked too.
        for (int p = -6; p <= 16; ++p) { // around the powers of ten
            const double ten = std::pow(10.0, p);
            double below = ten;
            double above = ten;
            for (int i = 0; i < 50; ++i) {
                check(below = std::nextafter(below, 0.0));
                check(above = std::nextafter(above, 1e300));
                check(-below);
            }
        }
        QCOMPARE(mismatches, 0);
    }

    // The table's texts are made once per raw value and then copied: every raw value of every
    // 16-bit, 8-bit and flag field, both when made and when copied, is the general text, in a
    // "." locale, a "," locale and one whose separator is two bytes of UTF-8.
    void csvLineIsTheGeneralTextForEveryRawValue_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("keepTexts");
        QTest::newRow("C") << QLocale::c() << true;
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << true;
        QTest::newRow("Arabic") << QLocale(QLocale::Arabic, QLocale::Egypt) << true;
        QTest::newRow("German, texts not kept")
            << QLocale(QLocale::German, QLocale::Germany) << false;
    }
    void csvLineIsTheGeneralTextForEveryRawValue() {
        QFETCH(QLocale, locale);
        QFETCH(bool, keepTexts);
        const NumberText numbers(locale);
        CsvLineWriter writer(numbers, keepTexts);
        const std::string_view rxTime = "2019-02-13 12:34:56";
        // Builds a beacon from one raw value so a single loop reaches every value of every field.
        const auto beaconOf = [](std::uint32_t raw) {
            fixture::Beacon b;
            // All sixteen 16-bit fields take the same raw, so each conversion sees all 65536
            // values.
            for (int i = 0; i < 16; ++i)
                b.raw16(i, static_cast<std::uint16_t>(raw));
            const auto low = static_cast<std::uint8_t>(raw);
            // The two 8-bit fields take the low byte and its complement, and the flags the low
            // byte, so all 256 values and flag patterns occur in both fields.
            b.u8(63, low).u8(65, static_cast<std::uint8_t>(~low)).flags(low);
            // The counters: their extremes, and a new value on most lines.
            b.u32(66, raw == 1 ? 0xFFFFFFFFU : raw * 65599U).u32(70, raw % 7 ? raw << 15 : 0);
            return b;
        };
        std::string expected;
        // lineRoom gives the room a line needs for a stamp of this length; writeLine returns the
        // end of what it wrote.
        std::vector<char> line(CsvLineWriter::lineRoom(rxTime.size()));
        int mismatches = 0;
        // All 65536 beacons go through the same writer twice, so the second pass meets raw values
        // it has seen before; the German row without kept texts must give the same lines both
        // times.
        for (const char* pass : {"made", "copied"}) {
            for (std::uint32_t raw = 0; raw <= 0xFFFF; ++raw) {
                const fixture::Beacon b = beaconOf(raw);
                const BeaconBytes beacon(b.bytes());
                expected.clear();
                // The expected line is rebuilt from writeGeneral for each beacon, independent of
                // the writer under test.
                appendGeneralLine(expected, numbers, rxTime, beacon);
                const char* end = writer.writeLine(line.data(), rxTime, beacon);
                const std::string_view written(line.data(),
                                               static_cast<std::size_t>(end - line.data()));
                if (written != expected && ++mismatches <= 3)
                    qWarning("%s: %.*s instead of %s", pass, static_cast<int>(written.size()),
                             written.data(), expected.c_str());
            }
        }
        QCOMPARE(mismatches, 0);
    }

    // Blocks of records formatted on threads give the bytes of one line after the other, for
    // any number of threads and any block size.
    void csvInBlocksIsTheTableLineByLine_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("blockItems");
        QTest::addColumn<QLocale>("locale");
        for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
            const QByteArray name = locale.name().toLatin1();
            auto row = [&](const char* tag, int threads, int blockItems) {
                QTest::newRow(QByteArray(name + ": " + tag).constData())
                    << threads << blockItems << locale;
            };
            // 100000 items exceed the 2000 records, so this row formats everything as one block.
            row("calling thread, one block", 0, 100000);
            row("calling thread, blocks of 1", 0, 1);
            row("one thread, blocks of 7", 1, 7);
            row("two threads, blocks of 1", 2, 1);
            row("two threads, blocks of 64", 2, 64);
            row("four threads, blocks of 333", 4, 333);
        }
    }
    void csvInBlocksIsTheTableLineByLine() {
        QFETCH(int, threads);
        QFETCH(int, blockItems);
        QFETCH(QLocale, locale);
        const QString log = path(QStringLiteral("blocks.kss"));
        // The log is written on the first row and reused by the rest, since m_dir outlives the
        // rows.
        if (!QFileInfo::exists(log))
            QVERIFY(scatteredLog(2000).writeTo(log));
        TelemetrySession session(locale);
        fixture::loadBatch(session, {log});
        QCOMPARE(session.recordCount(), 2000);

        // The header is taken from the exporter, then every record, numbered from 1, is appended
        // line by line with the general texts.
        std::string table = crlfLines(csvOf(session)).value(0).toStdString() + "\r\n";
        for (int k = 1; k <= session.recordCount(); ++k)
            appendGeneralLine(table, session.numberText(), session.rxTimeBytes(k),
                              session.beacon(k));
        const QByteArray expected = QByteArray::fromStdString(table);
        // Makes sure the quoted stamp of beacon 30 is in the table, so the quoting path is part of
        // the comparison.
        QVERIFY(expected.contains("\"2019;02;13 \"\"noon\"\"\";"));

        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // threads 0 formats on the calling thread; blockItems sets how many records each block
        // holds.
        const BlockPlan plan{threads, static_cast<std::size_t>(blockItems)};
        QVERIFY(writeCsv(session, buffer, plan).ok());
        QCOMPARE(buffer.data(), expected);
        // writeCsv without a plan must give the same bytes.
        QCOMPARE(csvOf(session), expected); // the plan writeCsv chooses itself
    }

    // A device that fails in the middle of the blocks: the threads stop, the failure is
    // reported, what arrived is the start of the table, and a file being replaced stays.
    void csvInBlocksFailingMidwayIsReported_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("calling thread") << 0;
        QTest::newRow("one thread") << 1;
        QTest::newRow("three threads") << 3;
    }
    void csvInBlocksFailingMidwayIsReported() {
        QFETCH(int, threads);
        const QString log = path(QStringLiteral("failing.kss"));
        if (!QFileInfo::exists(log))
            QVERIFY(scatteredLog(2000).writeTo(log));
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {log});
        const QByteArray table = csvOf(session);
        // Blocks of 16 records give many blocks before the device runs out.
        const BlockPlan plan{threads, 16};

        // The device takes half the table; the exporter must report its error, and the bytes that
        // arrived must be the table's first half exactly, so blocks were written in order and none
        // was skipped.
        FailAfterDevice device(table.size() / 2);
        QCOMPARE(writeCsv(session, device, plan).error, QStringLiteral("disk full (test)"));
        QCOMPARE(device.received, table.left(table.size() / 2));

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("table.csv"));
        const QByteArray old = "the table of yesterday\r\n";
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        // The callback writes into the device writeFileSafely hands it: here it copies the third
        // of the table the limited device took and returns that device's failure, which must leave
        // the old file's bytes and table.csv as the only entry.
        const Result<> r = writeFileSafely(target, [&](QIODevice& file) {
            FailAfterDevice limit(table.size() / 3);
            const Result<> inner = writeCsv(session, limit, plan);
            file.write(limit.received);
            return inner;
        });
        QCOMPARE(r.error, QStringLiteral("disk full (test)"));
        QCOMPARE(readFile(target), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("table.csv")});
    }

    void csvQuotesOnlyWhenNeeded_data() {
        QTest::addColumn<QByteArray>("stamp");
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("time stamp") << stamp1 << QByteArray("2019-02-13 12:34:56;");
        // Only the first 19 characters of a stamp become the table's time field.
        QTest::newRow("only first 19 characters")
            << QByteArray("2019-02-13 12:34:56.789 UTC") << QByteArray("2019-02-13 12:34:56;");
        QTest::newRow("semicolon")
            << QByteArray("2019;02;13 12:34") << QByteArray("\"2019;02;13 12:34\";");
        QTest::newRow("quote") << QByteArray("2019 \"noon\"")
                               << QByteArray("\"2019 \"\"noon\"\"\";");
    }
    void csvQuotesOnlyWhenNeeded() {
        QFETCH(QByteArray, stamp);
        QFETCH(QByteArray, field);
        fixture::KissLog log;
        log.timeStamp(stamp).beacon(fixture::Beacon().raw16(0, 7350));
        QVERIFY(log.writeTo(path(QStringLiteral("quoted.kss"))));
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {path(QStringLiteral("quoted.kss"))});
        QCOMPARE(session.recordCount(), 1);
        const QList<QByteArray> lines = crlfLines(csvOf(session));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1].left(field.size()), field);
        // The next five bytes are the first value, so the time field ends exactly where expected.
        QCOMPARE(lines[1].mid(field.size(), 5), QByteArray("7.35;"));
    }

    void tlmLinesOfShownRecord_data() {
        QTest::addColumn<int>("line"); // 1-based line of the report
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("banner") << 1
                                << QByteArray(
                                       "Savrel-3 Telemetry Decoder   Beacon values & raw packets");
        QTest::newRow("rule") << 2 << QByteArray(56, '=');
        QTest::newRow("empty 3") << 3 << QByteArray();
        QTest::newRow("empty 5") << 5 << QByteArray();
        // Labels are padded to 20 characters before ": ", then the value and its unit.
        QTest::newRow("voltage") << 6 << QByteArray("Battery Voltage     : 7.35 V");
        // The report shows two decimals, 11.55, where the table has 11.5477.
        QTest::newRow("two decimals") << 10 << QByteArray("LO TRXVU Temp       : 11.55 C");
        QTest::newRow("negative") << 12 << QByteArray("EPS 0 Temp          : -5 C");
        // The report keeps a trailing separator, "-62.", where the table writes -62.
        QTest::newRow("separator kept") << 19 << QByteArray("RX RSSI             : -62. dBm");
        // A field without a unit still ends in a space after its value.
        QTest::newRow("19 characters") << 22 << QByteArray("Filesystem last Err : 7 ");
        // Flags read True or False in the report, again followed by a space.
        QTest::newRow("mute") << 26 << QByteArray("Mute                : True ");
        QTest::newRow("antenna") << 27 << QByteArray("Antenna Status      : False ");
        QTest::newRow("last flag") << 33 << QByteArray("CAM State           : True ");
        QTest::newRow("empty 34") << 34 << QByteArray();
        QTest::newRow("raw title") << 35 << QByteArray("Raw Packets:");
        QTest::newRow("empty 36") << 36 << QByteArray();
    }
    void tlmLinesOfShownRecord() {
        QFETCH(int, line);
        QFETCH(QByteArray, text);
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {writeSampleLog(QStringLiteral("report.kss"))});
        // Record 1 is the first record of the batch.
        const QList<QByteArray> lines = crlfLines(tlmOf(session, 1));
        QCOMPARE(lines.value(line - 1), text);
    }

    void tlmClockAndResetTimeAreDateTimeTexts() {
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {writeSampleLog(QStringLiteral("clock.kss"))});
        const QList<QByteArray> lines = crlfLines(tlmOf(session, 1));
        QVERIFY(lines.value(3).startsWith("OBC Time: "));
        QVERIFY2(lines.value(3).contains("14:52:48"), lines.value(3).constData());
        QVERIFY(lines.value(24).startsWith("last Reset Time     : "));
        // The last reset time is written as a date and time, not as the counter's seconds, and
        // ends in the space a unitless field gets.
        QVERIFY2(lines.value(24).contains("14:52:48") && lines.value(24).endsWith(' '),
                 lines.value(24).constData());
    }

    void tlmWithoutShownRecordHasEmptyTexts_data() {
        QTest::addColumn<int>("shownRecord");
        // Record numbers start at 1, so 0, -1 and 3 in a batch of two show no record.
        QTest::newRow("none shown") << 0;
        QTest::newRow("beyond the batch") << 3;
        QTest::newRow("negative") << -1;
    }
    void tlmWithoutShownRecordHasEmptyTexts() {
        QFETCH(int, shownRecord);
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {writeSampleLog(QStringLiteral("none.kss"))});
        const QList<QByteArray> lines = crlfLines(tlmOf(session, shownRecord));
        // Without a shown record the clock line is empty and each field keeps its label and unit
        // around an empty value, while the raw packets still start at index 36.
        QCOMPARE(lines.value(3), QByteArray());
        QCOMPARE(lines.value(5), QByteArray("Battery Voltage     :  V"));
        QCOMPARE(lines.value(25), QByteArray("Mute                :  "));
        QCOMPARE(lines.value(36).left(21), stamp1 + ": ");
    }

    void tlmHoldsRawPacketsOfEveryBatch() {
        fixture::Beacon a1 = sampleBeacon();
        // Bytes 0xC0 and 0xDB placed in the beacon must appear in its raw line as they are,
        // compared through spacedHex.
        fixture::Beacon a2 = fixture::Beacon().raw16(0, 8000).u8(30, 0xC0).u8(31, 0xDB);
        fixture::Beacon b1 = fixture::Beacon().raw16(0, 6000);
        fixture::KissLog logA;
        logA.timeStamp(stamp1).beacon(a1).beacon(a2);
        fixture::KissLog logB;
        logB.timeStamp(stamp2).beacon(b1);
        QVERIFY(logA.writeTo(path(QStringLiteral("batch-a.kss"))));
        QVERIFY(logB.writeTo(path(QStringLiteral("batch-b.kss"))));

        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {path(QStringLiteral("batch-a.kss"))});
        fixture::loadBatch(session, {path(QStringLiteral("batch-b.kss"))});
        // Only the last batch's record remains, so record 1 is b1 with raw 6000, shown as 6 V.
        QCOMPARE(session.recordCount(), 1);

        const QByteArray report = tlmOf(session, 1);
        // One empty line after the raw packets ends the report, and only one.
        QVERIFY(report.endsWith("\r\n\r\n"));
        QVERIFY(!report.endsWith("\r\n\r\n\r\n"));
        const QList<QByteArray> lines = crlfLines(report);
        QCOMPARE(lines.value(5), QByteArray("Battery Voltage     : 6 V")); // the shown record
        // 36 lines before the raw packets, one raw line per beacon of both batches, then the empty
        // last line.
        QCOMPARE(lines.size(), 36 + 3 + 1);
        QCOMPARE(lines[36], stamp1 + ": " + spacedHex(a1));
        QCOMPARE(lines[37], stamp1 + ": " + spacedHex(a2));
        QCOMPARE(lines[38], stamp2 + ": " + spacedHex(b1));
        QCOMPARE(lines[39], QByteArray());
        QCOMPARE(lines[36].size(), 19 + 2 + 75 * 3);
    }

    // Time stamps are kept as the reader's Latin-1 bytes: the table and the report hold them as
    // UTF-8, the table quoting a stamp with ";" or '"' as before.
    void latin1TimeStampsAreUtf8InTableAndReport() {
        TelemetrySession session(QLocale::c());
        const fixture::Beacon b = sampleBeacon();
        const auto stampBeacon = [&](const QByteArray& stamp) {
            // The stamp is handed over as raw bytes; appendBeacon files the beacon under the stamp
            // set last.
            session.setCurrentTimeStamp(
                std::span(reinterpret_cast<const std::uint8_t*>(stamp.constData()),
                          static_cast<std::size_t>(stamp.size())));
            session.appendBeacon(BeaconBytes(b.bytes()));
        };
        // The CSV keeps the first 19 bytes, ending here in E9, which becomes C3 A9; the report
        // keeps the whole stamp, each byte above 0x7F made two bytes of UTF-8.
        stampBeacon("2019-02-13 12:34:5\xE9 \xB0"
                    "C");
        // A stamp holding ';' and '"' is quoted in the table with its quotes doubled, and written
        // as it is in the report.
        stampBeacon("\"2019;02;13 12:3\xE9\"");
        QCOMPARE(session.recordCount(), 2);

        const QList<QByteArray> table = crlfLines(csvOf(session));
        QVERIFY2(table.value(1).startsWith("2019-02-13 12:34:5\xC3\xA9;7.35;"),
                 table.value(1).constData());
        QVERIFY2(table.value(2).startsWith("\"\"\"2019;02;13 12:3\xC3\xA9\"\"\";7.35;"),
                 table.value(2).constData());
        const QList<QByteArray> report = crlfLines(tlmOf(session, 1));
        QCOMPARE(report.value(36), "2019-02-13 12:34:5\xC3\xA9 \xC2\xB0"
                                   "C: " +
                                       spacedHex(b));
        QCOMPARE(report.value(37), "\"2019;02;13 12:3\xC3\xA9\": " + spacedHex(b));
    }

    // A block that cannot be formatted (no memory) fails the export: the blocks before it are
    // written in order, nothing after it, and the threads stop.
    void blockFailingToFormatFailsTheExport_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("calling thread") << 0;
        QTest::newRow("one thread") << 1;
        QTest::newRow("three threads") << 3;
    }
    void blockFailingToFormatFailsTheExport() {
        QFETCH(int, threads);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // OutputBuffer collects what the blocks give and passes it on to the buffer; finish
        // reports the first failure.
        OutputBuffer out(buffer);
        // 100 items in blocks of 10; the factory gives a formatter that writes items first to last
        // - 1 into the string it is lent and returns a view of it.
        writeBlocks(out, 100, BlockPlan{threads, 10}, [] {
            return [](std::size_t first, std::size_t last, std::string& block) {
                // The block starting at item 50, the sixth, throws as an allocation failure would.
                if (first == 50)
                    throw std::bad_alloc();
                block.clear();
                for (std::size_t i = first; i < last; ++i)
                    block += std::to_string(i) + ',';
                return std::string_view(block);
            };
        });
        // The allocation failure becomes this error text instead of escaping the export.
        QCOMPARE(out.finish().error, QStringLiteral("not enough memory to write it"));
        QByteArray before;
        for (int i = 0; i < 50; ++i)
            before += QByteArray::number(i) + ',';
        // Any prefix of 0 to 49 passes, so this proves the order and that nothing from 50 on
        // arrived, not how many earlier blocks were flushed.
        QVERIFY2(before.startsWith(buffer.data()), buffer.data().constData());
    }

    // More raw-packet lines than one block holds are formatted on threads: every line is there,
    // in the order the beacons were read.
    void tlmRawLogInBlocksKeepsEveryLineInOrder() {
        fixture::KissLog log;
        std::vector<QByteArray> expected;
        // Every beacon gets its own stamp, from hour, minute and second digits of k, so no two raw
        // lines are alike and a line out of order shows.
        for (int k = 0; k < 9000; ++k) {
            const QByteArray stamp = "2019-02-13 " + QByteArray::number(10 + k / 3600) + ":" +
                                     QByteArray::number(10 + k / 60 % 60) + ":" +
                                     QByteArray::number(10 + k % 60);
            fixture::Beacon b;
            // One field per beacon takes k * 7919, cut to 16 bits, and the counter at 66 takes k,
            // so the beacons differ too.
            b.raw16(k % 16, static_cast<std::uint16_t>(k * 7919))
                .u32(66, static_cast<std::uint32_t>(k));
            log.timeStamp(stamp).beacon(b);
            expected.push_back(stamp + ": " + spacedHex(b));
        }
        const QString file = path(QStringLiteral("raw.kss"));
        QVERIFY(log.writeTo(file));
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {file});
        QCOMPARE(session.rawLogLineCount(), std::size_t{9000});

        const QList<QByteArray> lines = crlfLines(tlmOf(session, 1));
        // 36 lines before the raw packets, 9000 raw lines, one empty last line.
        QCOMPARE(lines.size(), 36 + 9000 + 1);
        int mismatches = 0;
        for (std::size_t n = 0; n < expected.size(); ++n)
            if (lines.at(36 + static_cast<qsizetype>(n)) != expected[n] && ++mismatches <= 3)
                qWarning("raw line %zu: %s", n,
                         lines.at(36 + static_cast<qsizetype>(n)).constData());
        QCOMPARE(mismatches, 0);
        QCOMPARE(lines.last(), QByteArray());
    }

    void outputNames_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("extension");
        // An empty expected name means the input is refused and the error column holds the reason.
        QTest::addColumn<QString>("name"); // empty: refused
        QTest::addColumn<QString>("error");
        auto row = [](const char* tag, const char* input, const char* ext, const char* name,
                      const char* error) {
            QTest::newRow(tag) << QString::fromUtf8(input) << QString::fromUtf8(ext)
                               << QString::fromUtf8(name) << QString::fromUtf8(error);
        };
        row("plain", "/logs/a.kss", ".csv", "/logs/a.csv", "");
        row("report", "/logs/a.kss", ".tlm", "/logs/a.tlm", "");
        row("dot in folder", "/data/my.logs/a.kss", ".csv", "/data/my.logs/a.csv", "");
        row("hidden folder", "~/.cache/a.kss", ".csv", "~/.cache/a.csv", "");
        // The extension replaces everything from the first dot of the file name, never a dot in a
        // folder name.
        row("first dot of file", "/logs/a.b.kss", ".csv", "/logs/a.csv", "");
        // A name without a dot gets the extension appended.
        row("no dot", "/logs/beacons", ".csv", "/logs/beacons.csv", "");
        row("no dot, dotted folder", "/my.logs/beacons", ".tlm", "/my.logs/beacons.tlm", "");
        row("relative", "a.kss", ".csv", "a.csv", "");
        row("no input", "", ".csv", "", "no input file");
        // A derived name equal to the input is refused with this text.
        row("itself", "/logs/a.csv", ".csv", "",
            "/logs/a.csv is an input file; it is not overwritten");
        row("itself, report", "/logs/a.tlm", ".tlm", "",
            "/logs/a.tlm is an input file; it is not overwritten");
    }
    void outputNames() {
        QFETCH(QString, input);
        QFETCH(QString, extension);
        QFETCH(QString, name);
        QFETCH(QString, error);
        const Result<QString> derived = deriveOutputName(input, extension);
        QCOMPARE(derived.error, error);
        if (error.isEmpty())
            QCOMPARE(derived.value, name);
    }

    void derivedNameIsNoFileOfTheBatch() {
        // A log named like the table of another log of the batch ("x.csv" beside "x.kss") is
        // an input as well.
        const QStringList batch{QStringLiteral("/logs/x.csv"), QStringLiteral("/logs/x.kss")};
        // The third argument lists the batch; the derived x.csv is one of its files and is
        // refused, while x.tlm is not in the batch and is accepted.
        const Result<QString> derived =
            deriveOutputName(QStringLiteral("/logs/x.kss"), QStringLiteral(".csv"), batch);
        QCOMPARE(derived.error,
                 QStringLiteral("/logs/x.csv is an input file; it is not overwritten"));
        QVERIFY(
            deriveOutputName(QStringLiteral("/logs/x.kss"), QStringLiteral(".tlm"), batch).ok());
    }

    void sameFile_data() {
        QTest::addColumn<QString>("other"); // how the second name reaches the file "log.kss"
        QTest::addColumn<bool>("same");
        QTest::newRow("same path") << QStringLiteral("log.kss") << true;
        QTest::newRow("through ..") << QStringLiteral("sub/../log.kss") << true;
        QTest::newRow("symbolic link") << QStringLiteral("symlink") << true;
        QTest::newRow("link to a link") << QStringLiteral("symlink2") << true;
        QTest::newRow("hard link") << QStringLiteral("hardlink") << true;
        QTest::newRow("copy") << QStringLiteral("copy") << false;
        QTest::newRow("missing file") << QStringLiteral("missing.kss") << false;
        QTest::newRow("dangling link") << QStringLiteral("dangling") << false;
    }
    void sameFile() {
        QFETCH(QString, other);
        QFETCH(bool, same);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDir d(dir.path());
        QVERIFY(d.mkdir(QStringLiteral("sub")));
        const QString log = d.filePath(QStringLiteral("log.kss"));
        {
            QFile file(log);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Any content will do; the file only has to exist for the links and the copy.
            file.write("\xC0\x00\xC0");
        }
        QVERIFY(QFile::copy(log, d.filePath(QStringLiteral("copy"))));
        QVERIFY(QFile::link(log, d.filePath(QStringLiteral("symlink"))));
        QVERIFY(QFile::link(d.filePath(QStringLiteral("symlink")),
                            d.filePath(QStringLiteral("symlink2"))));
        QVERIFY(QFile::link(d.filePath(QStringLiteral("gone")),
                            d.filePath(QStringLiteral("dangling"))));
        // QFile::link makes symbolic links, so the hard link is made with the POSIX call, which
        // returns 0 on success.
        QCOMPARE(::link(QFile::encodeName(log).constData(),
                        QFile::encodeName(d.filePath(QStringLiteral("hardlink"))).constData()),
                 0);

        const QString path = d.filePath(other);
        // Checked in both orders, so the result does not depend on which name comes first.
        QCOMPARE(isSameFile(path, log), same);
        QCOMPARE(isSameFile(log, path), same);
        // refuseInputs gives the error when the name is any file of the list, here the second, and
        // an empty error otherwise.
        QCOMPARE(refuseInputs(path, {d.filePath(QStringLiteral("other.kss")), log}).error,
                 same ? path + QStringLiteral(" is an input file; it is not overwritten")
                      : QString());
    }

    void commandWritesBesideTheInputAndReplacesOldFile_data() {
        QTest::addColumn<bool>("tlm");
        QTest::newRow("csv") << false;
        QTest::newRow("tlm") << true;
    }
    void commandWritesBesideTheInputAndReplacesOldFile() {
        QFETCH(bool, tlm);
        QTemporaryDir dir;
        // A dot in the folder name must not be taken for the extension.
        QDir(dir.path()).mkpath(QStringLiteral("my.logs"));
        const QString input = dir.filePath(QStringLiteral("my.logs/pass.1.kss"));
        fixture::KissLog log;
        log.timeStamp(stamp1).beacon(sampleBeacon());
        QVERIFY(log.writeTo(input));
        // The input pass.1.kss gives pass.csv or pass.tlm, cut at the first dot of the file name.
        const QString expectedName = dir.filePath(tlm ? QStringLiteral("my.logs/pass.tlm")
                                                      : QStringLiteral("my.logs/pass.csv"));
        {
            QFile old(expectedName); // longer than the new file: no old tail may survive
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(100000, 'x'));
        }

        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {input});
        const Result<> r = tlm ? WriteTlmFile(session, 1) : WriteCsvFile(session);
        QVERIFY2(r.ok(), qPrintable(r.error));
        // Success reports the full name followed by " has been written".
        QCOMPARE(session.lastStatus(), expectedName + QStringLiteral(" has been written"));
        QCOMPARE(readFile(expectedName), tlm ? tlmOf(session, 1) : csvOf(session));
        // Only the input and the written file remain: no temporary file.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("my.logs"))).entryList(QDir::Files).size(), 2);
    }

    void commandFailureIsReportedWithReason_data() {
        QTest::addColumn<bool>("tlm");
        QTest::addColumn<QString>("setup"); // how the output is made impossible
        for (const bool tlm : {false, true}) {
            const char* kind = tlm ? "tlm: " : "csv: ";
            QTest::newRow(QByteArray(kind + QByteArray("no input")).constData())
                << tlm << QStringLiteral("no input");
            QTest::newRow(QByteArray(kind + QByteArray("name is a folder")).constData())
                << tlm << QStringLiteral("folder");
            QTest::newRow(QByteArray(kind + QByteArray("folder missing")).constData())
                << tlm << QStringLiteral("missing folder");
            QTest::newRow(QByteArray(kind + QByteArray("name is the input")).constData())
                << tlm << QStringLiteral("self");
        }
    }
    void commandFailureIsReportedWithReason() {
        QFETCH(bool, tlm);
        QFETCH(QString, setup);
        QTemporaryDir dir;
        const QString ext = tlm ? QStringLiteral(".tlm") : QStringLiteral(".csv");
        fixture::KissLog log;
        log.timeStamp(stamp1).beacon(sampleBeacon());
        // For "self" the input is named a.csv or a.tlm, so the derived name is the input itself.
        const QString input = dir.filePath(
            setup == QLatin1String("self") ? QStringLiteral("a") + ext : QStringLiteral("a.kss"));
        QVERIFY(log.writeTo(input));
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {input});
        QCOMPARE(session.recordCount(), 1);
        const QString name = dir.filePath(QStringLiteral("a") + ext);
        QString expected;
        if (setup == QLatin1String("no input")) {
            // Sets an empty current input, from which no output name can be derived.
            session.beginFile(QString());
            expected = QStringLiteral("no input file");
        } else if (setup == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("a") + ext));
            expected = name + QStringLiteral(" could not be written: it is a folder");
        } else if (setup == QLatin1String("missing folder")) {
            // The current input becomes a file in a folder that does not exist, so the derived
            // output cannot be created.
            session.beginFile(dir.filePath(QStringLiteral("gone/a.kss")));
            expected = dir.filePath(QStringLiteral("gone/a") + ext) +
                       QStringLiteral(" could not be written: ");
        } else {
            expected = name + QStringLiteral(" is an input file; it is not overwritten");
        }

        const Result<> r = tlm ? WriteTlmFile(session, 1) : WriteCsvFile(session);
        QVERIFY(!r.ok());
        // The returned error and the session's status are the same text.
        QCOMPARE(r.error, session.lastStatus());
        QVERIFY2(session.lastStatus().startsWith(expected), qPrintable(session.lastStatus()));
        // An expected text ending in a space must be followed by more, so the reason after "could
        // not be written: " is not empty.
        QVERIFY(session.lastStatus().size() > expected.size() || !expected.endsWith(u' '));
        QVERIFY(!session.lastStatus().contains(QLatin1String("has been written")));
        QCOMPARE(readFile(input), log.bytes()); // the log itself is never touched
    }

    void failedWriteReportsDeviceError() {
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {writeSampleLog(QStringLiteral("fail.kss"))});
        // Exactly 100 bytes are taken before the device fails, and the error must be the device's
        // own text.
        FailAfterDevice device(100);
        const Result<> r = writeCsv(session, device);
        QCOMPARE(r.error, QStringLiteral("disk full (test)"));
        QCOMPARE(device.received.size(), 100);

        // A limit of 0 fails the report's first write.
        FailAfterDevice reportDevice(0);
        QCOMPARE(writeTlm(session, 1, reportDevice).error, QStringLiteral("disk full (test)"));
    }

    // A write that fails leaves the old file as it was and no temporary file behind, and says
    // why: whether the data stops on the way, or the commit at the end fails because the name
    // became a folder meanwhile (a rename onto a folder fails, also for root). Whoever made the
    // folder moved the old file aside; that it still holds its old bytes shows the new data
    // went to a temporary file, not into it.
    void failedWriteLeavesExistingFileIntact_data() {
        QTest::addColumn<bool>("nameBecomesFolder");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("oldFileAt");
        QTest::addColumn<QStringList>("left"); // every entry of the folder afterwards
        const QString table = QStringLiteral("table.csv");
        const QString moved = QStringLiteral("moved.csv");
        QTest::newRow("data stops halfway")
            << false << QStringLiteral("disk full (test)") << table << QStringList{table};
        // The error is the system's text for EISDIR, the failure of renaming onto a folder.
        QTest::newRow("commit fails: the name became a folder")
            << true << qt_error_string(EISDIR) << moved << QStringList{moved, table};
    }
    void failedWriteLeavesExistingFileIntact() {
        QFETCH(bool, nameBecomesFolder);
        QFETCH(QString, error);
        QFETCH(QString, oldFileAt);
        QFETCH(QStringList, left);
        QTemporaryDir dir;
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {writeSampleLog(QStringLiteral("intact.kss"))});
        const QString target = dir.filePath(QStringLiteral("table.csv"));
        const QByteArray old = "the table of yesterday\r\n";
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        bool madeFolder = false;
        // For the folder row the table is written in full, then the old file is moved to moved.csv
        // and a folder made under its name, so only the commit at the end can fail.
        const Result<> r = writeFileSafely(target, [&](QIODevice& file) {
            if (nameBecomesFolder) {
                const Result<> written = writeCsv(session, file);
                madeFolder = QFile::rename(target, dir.filePath(QStringLiteral("moved.csv"))) &&
                             QDir(dir.path()).mkdir(QStringLiteral("table.csv"));
                return written;
            }
            // The real file device, failing after 300 bytes of the new table went through.
            FailAfterDevice limit(300);
            const Result<> inner = writeCsv(session, limit);
            file.write(limit.received);
            return inner;
        });
        // The row only means something if the move and the folder both succeeded.
        QCOMPARE(madeFolder, nameBecomesFolder);
        QCOMPARE(r.error, error);
        QCOMPARE(readFile(dir.filePath(oldFileAt)), old);
        // Sorted by name, so the list compares equal whatever order the folder gives.
        QCOMPARE(QDir(dir.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                 left); // no temporary file left behind
    }

    // writeFileSafely replaces a file as QSaveFile did: the same permissions, the same file
    // behind a symbolic link, the same folder contents afterwards. Each row is done with both
    // in two folders alike and compared.
    void replacesAsQSaveFileDid_data() {
        QTest::addColumn<QString>("setup");
        QTest::newRow("new file") << QStringLiteral("new");
        QTest::newRow("existing file, mode 640") << QStringLiteral("0640");
        QTest::newRow("existing file, mode 604") << QStringLiteral("0604");
        QTest::newRow("symbolic link to a file") << QStringLiteral("link");
        QTest::newRow("link to a link, relative") << QStringLiteral("link2");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
    }
    void replacesAsQSaveFileDid() {
        QFETCH(QString, setup);
        // What a folder holds: each entry's kind, mode and bytes (a link's target).
        const auto contents = [](const QString& folder) {
            QStringList entries;
            for (const QString& name : QDir(folder).entryList(
                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                     QDir::Name)) {
                const QString full = folder + u'/' + name;
                struct stat st {};
                if (::lstat(QFile::encodeName(full).constData(), &st) != 0)
                    return QStringList{QStringLiteral("lstat failed")};
                const bool link = S_ISLNK(st.st_mode);
                entries << QStringLiteral("%1 %2 %3")
                               .arg(name, QString::number(st.st_mode & 07777, 8),
                                    link ? QFileInfo(full).symLinkTarget().section(u'/', -1)
                                         : QString::fromLatin1(readFile(full)));
            }
            return entries;
        };
        QTemporaryDir dir;
        QStringList before;
        QStringList after;
        // QSaveFile runs first in "qsavefile", then writeFileSafely in "ours"; before and after
        // collect both folders' entries one after the other.
        for (const bool ours : {false, true}) {
            const QString folder =
                dir.filePath(ours ? QStringLiteral("ours") : QStringLiteral("qsavefile"));
            QVERIFY(QDir().mkdir(folder));
            const QString target = folder + QStringLiteral("/table.csv");
            const QString real = folder + QStringLiteral("/real.csv");
            if (setup != QLatin1String("new")) {
                // Mode rows write the target itself; link rows write real.csv for the link to
                // point at.
                QFile old(setup.startsWith(u'0') ? target : real);
                QVERIFY(old.open(QIODevice::WriteOnly));
                old.write("old");
                old.close();
                if (setup.startsWith(u'0'))
                    QVERIFY(::chmod(QFile::encodeName(target).constData(),
                                    static_cast<mode_t>(setup.toUInt(nullptr, 8))) == 0);
            }
            if (setup == QLatin1String("link"))
                QVERIFY(QFile::link(real, target));
            if (setup == QLatin1String("link2")) {
                // A relative chain: table.csv points to mid, which points to real.csv.
                QVERIFY(::symlink("real.csv",
                                  QFile::encodeName(folder + QStringLiteral("/mid")).constData()) ==
                        0);
                QVERIFY(::symlink("mid", QFile::encodeName(target).constData()) == 0);
            }
            if (setup == QLatin1String("dangling"))
                QVERIFY(QFile::link(folder + QStringLiteral("/gone.csv"), target));
            before << contents(folder);
            if (ours) {
                const Result<> r = writeFileSafely(target, [](QIODevice& device) -> Result<> {
                    device.write("new table");
                    return {};
                });
                QVERIFY2(r.ok(), qPrintable(r.error));
            } else {
                QSaveFile file(target);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("new table");
                QVERIFY(file.commit());
            }
            after << contents(folder);
        }
        // The first half is the QSaveFile folder, the second ours; both halves must match before
        // and after the write.
        QCOMPARE(before.mid(0, before.size() / 2), before.mid(before.size() / 2));
        QCOMPARE(after.mid(after.size() / 2), after.mid(0, after.size() / 2));
        // The new bytes must have landed in some entry.
        QVERIFY2(after.join(u' ').contains(QLatin1String("new table")),
                 qPrintable(after.join(u'|')));
    }

    // A table beside a log whose name is not UTF-8 (bytes FF FE, a Latin-1 name): written under
    // the name's exact bytes, new or over an older one, and on failure the older one stays and
    // nothing else is left; the file whose name Qt would make of it (U+FFFD) is never touched.
    void namesThatAreNotUtf8AreWrittenUnderTheirBytes_data() {
        QTest::addColumn<QByteArray>("name");
        // Pre-creating the lossy-named file shows whether anything was written under the converted
        // name instead of the real bytes.
        QTest::addColumn<QByteArray>("lossy"); // the name with U+FFFD for each such byte
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("fails");
        const QByteArray ff("t\xFF\xFE.csv");
        const QByteArray ffLossy("t\xEF\xBF\xBD\xEF\xBF\xBD.csv");
        const QByteArray latin1("pass-\xE9t\xE9.csv");
        const QByteArray latin1Lossy("pass-\xEF\xBF\xBDt\xEF\xBF\xBD.csv");
        QTest::newRow("FF FE, new") << ff << ffLossy << false << false;
        QTest::newRow("FF FE, replaces an older one") << ff << ffLossy << true << false;
        QTest::newRow("FF FE, fails halfway") << ff << ffLossy << true << true;
        QTest::newRow("Latin-1, new") << latin1 << latin1Lossy << false << false;
        QTest::newRow("Latin-1, fails halfway, nothing there")
            << latin1 << latin1Lossy << false << true;
    }
    void namesThatAreNotUtf8AreWrittenUnderTheirBytes() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, lossy);
        QFETCH(bool, existing);
        QFETCH(bool, fails);
        fixture::RawNamesFolder dir;
        QVERIFY(fixture::writeRawFile(dir.bytes() + lossy, "another file"));
        if (existing)
            QVERIFY(fixture::writeRawFile(dir.bytes() + name, "the table of yesterday"));
        // pathFromNative turns the bytes into a QString; writeFileSafely must write under exactly
        // those bytes again.
        const Result<> r = writeFileSafely(pathFromNative(QByteArray(dir.bytes() + name)),
                                           [&](QIODevice& device) -> Result<> {
                                               device.write("today's ");
                                               // Failing after a first write checks that the
                                               // partial data never reaches the name.
                                               if (fails)
                                                   return {QStringLiteral("disk full (test)")};
                                               device.write("table");
                                               return {};
                                           });
        QCOMPARE(r.error, fails ? QStringLiteral("disk full (test)") : QString());
        QCOMPARE(fixture::readRawFile(dir.bytes() + lossy), QByteArray("another file"));
        QCOMPARE(
            fixture::readRawFile(dir.bytes() + name),
            fails ? (existing ? QByteArray("the table of yesterday") : QByteArray("<unreadable>"))
                  : QByteArray("today's table"));
        std::vector<QByteArray> left{lossy};
        // The real name exists afterwards if it was there before or the write succeeded.
        if (existing || !fails)
            left.push_back(name);
        std::sort(left.begin(), left.end());
        QCOMPARE(fixture::rawEntries(dir.bytes()), left);
    }

    // "Write CSV File" and "Write TLM File" beside such a log: the derived name keeps the log's
    // bytes, and a name that is a hard link of the log under other bytes is refused.
    void commandWritesBesideALogNotNamedInUtf8() {
        fixture::RawNamesFolder dir;
        fixture::KissLog log;
        log.timeStamp(stamp1).beacon(sampleBeacon());
        QVERIFY(fixture::writeRawFile(dir.bytes() + "x\xFF\xFE.kss", log.bytes()));
        // A file under the lossy form of the csv name must keep its bytes.
        QVERIFY(fixture::writeRawFile(dir.bytes() + "x\xEF\xBF\xBD\xEF\xBF\xBD.csv", "other"));
        const QString input = pathFromNative(QByteArray(dir.bytes() + "x\xFF\xFE.kss"));
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {input});
        QCOMPARE(session.recordCount(), 1);

        // The output name is derived from the session's current input, keeping its bytes.
        QVERIFY(WriteCsvFile(session).ok());
        const QString csv = pathFromNative(QByteArray(dir.bytes() + "x\xFF\xFE.csv"));
        QCOMPARE(session.lastStatus(), csv + QStringLiteral(" has been written"));
        QCOMPARE(fixture::readRawFile(dir.bytes() + "x\xFF\xFE.csv"), csvOf(session));
        QCOMPARE(fixture::readRawFile(dir.bytes() + "x\xEF\xBF\xBD\xEF\xBF\xBD.csv"),
                 QByteArray("other"));

        // The .tlm name made a hard link of the log, so the derived report name is the input under
        // other bytes.
        QVERIFY(::link(QByteArray(dir.bytes() + "x\xFF\xFE.kss").constData(),
                       QByteArray(dir.bytes() + "x\xFF\xFE.tlm").constData()) == 0);
        const QString tlm = pathFromNative(QByteArray(dir.bytes() + "x\xFF\xFE.tlm"));
        QVERIFY(isSameFile(tlm, input));
        // The lossy name is a different file from the real csv.
        QVERIFY(!isSameFile(
            pathFromNative(QByteArray(dir.bytes() + "x\xEF\xBF\xBD\xEF\xBF\xBD.csv")), csv));
        QCOMPARE(WriteTlmFile(session, 1).error,
                 tlm + QStringLiteral(" is an input file; it is not overwritten"));
        // The refused write leaves the log unchanged.
        QCOMPARE(fixture::readRawFile(dir.bytes() + "x\xFF\xFE.kss"), log.bytes());
    }

    void specialFileIsWrittenInPlace() {
        // A FIFO stands in for /dev/null and friends: it must be written, never replaced by a
        // renamed temporary file.
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("pipe"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // Opening the reader first and without blocking returns at once and gives the writer's
        // open a reader to find.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);

        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {writeSampleLog(QStringLiteral("fifo.kss"))});
        // This writeCsv takes a file name and must write into the FIFO as it is.
        const Result<> r = writeCsv(session, fifo);
        QVERIFY2(r.ok(), qPrintable(r.error));

        // The table of two records fits in one read of 64 KiB.
        QByteArray received(1 << 16, '\0');
        const ssize_t n =
            ::read(reader, received.data(), static_cast<std::size_t>(received.size()));
        ::close(reader);
        QVERIFY(n > 0);
        received.truncate(n);
        QCOMPARE(received, csvOf(session));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(fifo).constData(), &st) == 0);
        // The name is still a FIFO afterwards, not a regular file renamed over it.
        QVERIFY(S_ISFIFO(st.st_mode));
    }
};

SAVREL3_TEST_MAIN(TestExporters)
#include "tst_exporters.moc"
