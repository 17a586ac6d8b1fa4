// The KISS log reader: framing, escapes, time stamps, the raw-packet log, the observer order
// and bad input.

#include "bytefixtures.h"
#include "fixturelog.h"
#include "intake/kissframing.h"
#include "intake/kisslogreader.h"
#include "loggenerator.h"
#include "session/telemetrysession.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace fixture;

// Lets QList<QByteArray> be used as a test data column.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {
// "41 | 0D 0A | 42" -> three frames.
QList<QByteArray> frames(const char* text) {
    // An empty text yields no frames; splitting it would give one empty part, which would decode
    // to one empty frame.
    QList<QByteArray> out;
    if (!*text)
        return out;
    // Each part is trimmed and its spaces removed before being decoded from hex.
    for (const QByteArray& part : QByteArray(text).split('|'))
        out << QByteArray::fromHex(part.trimmed().replace(' ', QByteArray()));
    return out;
}

// Frames of `stream` fed in pieces of the given lengths (the rest in one last piece).
QList<QByteArray> frame(const QByteArray& stream, const QList<qsizetype>& pieces = {}) {
    // Each frame is copied into a QByteArray as it is handed over; finish() hands over a frame
    // still open at the end of the stream.
    QList<QByteArray> out;
    const auto collect = [&](std::span<const std::uint8_t> f) {
        out << QByteArray(reinterpret_cast<const char*>(f.data()),
                          static_cast<qsizetype>(f.size()));
    };
    KissFramer framer;
    qsizetype at = 0;
    // Lengths past the end are clamped by mid(); a length of 0 feeds an empty piece, which the
    // split-at-0 case relies on.
    for (const qsizetype n : pieces) {
        framer.feed(span(stream.mid(at, n)), collect);
        at += n;
    }
    framer.feed(span(stream.mid(at)), collect);
    framer.finish(collect);
    return out;
}

// A 75-byte beacon whose battery voltage field holds `millivolts`.
QByteArray beaconMv(int millivolts) {
    QByteArray b = beaconWith(1, hex("82 A0 A4 A6 40 40 E0 A8 8A A6 A8 40 40 61 03 F0"));
    // High byte first: 0xC0DB puts C0 in byte 25 and DB in byte 26.
    b[25] = static_cast<char>(millivolts >> 8);
    b[26] = static_cast<char>(millivolts & 0xFF);
    return b;
}

struct Fixture : ObservedSession {
    // Each call uses a new reader, but all of them read into the fixture's one session, so records
    // and the raw-packet log build up across calls.
    Result<ReadCounts> read(const QString& path) {
        return KissLogReader(session).ReadKissLog(path);
    }
};

// Is the file open in this process, as a descriptor or a mapping? (Linux)
bool heldOpen(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd :
         fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == target)
            return true;
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(target.toLocal8Bit());
}
} // namespace

class KissReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows give the rules: bytes before the first FEND are ignored, FEND pairs make no empty
    // frame, and a frame still open at the end is kept. FESC TFEND gives C0 and FESC TFESC gives
    // DB, while a FESC before any other byte, or before the closing FEND, is kept as DB. In "FESC
    // FESC TFEND" the first FESC is kept as DB and the second pair gives C0.
    void framing_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<QByteArray>>("expected");
        auto row = [](const char* tag, const char* stream, const char* expected) {
            QTest::newRow(tag) << hex(stream) << frames(expected);
        };
        row("shared FEND", "C0 41 C0 42 C0", "41 | 42");
        row("CR LF between frames", "C0 41 C0 0D 0A C0 42 C0", "41 | 0D 0A | 42");
        row("back-to-back FENDs", "C0 C0 41 C0", "41");
        row("recorder style", "C0 41 C0 C0 42 C0", "41 | 42");
        row("leading bytes", "41 42 C0 43 C0", "43");
        row("trailing bytes", "C0 41 C0 42 43", "41 | 42 43");
        row("no closing FEND", "C0 41", "41");
        row("empty", "", "");
        row("only FENDs", "C0 C0 C0 C0", "");
        row("no FEND", "41 42 43", "");
        row("FESC TFESC", "C0 DB DD C0", "DB");
        row("FESC TFEND", "C0 DB DC C0", "C0");
        row("produced byte pairs with nothing", "C0 DB DD DC C0", "DB DC");
        row("FESC before another byte", "C0 DB 41 C0", "DB 41");
        row("FESC FESC TFEND", "C0 DB DB DC C0", "DB C0");
        row("FESC closing the frame", "C0 41 DB C0", "41 DB");
        row("FESC at the end of the stream", "C0 41 DB", "41 DB");
        row("escapes in a trailing frame", "C0 C0 DB DC DB DD", "C0 DB");
    }
    // The frames must not depend on where the stream is cut, so escape and frame state have to
    // survive between feed() calls.
    void framing() {
        QFETCH(QByteArray, stream);
        QFETCH(QList<QByteArray>, expected);
        QCOMPARE(frame(stream), expected);
        // Split across feed() calls at every point, and one byte at a time: the same frames.
        for (qsizetype split = 0; split <= stream.size(); ++split)
            QCOMPARE(frame(stream, {split}), expected);
        QCOMPARE(frame(stream, QList<qsizetype>(stream.size(), 1)), expected);
    }

    // A frame may hold KissFramer::maxFrameLength bytes on the wire; a longer one is dropped
    // and counted, in one piece or in many, so a stream without FENDs holds bounded memory.
    void frameLengthLimit_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("kept");
        const int limit = static_cast<int>(KissFramer::maxFrameLength);
        QTest::newRow("limit - 1") << limit - 1 << true;
        QTest::newRow("limit") << limit << true;
        QTest::newRow("limit + 1") << limit + 1 << false;
        QTest::newRow("a megabyte") << (1 << 20) << false;
    }
    void frameLengthLimit() {
        QFETCH(int, length);
        QFETCH(bool, kept);
        // With the leading FEND, the long frame is closed by the FEND before 41, and 42 has no
        // closing FEND, so finish() has to hand it over.
        const QByteArray big(length, 'A');
        const QByteArray stream = '\xC0' + big + hex("C0 41 C0 42");
        const QList<QByteArray> expected = kept ? QList<QByteArray>{big, hex("41"), hex("42")}
                                                : QList<QByteArray>{hex("41"), hex("42")};
        // The stream is fed whole, in pieces of 1, 1000 and 70000 bytes that cross the limit, and
        // in a first piece that stops one byte before the end of the long frame.
        for (const QList<qsizetype>& pieces :
             {QList<qsizetype>{}, QList<qsizetype>{1, 1000, 70000}, QList<qsizetype>{length}}) {
            QList<QByteArray> out;
            KissFramer framer;
            const auto collect = [&](std::span<const std::uint8_t> f) {
                out << QByteArray(reinterpret_cast<const char*>(f.data()),
                                  static_cast<qsizetype>(f.size()));
            };
            qsizetype at = 0;
            for (const qsizetype n : pieces) {
                framer.feed(span(stream.mid(at, n)), collect);
                at += n;
            }
            framer.feed(span(stream.mid(at)), collect);
            framer.finish(collect);
            QCOMPARE(out, expected);
            // The length is the same in every run of the loop, so one dropped frame is expected
            // only for lengths over the limit.
            QCOMPARE(framer.droppedFrames(), kept ? 0u : 1u);
        }
        // The same from a log file.
        Fixture f;
        const Result<ReadCounts> r = f.read(f.file(QStringLiteral("long.kss"), stream));
        QVERIFY(r.ok());
        // A dropped frame is counted in dropped and not in frames.
        QCOMPARE(r.value.frames, std::uint64_t(expected.size()));
        QCOMPARE(r.value.dropped, kept ? 0u : 1u);
    }

    // A printable frame holding "20" of any length is a time stamp; its first characters are
    // kept, so every later raw-packet log line is not made as long as the frame.
    void longTimeStampKeepsItsStart() {
        Fixture f;
        // The stamp text is 5020 bytes long, far past the limit.
        const QByteArray text = "2019-02-13 12:34:56 " + QByteArray(5000, 'x');
        QVERIFY(f.read(f.file(QStringLiteral("long.kss"),
                              kissFrame('\0' + text) + kissFrame(beaconMv(8000))))
                    .ok());
        QCOMPARE(QByteArray::fromStdString(f.session.currentTimeStamp()),
                 text.left(TelemetrySession::maxTimeStampLength));
        QCOMPARE(f.session.rxTime(1), QStringLiteral("2019-02-13 12:34:56"));
    }

    void everyByteValueThroughEscaping() {
        // The 256 byte values from 0 to 255, in order.
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += static_cast<char>(b);
        std::vector<std::uint8_t> escaped;
        loggen::appendFrame(escaped, reinterpret_cast<const std::uint8_t*>(all.constData()), 256);
        const QByteArray stream = bytesOf(escaped);
        QCOMPARE(stream.count('\xC0'), 2); // only the delimiters
        // 256 data bytes plus two FENDs, plus one extra byte each for C0 and DB, which go out as
        // two-byte escapes.
        QCOMPARE(stream.size(), 256 + 2 + 2);
        QCOMPARE(frame(stream), QList<QByteArray>{all});
        // Each value alone and between two others.
        for (int b = 0; b < 256; ++b) {
            // x and y around each value keep a lone escape byte away from both ends of the frame.
            const QByteArray one = QByteArray(1, 'x') + static_cast<char>(b) + 'y';
            QCOMPARE(frame(kissFrame(one)), QList<QByteArray>{one});
        }
    }

    // Only a frame of exactly 75 bytes, its command byte included, becomes a record.
    void beaconLength_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("records");
        QTest::newRow("74") << 74 << 0;
        QTest::newRow("75") << 75 << 1;
        QTest::newRow("76") << 76 << 0;
    }
    void beaconLength() {
        QFETCH(int, length);
        QFETCH(int, records);
        Fixture f;
        // C0, 00, further bytes without C0 or DB, C0.
        QByteArray frameBytes(length, '\x41');
        // Command byte 0.
        frameBytes[0] = 0;
        const Result<ReadCounts> r =
            f.read(f.file(QStringLiteral("x.kss"), '\xC0' + frameBytes + '\xC0'));
        QCOMPARE(r.value.frames, std::uint64_t{1});
        QCOMPARE(f.session.recordCount(), records);
        // Every frame fills the buffer, beacon or not.
        QCOMPARE(f.session.byteBuffer().at(length - 1), std::optional<std::uint8_t>(0x41));
        QCOMPARE(f.session.byteBuffer().at(length), std::optional<std::uint8_t>(0));
    }

    void escapedBeacon() {
        // 77 bytes on the wire, two escape pairs: a 75-byte beacon holding C0 and DB.
        QByteArray beacon = beaconMv(0xC0DB);
        const QByteArray wire = kissFrame(beacon);
        QCOMPARE(wire.size(), 77 + 2);
        Fixture f;
        QVERIFY(f.read(f.file(QStringLiteral("x.kss"), wire)).ok());
        QCOMPARE(f.session.recordCount(), 1);
        QCOMPARE(f.session.value(1, 0), 0xC0DB / 1000.0);
    }

    // A frame is a stamp when every byte after the command byte is printable ASCII from 20 to 7E
    // and the text holds "2" directly followed by "0".
    void timeStampRule_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("isStamp");
        // The explicit length is needed because the leading "\0" would otherwise end the literal.
        QTest::newRow("recorder stamp") << QByteArray("\0"
                                                      "2019-02-13 12:34:56",
                                                      20)
                                        << true;
        // The command byte is not checked; only the bytes after it are.
        QTest::newRow("any command byte") << QByteArray("\xC8"
                                                        "2019-02-13 12:34:56")
                                          << true;
        QTest::newRow("text with 20") << QByteArray("\0"
                                                    "pass 20 ~",
                                                    10)
                                      << true;
        QTest::newRow("blank is printable") << QByteArray("\0"
                                                          " 20",
                                                          4)
                                            << true;
        QTest::newRow("no 20") << QByteArray("\0"
                                             "1999-12-31 23:59:59",
                                             20)
                               << false;
        QTest::newRow("2 and 0 apart") << QByteArray("\0"
                                                     "2-0",
                                                     4)
                                       << false;
        QTest::newRow("control character") << QByteArray("\0"
                                                         "2019\n",
                                                         6)
                                           << false;
        QTest::newRow("DEL") << QByteArray("\0"
                                           "20\x7F",
                                           4)
                             << false;
        QTest::newRow("byte above 7E") << QByteArray("\0"
                                                     "20\xE9",
                                                     4)
                                       << false;
        // A command byte alone has no text after it, so it is no stamp.
        QTest::newRow("command byte only") << QByteArray(1, '\0') << false;
        // A beacon that happens to hold "20" is still refused, as its other bytes are not all
        // printable.
        QTest::newRow("beacon holding 32 30") << beaconWith(40, "20") << false;
    }
    void timeStampRule() {
        QFETCH(QByteArray, frame);
        QFETCH(bool, isStamp);
        QCOMPARE(KissLogReader::isTimeStampFrame(span(frame)), isStamp);
    }

    // A stamp frame is command byte 09 followed by exactly 8 bytes, read big-endian as
    // milliseconds since 1970; 00 ... 03 E7 is 999 ms, which still falls in second 0 because
    // milliseconds are cut off.
    void millisecondStampRule_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("text"); // "" when the frame is no gr-satellites stamp
        auto row = [](const char* tag, const char* frame, const char* text) {
            QTest::newRow(tag) << hex(frame) << QString::fromLatin1(text);
        };
        row("12:34:56.789", "09 00 00 01 68 E6 DA 5C 95", "2019-02-13 12:34:56");
        row("first millisecond of 1970", "09 00 00 00 00 00 00 00 00", "1970-01-01 00:00:00");
        row("milliseconds dropped, not rounded", "09 00 00 00 00 00 00 03 E7",
            "1970-01-01 00:00:00");
        row("leap day", "09 00 00 01 70 93 64 77 FF", "2020-02-29 23:59:59");
        row("last millisecond of 9999", "09 00 00 E6 77 D2 1F DB FF", "9999-12-31 23:59:59");
        row("year 10000", "09 00 00 E6 77 D2 1F DC 00", "");
        row("all bits set", "09 FF FF FF FF FF FF FF FF", "");
        row("8 bytes", "09 00 00 01 68 E6 DA 5C", "");
        row("10 bytes", "09 00 00 01 68 E6 DA 5C 95 00", "");
        row("command byte 00", "00 00 00 01 68 E6 DA 5C 95", "");
        // Only command byte 09 is accepted; 00 and 19 are refused.
        row("command byte 19 (port 1)", "19 00 00 01 68 E6 DA 5C 95", "");
    }
    void millisecondStampRule() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, text);
        const auto stamp = KissLogReader::millisecondStampText(span(frame));
        // The text is read as 19 characters, a date and a time to the second.
        QCOMPARE(stamp ? QString::fromLatin1(stamp->data(), 19) : QString(), text);
        // These binary frames must never pass the printable stamp rule as well.
        QVERIFY(!KissLogReader::isTimeStampFrame(span(frame)));
    }

    // gr-satellites files: a stamp frame before every frame, read as the reception time of the
    // beacons that follow, as the recorder's stamps are. Beacons are told apart by their
    // battery voltage (mV).
    void grSatellitesLog_data() {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QStringList>("times"); // reception time of each record
        QTest::addColumn<QString>("current");   // the current time stamp after the file
        using fixture::KissLog;
        const auto beacon = [](int mv) {
            return fixture::Beacon().raw16(0, static_cast<std::uint16_t>(mv));
        };
        const auto at = [](const char* text) { return QString::fromLatin1(text); };
        // 12:00:25.307 is 00 00 01 68 E6 BA C0 DB: both bytes escaped on the wire.
        constexpr std::uint64_t escaped = 1550059225307;
        constexpr std::uint64_t t1 = 1550061296789; // 2019-02-13 12:34:56.789
        // t2 is 10 s after t1, and t3 is one hour after it.
        constexpr std::uint64_t t2 = t1 + 10'000;
        constexpr std::uint64_t t3 = t1 + 3'600'000;
        QTest::newRow("a stamp before each beacon")
            << KissLog()
                   .millisecondStamp(t1)
                   .beacon(beacon(7000))
                   .millisecondStamp(t2)
                   .beacon(beacon(7001))
                   .bytes()
            << QStringList{at("2019-02-13 12:34:56"), at("2019-02-13 12:35:06")}
            << at("2019-02-13 12:35:06");
        const QByteArray escapedLog =
            KissLog().millisecondStamp(escaped).beacon(beacon(7000)).bytes();
        QVERIFY(escapedLog.contains(hex("E6 BA DB DC DB DD")));
        QTest::newRow("escaped stamp")
            << escapedLog << QStringList{at("2019-02-13 12:00:25")} << at("2019-02-13 12:00:25");
        // A stamp after the last beacon changes only the current stamp, not any record.
        QTest::newRow("a stamp after the last beacon carries over")
            << KissLog().millisecondStamp(t1).beacon(beacon(7000)).millisecondStamp(t3).bytes()
            << QStringList{at("2019-02-13 12:34:56")} << at("2019-02-13 13:34:56");
        // Stamps are applied in the order they come, even when time goes backwards.
        QTest::newRow("concatenated files: the stamps jump back at the seam")
            << KissLog()
                   .millisecondStamp(t2)
                   .beacon(beacon(7000))
                   .millisecondStamp(t3)
                   .beacon(beacon(7001))
                   .millisecondStamp(t1)
                   .beacon(beacon(7002))
                   .millisecondStamp(t2)
                   .beacon(beacon(7003))
                   .bytes()
            << QStringList{at("2019-02-13 12:35:06"), at("2019-02-13 13:34:56"),
                           at("2019-02-13 12:34:56"), at("2019-02-13 12:35:06")}
            << at("2019-02-13 12:35:06");
        // Frames of 8 and 10 bytes are neither stamps nor 75-byte beacons, so they leave the time
        // unchanged and add no record.
        QTest::newRow("a 09 frame that is not 9 bytes is no stamp")
            << KissLog()
                   .millisecondStamp(t1)
                   .beacon(beacon(7000))
                   .raw(kissFrame(hex("09 00 00 01 68 E6 DA 67 ")))
                   .beacon(beacon(7001))
                   .raw(kissFrame(hex("09 00 00 01 68 E6 DA 67 00 00")))
                   .beacon(beacon(7002))
                   .bytes()
            << QStringList{at("2019-02-13 12:34:56"), at("2019-02-13 12:34:56"),
                           at("2019-02-13 12:34:56")}
            << at("2019-02-13 12:34:56");
        // A value the decoder refuses, like the year 10000 row above, leaves the earlier time in
        // place.
        QTest::newRow("a stamp past 9999 changes nothing")
            << KissLog()
                   .millisecondStamp(t1)
                   .beacon(beacon(7000))
                   .millisecondStamp(253402300800000)
                   .beacon(beacon(7001))
                   .bytes()
            << QStringList{at("2019-02-13 12:34:56"), at("2019-02-13 12:34:56")}
            << at("2019-02-13 12:34:56");
        // The first beacon comes before any stamp, so its reception time is empty; after that each
        // kind of stamp takes over when it comes.
        QTest::newRow("the recorder's stamps and gr-satellites' in one file")
            << KissLog()
                   .beacon(beacon(7000))
                   .timeStamp("2019-02-13 11:00:00")
                   .beacon(beacon(7001))
                   .millisecondStamp(t1)
                   .beacon(beacon(7002))
                   .timeStamp("2019-02-13 11:30:00")
                   .beacon(beacon(7003))
                   .bytes()
            << QStringList{QString(), at("2019-02-13 11:00:00"), at("2019-02-13 12:34:56"),
                           at("2019-02-13 11:30:00")}
            << at("2019-02-13 11:30:00");
    }
    void grSatellitesLog() {
        QFETCH(QByteArray, log);
        QFETCH(QStringList, times);
        QFETCH(QString, current);
        Fixture f;
        QVERIFY(f.read(f.file(QStringLiteral("gr.kss"), log)).ok());
        QStringList read;
        for (int k = 1; k <= f.session.recordCount(); ++k) {
            read << f.session.rxTime(k);
            // Beacon k holds 7000 + k - 1 mV, so this also checks that the records keep their file
            // order.
            QCOMPARE(f.session.value(k, 0), (7000 + k - 1) / 1000.0);
        }
        QCOMPARE(read, times);
        QCOMPARE(QString::fromStdString(f.session.currentTimeStamp()), current);
    }

    // The generator's beacons written by gr-satellites read as the same beacons at the same
    // seconds as written by the recorder: the same raw-packet log, time stamps included.
    void generatedGrSatellitesLog() {
        // Both logs use the same beacons, passes and seed; only the format differs.
        loggen::LogOptions options;
        options.beacons = 300;
        options.passes = 3;
        options.seed = 11;
        const QByteArray recorder = bytesOf(loggen::generateLog(options));
        options.format = loggen::LogFormat::GrSatellites;
        const QByteArray grSatellites = bytesOf(loggen::generateLog(options));
        // About one stamp in twelve holds C0 or DB; these must be among them.
        QVERIFY(grSatellites.count(hex("DB DC")) + grSatellites.count(hex("DB DD")) >
                recorder.count(hex("DB DC")) + recorder.count(hex("DB DD")));
        Fixture a;
        QVERIFY(a.read(a.file(QStringLiteral("recorder.kss"), recorder)).ok());
        Fixture b;
        QVERIFY(b.read(b.file(QStringLiteral("gr.kiss"), grSatellites)).ok());
        QCOMPARE(b.session.recordCount(), 300);
        // Equal raw-packet logs mean that both formats gave the same stamp text for every beacon.
        QCOMPARE(b.rawLog(), a.rawLog());
        QCOMPARE(b.session.currentTimeStamp(), a.session.currentTimeStamp());
    }

    // Trace: 7000 mV comes before any stamp, so its time is empty. The beacon holding "20" and
    // 7100 get 12:34:56. The 76-byte binary frame is neither stamp nor record, and the longer
    // stamp gives 7200 and the second file's 7300 the time 12:35:06, five records in all.
    void timeStampsAcrossFrames() {
        Fixture f;
        const QString first =
            f.file(QStringLiteral("a.kss"),
                   kissFrame(beaconMv(7000))                      // before any stamp
                       + stampFrame("2019-02-13 12:34:56")        // recorder stamp
                       + kissFrame(beaconWith(40, "20"))          // beacon holding "20"
                       + kissFrame(beaconMv(7100))                //
                       + kissFrame(QByteArray(74, '\x01') + "20") // binary 76-byte frame with "20"
                       + stampFrame("2019-02-13 12:35:06 and more") // longer than 19 characters
                       + kissFrame(beaconMv(7200)));
        const QString second = f.file(QStringLiteral("b.kss"), kissFrame(beaconMv(7300)));
        QVERIFY(f.read(first).ok());
        QVERIFY(f.read(second).ok()); // no stamp of its own: the last one of the previous file
        QCOMPARE(f.session.recordCount(), 5);
        const QStringList expected{
            QString(), QStringLiteral("2019-02-13 12:34:56"), QStringLiteral("2019-02-13 12:34:56"),
            QStringLiteral("2019-02-13 12:35:06"), QStringLiteral("2019-02-13 12:35:06")};
        for (int k = 1; k <= 5; ++k)
            QCOMPARE(f.session.rxTime(k), expected[k - 1]);
        QCOMPARE(f.session.currentTimeStamp(), std::string("2019-02-13 12:35:06 and more"));
    }

    // The 10-byte frame adds no raw-packet line; only the beacon does.
    void rawLogLines() {
        Fixture f;
        const QByteArray beacon = beaconMv(8000);
        const QString path =
            f.file(QStringLiteral("a.kss"), stampFrame("2019-02-13 12:34:56") + kissFrame(beacon) +
                                                kissFrame(QByteArray(10, '\x05')));
        // 19 stamp characters plus ": " make 21, each byte is written as two hex digits and a
        // space, and CR LF adds 2.
        const std::string line = "2019-02-13 12:34:56: " + spaced(beacon).toStdString() + " \r\n";
        QCOMPARE(line.size(), 21 + 3 * 75 + 2);
        QVERIFY(f.read(path).ok());
        QCOMPARE(f.rawLog(), line);
        // A second reading, also after a reset, appends its lines after the first ones.
        f.session.ResetTelemetry();
        QVERIFY(f.read(path).ok());
        QCOMPARE(f.rawLog(), line + line);
        QCOMPARE(f.session.recordCount(), 1);
    }

    void observerOrder() {
        Fixture f;
        const QString path = f.file(QStringLiteral("a.kss"),
                                    stampFrame("2019-02-13 12:34:56") + kissFrame(beaconMv(8000)));
        {
            // This first shows that heldOpen can see an open file at all, so the false result
            // below means something.
            QFile probe(path); // the probe itself must see an open file
            QVERIFY(probe.open(QIODevice::ReadOnly));
            QVERIFY(heldOpen(path));
        }
        bool openAtDefaultPointer = true;
        // heldOpen is sampled when the default pointer is restored, during the read.
        f.observer.onBusyOff = [&] { openAtDefaultPointer = heldOpen(path); };
        const Result<ReadCounts> r = f.read(path);
        QVERIFY(r.ok());
        QCOMPARE(f.observer.events, (QStringList{QStringLiteral("busy"), QStringLiteral("default"),
                                                 QStringLiteral("loaded")}));
        QVERIFY2(!openAtDefaultPointer, "the file must be closed before the pointer is restored");
    }

    // Rows for a missing file, a folder and a file without permissions.
    void unopenable_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("directory") << QStringLiteral("directory");
        QTest::newRow("unreadable") << QStringLiteral("unreadable");
    }
    void unopenable() {
        QFETCH(QString, kind);
        Fixture f;
        QString path = f.dir.filePath(QStringLiteral("missing.kss"));
        if (kind == u"directory") {
            path = f.dir.filePath(QStringLiteral("logs.kss"));
            QVERIFY(QDir().mkdir(path));
        } else if (kind == u"unreadable") {
#ifdef Q_OS_UNIX
            // The row is skipped for root, whose reads ignore the file's mode.
            if (::geteuid() == 0)
                QSKIP("root reads files whatever their mode; the directory row covers this");
#endif
            path = f.file(QStringLiteral("locked.kss"), kissFrame(beaconMv(8000)));
            // Empty permissions remove every read bit.
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        }
        const Result<ReadCounts> r = f.read(path);
        QVERIFY(!r.ok());
        QVERIFY(!r.error.isEmpty());
        // The pointer is still restored, but no "loaded" follows.
        QCOMPARE(f.observer.events,
                 (QStringList{QStringLiteral("busy"), QStringLiteral("default")}));
        QCOMPARE(f.session.recordCount(), 0);
    }

    // Every row must read without an error and end with "loaded"; the count is the 75-byte beacons
    // the reader should still find.
    void badInput_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("records");
        const QByteArray stamp = stampFrame("2019-02-13 12:34:56");
        const QByteArray beacon = kissFrame(beaconMv(8000));
        QTest::newRow("empty file") << QByteArray() << 0;
        QTest::newRow("only FENDs") << QByteArray(5000, '\xC0') << 0;
        // The cut-off last beacon becomes a frame of 39 bytes at the end, which is no beacon.
        QTest::newRow("truncated last frame") << stamp + beacon + beacon.left(40) << 1;
        // The trailing frame 00 DB ends inside an escape and is not 75 bytes long.
        QTest::newRow("truncated inside an escape") << beacon + hex("C0 00 DB") << 1;
        QTest::newRow("100000-byte frame") << kissFrame(QByteArray(100000, 'A')) + beacon << 1;
        // A length kept in 16 bits would wrap to 75 here; the frame must not be taken for a
        // beacon.
        QTest::newRow("frame over 32767 bytes whose length is 75 modulo 65536")
            << kissFrame(QByteArray(65536 + 75, '\x01')) + beacon << 1;
        // One MiB of bytes from a fixed seed, so every run sees the same data.
        QByteArray random(1 << 20, '\0');
        QRandomGenerator rng(2019);
        for (char& c : random)
            c = static_cast<char>(rng.bounded(256));
        // Whatever random bytes hold, the reader must find the beacons the framer finds.
        int beacons = 0;
        for (const QByteArray& fr : frame(random))
            beacons += fr.size() == 75 ? 1 : 0;
        QTest::newRow("random bytes") << random << beacons;
    }
    void badInput() {
        QFETCH(QByteArray, content);
        QFETCH(int, records);
        Fixture f;
        const Result<ReadCounts> r = f.read(f.file(QStringLiteral("bad.kss"), content));
        QVERIFY(r.ok());
        QCOMPARE(f.session.recordCount(), records);
        QCOMPARE(f.observer.events.last(), QStringLiteral("loaded"));
    }

    // Generated logs, with C0 and DB in the data now and then, decode to the values written.
    void generatedLogRoundTrip() {
        loggen::LogOptions options;
        options.beacons = 400;
        options.passes = 4;
        options.seed = 7;
        loggen::LogGenerator generator(options);
        std::vector<std::uint8_t> log;
        std::vector<loggen::GeneratedBeacon> written;
        while (!generator.done()) {
            loggen::GeneratedBeacon b = generator.next();
            // Every third beacon gets 0xC0DB in word 2, so its frame needs escapes.
            if (written.size() % 3 == 0)
                b.fields.words[2] = 0xC0DB;
            loggen::appendTimeStamp(log, b.rxSeconds);
            const loggen::Beacon bytes = loggen::encodeBeacon(b.fields);
            loggen::appendFrame(log, bytes.data(), bytes.size());
            written.push_back(b);
        }
        Fixture f;
        QVERIFY(f.read(f.file(QStringLiteral("gen.kss"), bytesOf(log))).ok());
        QCOMPARE(f.session.recordCount(), 400);
        for (int k = 1; k <= 400; ++k) {
            const loggen::GeneratedBeacon& b = written[static_cast<std::size_t>(k - 1)];
            QCOMPARE(f.session.rxTime(k),
                     QString::fromStdString(loggen::timeStampText(b.rxSeconds)));
            QCOMPARE(f.session.record(k).path, QStringLiteral("CQ    -> SVRL3 "));
            // Word 0 is read in volts, word 2 as it is, and word 6 as a signed 16-bit value.
            QCOMPARE(f.session.value(k, 0), b.fields.words[0] / 1000.0);
            QCOMPARE(f.session.value(k, 2), double(b.fields.words[2]));
            QCOMPARE(f.session.value(k, 6), double(static_cast<std::int16_t>(b.fields.words[6])));
            QCOMPARE(f.session.value(k, 18), double(b.fields.resets));
            QCOMPARE(f.session.value(k, 19), double(b.fields.resetTime));
            QCOMPARE(f.session.value(k, 20), double(b.fields.flags >> 7));
            QCOMPARE(DecodeObcSeconds(f.session.beacon(k)), b.fields.obcSeconds);
        }
    }

    // Another program shortens the log while it is read (a recorder starting again, a user's
    // truncate): the reading ends with a reason, and what was read before stays. A mapped file
    // ended the whole process with SIGBUS here.
    void fileShrinksWhileRead() {
        loggen::LogOptions options;
        options.beacons = 80000;
        const QByteArray log = bytesOf(loggen::generateLog(options));
        QVERIFY(log.size() > 4 << 20); // more than one read block
        Fixture f;
        const QString path = f.file(QStringLiteral("shrinks.kss"), log);
        KissLogReader reader(f.session);
        qint64 readBefore = -1;
        reader.setProgress([&](qint64 bytesRead) {
            if (readBefore < 0) {
                readBefore = bytesRead;
                QFile file(path);
                if (!file.resize(1000))
                    qFatal("cannot shorten the fixture");
            }
            return true;
        });
        const Result<ReadCounts> r = reader.ReadKissLog(path);
        QCOMPARE(r.error, QStringLiteral("changed while being read"));
        QVERIFY(readBefore > 0);
        // Every beacon of the part read before is there, decoded as from the whole log.
        Fixture whole;
        // Reading only the first readBefore bytes gives the records and raw-packet lines the cut
        // reading must have kept.
        QVERIFY(whole.read(whole.file(QStringLiteral("head.kss"), log.left(readBefore))).ok());
        QVERIFY(whole.session.recordCount() > 1000);
        QCOMPARE(f.session.recordCount(), whole.session.recordCount());
        QCOMPARE(f.rawLog(), whole.rawLog());
    }

    // The progress callback stops a long file: what was read stays, and no file-loaded
    // notification follows (the batch that stopped it decides what is shown).
    void progressStopsReading() {
        loggen::LogOptions options;
        options.beacons = 80000;
        Fixture f;
        const QString path =
            f.file(QStringLiteral("long.kss"), bytesOf(loggen::generateLog(options)));
        KissLogReader reader(f.session);
        int calls = 0;
        // ++calls < 1 is false on the first call, so the reading stops there.
        reader.setProgress([&](qint64) { return ++calls < 1; });
        const Result<ReadCounts> r = reader.ReadKissLog(path);
        QVERIFY(r.ok());
        // A stop is not an error: the result is ok with stopped set.
        QVERIFY(r.value.stopped);
        QCOMPARE(calls, 1);
        QVERIFY(f.session.recordCount() > 0 && f.session.recordCount() < 80000);
        // No "loaded" after a stop.
        QCOMPARE(f.observer.events,
                 (QStringList{QStringLiteral("busy"), QStringLiteral("default")}));
    }

    void generatorIsDeterministic() {
        loggen::LogOptions options;
        options.seed = 42;
        QCOMPARE(loggen::generateLog(options), loggen::generateLog(options));
        loggen::LogOptions other = options;
        other.seed = 43;
        // A different seed must give a different log.
        QVERIFY(loggen::generateLog(options) != loggen::generateLog(other));
    }

#ifdef Q_OS_UNIX
    // A pipe hands its bytes over in pieces: the same records and raw-packet log as the file.
    void pipeReadInBlocks() {
        loggen::LogOptions options;
        options.beacons = 50000;
        const QByteArray log = bytesOf(loggen::generateLog(options));
        QVERIFY(log.size() > 4 << 20); // more than one read block
        Fixture f;
        const QString fifo = f.dir.filePath(QStringLiteral("pipe.kss"));
        // A FIFO the writer thread fills while the reader reads it.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        std::thread writer([&] {
            QFile out(fifo);
            if (out.open(QIODevice::WriteOnly))
                out.write(log);
        });
        const Result<ReadCounts> r = f.read(fifo);
        // The join comes after the read, since the writer's write cannot finish until the reader
        // drains the pipe.
        writer.join();
        QVERIFY(r.ok());
        QCOMPARE(f.session.recordCount(), 50000);
        Fixture file;
        QVERIFY(file.read(file.file(QStringLiteral("file.kss"), log)).ok());
        // Reading through the pipe must give the same raw-packet lines as reading the same bytes
        // from a file.
        QCOMPARE(f.rawLog(), file.rawLog());
    }

    // A FIFO named as a file waits for its writer without blocking the host: between short
    // waits the progress callback is asked whether to go on (the window lets events run there
    // and Stop Loading ends the reading), and a writer that comes later is read to its end.
    void fifoWaitsForItsWriter_data() {
        QTest::addColumn<QByteArray>("written"); // by the writer that comes; null: none comes
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("stopped");
        const QByteArray log = KissLog()
                                   .timeStamp("2019-02-13 12:34:56")
                                   .beacon(Beacon().raw16(0, 7001))
                                   .beacon(Beacon().raw16(0, 7002))
                                   .bytes();
        // QByteArray() is null, so no writer comes; QByteArray("") is empty but not null, so a
        // writer comes and writes nothing.
        QTest::newRow("no writer: the host stops the wait") << QByteArray() << 0 << true;
        QTest::newRow("a writer comes and writes a log") << log << 2 << false;
        QTest::newRow("a writer comes and writes nothing") << QByteArray("") << 0 << false;
    }
    void fifoWaitsForItsWriter() {
        QFETCH(QByteArray, written);
        QFETCH(int, records);
        QFETCH(bool, stopped);
        Fixture f;
        const QString fifo = f.dir.filePath(QStringLiteral("p"));
        const QByteArray name = QFile::encodeName(fifo);
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        KissLogReader reader(f.session);
        int calls = 0;
        // With no writer the callback returns false on its third call; otherwise the first call,
        // with 0 bytes read, writes the whole log and closes the FIFO, which then ends the
        // reading.
        reader.setProgress([&](qint64 bytesRead) {
            ++calls;
            if (written.isNull())
                return calls < 3;
            if (calls == 1 && bytesRead == 0) {
                // The reader has the FIFO open, so a writer's open does not wait either.
                const int out = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (out < 0 || ::write(out, written.constData(),
                                       static_cast<std::size_t>(written.size())) != written.size())
                    qFatal("cannot write into the FIFO");
                ::close(out);
            }
            return true;
        });
        const Result<ReadCounts> r = reader.ReadKissLog(fifo);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.value.stopped, stopped);
        // A stop by the host needs at least three calls; a finished reading needs at least one.
        QVERIFY(calls >= (stopped ? 3 : 1));
        QCOMPARE(f.session.recordCount(), records);
        if (records > 0)
            QCOMPARE(f.session.value(records, 0), 7.002);
    }

    // A shell's pipe (what /dev/stdin is in "... | savrel3-decode /dev/stdin") whose writer has
    // gone without writing is at its end at once: only a FIFO in a folder waits for a writer.
    void emptyPipeWithoutWriterEnds() {
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        ::close(ends[1]);
        Fixture f;
        KissLogReader reader(f.session);
        int calls = 0;
        // Up to 100 calls are allowed, so a reading that waited would show up as stopped.
        reader.setProgress([&](qint64) { return ++calls < 100; });
        const Result<ReadCounts> r =
            reader.ReadKissLog(QStringLiteral("/proc/self/fd/%1").arg(ends[0]));
        ::close(ends[0]);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QVERIFY(!r.value.stopped);
        QCOMPARE(f.session.recordCount(), 0);
    }
#endif
};

SAVREL3_TEST_MAIN(KissReaderTest)
#include "tst_kissreader.moc"
