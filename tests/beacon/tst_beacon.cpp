// The beacon layout and the record store: values, display texts, path, clocks, reception time.

#include "beacon/beacondecoder.h"
#include "bytefixtures.h"
#include "session/telemetrysession.h"
#include "testmain.h"

#include <QRandomGenerator>
#include <QTest>

#include <bit>

using namespace fixture;

namespace {
BeaconBytes beaconBytes(const QByteArray& frame) {
    Q_ASSERT(frame.size() == 75);
    return BeaconBytes(reinterpret_cast<const std::uint8_t*>(frame.constData()), beaconLength);
}
} // namespace

class BeaconTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parameterTable() {
        // Spot checks against the layout the ground segment documents: first, group borders, last.
        const auto& rows = ParameterTable::rows();
        QCOMPARE(rows.size(), std::size_t{28});
        QCOMPARE(rows[0].captionText(), QStringLiteral("Battery Voltage"));
        QCOMPARE(rows[0].unitText(), QStringLiteral("V"));
        QCOMPARE(rows[15].captionText(), QStringLiteral("TX Power forw"));
        QCOMPARE(rows[15].unitText(), QStringLiteral("mW"));
        QCOMPARE(rows[16].captionText(), QStringLiteral("Filesystem last Err"));
        QCOMPARE(rows[16].unitText(), QString());
        QCOMPARE(rows[19].captionText(), QStringLiteral("last Reset Time"));
        QCOMPARE(rows[27].captionText(), QStringLiteral("CAM State"));
        // The 16-bit fields of indices 0..15 lie at 25 + 2 * index.
        for (int i = 0; i < 16; ++i)
            QCOMPARE(int(ParameterTable::row(i).offset), 25 + 2 * i);
    }

    void values_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("parameter");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        auto row = [](const char* tag, int offset, const char* bytes, int parameter, double value,
                      const char* text) {
            QTest::newRow(tag) << offset << hex(bytes) << parameter << value
                               << QString::fromUtf8(text);
        };
        row("8 V", 25, "1F 40", 0, 8, "8");
        row("7.35 V", 25, "1C B6", 0, 7.35, "7.35");
        row("battery current", 27, "01 2C", 1, 300, "300");
        row("5V current", 31, "FF FF", 3, 65535, "65535");
        row("LO TRXVU 11.55", 33, "09 60", 4, 11.5477, "11.55");
        row("PA TRXVU 0 raw", 35, "00 00", 5, 195.6037, "195.6");
        row("EPS 0 negative", 37, "FF FE", 6, -2, "-2");
        row("battery 1 temp", 47, "00 14", 11, 20, "20");
        row("doppler", 49, "08 00", 12, -49644.896, "-49644.9");
        row("RSSI -62.", 51, "0B B8", 13, -62, "-62.");
        row("power 58.87", 53, "03 E8", 14, 58.87, "58.87");
        row("power forw 0", 55, "00 00", 15, 0, "0.");
        row("filesystem error", 63, "07", 16, 7, "7");
        row("delayed commands", 65, "FF", 17, 255, "255");
        row("resets", 66, "00 00 01 02", 18, 258, "258");
        row("resets u32 max", 66, "FF FF FF FF", 18, 4294967295.0, "4294967295");
        row("reset time", 70, "5C 64 2F 40", 19, 1550069568, "13 Feb 2019 14:52:48");
        row("reset time 2^31 is empty", 70, "80 00 00 00", 19, 2147483648.0, "");
    }
    void values() {
        QFETCH(int, offset);
        QFETCH(QByteArray, bytes);
        QFETCH(int, parameter);
        QFETCH(double, value);
        QFETCH(QString, text);
        TelemetrySession session(QLocale::c());
        session.appendBeacon(beaconBytes(beaconWith(offset, bytes)));
        QCOMPARE(session.recordCount(), 1);
        QCOMPARE(session.value(1, parameter), value);
        QCOMPARE(session.displayText(1, parameter), text);
        QCOMPARE(session.record(1).values[static_cast<std::size_t>(parameter)], value);
    }

    void flags_data() {
        QTest::addColumn<int>("parameter");
        QTest::addColumn<QString>("text");
        const char* expected[] = {"True",  "False", "True",  "False",
                                  "False", "True",  "False", "True"};
        for (int i = 0; i < 8; ++i)
            QTest::addRow("%d", 20 + i) << 20 + i << QString::fromLatin1(expected[i]);
    }
    void flags() {
        QFETCH(int, parameter);
        QFETCH(QString, text);
        TelemetrySession session(QLocale::c());
        session.appendBeacon(beaconBytes(beaconWith(74, hex("A5"))));
        QCOMPARE(session.displayText(1, parameter), text);
        QCOMPARE(session.value(1, parameter), text == u"True" ? 1.0 : 0.0);
    }

    void flagTextOfAnyNonZero() {
        TelemetrySession session(QLocale::c());
        QCOMPARE(session.displayText(2.0, 20), QStringLiteral("True"));
        QCOMPARE(session.displayText(-0.0, 27), QStringLiteral("False"));
    }

    void path_data() {
        QTest::addColumn<QByteArray>("destination"); // offsets 1..6
        QTest::addColumn<QByteArray>("source");      // offsets 8..13
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks stay") << hex("82 A0 A4 A6 40 40") << hex("A8 8A A6 A8 40 40")
                                     << QStringLiteral("APRS  -> TEST  ");
        QTest::newRow("sixth destination character not shown")
            << hex("86 A2 40 40 40 9A") << hex("A6 AC A4 98 66 40")
            << QStringLiteral("CQ    -> SVRL3 ");
        // Odd bytes: byte / 2 rounded half to even ('A' is 65, 'B' 66, 'C' 67).
        QTest::newRow("halves to even") << hex("83 85 87 40 40 40") << hex("A8 8A A6 A8 40 40")
                                        << QStringLiteral("BBD   -> TEST  ");
    }
    void path() {
        QFETCH(QByteArray, destination);
        QFETCH(QByteArray, source);
        QFETCH(QString, expected);
        QByteArray frame = beaconWith(1, destination);
        frame.replace(7, 1, "\xE0");
        frame.replace(8, source.size(), source);
        frame.replace(14, 1, "\x61");
        TelemetrySession session(QLocale::c());
        session.appendBeacon(beaconBytes(frame));
        QCOMPARE(session.record(1).path, expected);
        QCOMPARE(session.record(1).path, expected);
    }

    void onBoardClock() {
        TelemetrySession session(QLocale::c());
        session.appendBeacon(beaconBytes(beaconWith(21, hex("5C 64 2F 40"))));
        session.appendBeacon(beaconBytes(beaconWith(21, hex("80 00 00 00"))));
        QCOMPARE(session.dateTimeText().fromUnixTime(session.record(1).obcSeconds),
                 QStringLiteral("13 Feb 2019 14:52:48"));
        QCOMPARE(session.record(1).obcSeconds, 1550069568u);
        QCOMPARE(session.dateTimeText().fromUnixTime(session.record(2).obcSeconds), QString());
    }

    void receptionTime() {
        TelemetrySession session(QLocale::c());
        session.appendBeacon(beaconBytes(beaconWith()));
        const QByteArray stamp = "2019-02-13 12:34:56 station 2";
        session.setCurrentTimeStamp(span(stamp));
        session.appendBeacon(beaconBytes(beaconWith()));
        session.appendBeacon(beaconBytes(beaconWith()));
        QCOMPARE(session.rxTime(1), QString()); // before any time stamp
        QCOMPARE(session.rxTime(2), QStringLiteral("2019-02-13 12:34:56"));
        QCOMPARE(session.record(3).rxTime, QStringLiteral("2019-02-13 12:34:56"));
        QCOMPARE(session.rxTimeBytes(3), std::string_view("2019-02-13 12:34:56"));
        // The raw-packet log keeps the whole stamp text, not the first 19 characters.
        std::string line;
        session.appendRawLogLine(line, 1);
        QVERIFY(line.starts_with("2019-02-13 12:34:56 station 2: 00 00 "));
        line.clear();
        session.appendRawLogLine(line, 0);
        QVERIFY(line.starts_with(": 00 "));
    }

    void resetKeepsLogAndStamp() {
        TelemetrySession session(QLocale::c());
        const QByteArray stamp = "2019-02-13 12:34:56";
        session.setCurrentTimeStamp(span(stamp));
        session.appendBeacon(beaconBytes(beaconWith(25, hex("1F 40"))));
        session.appendBeacon(beaconBytes(beaconWith(25, hex("1C B6"))));
        session.ResetTelemetry();
        QCOMPARE(session.recordCount(), 0);
        QCOMPARE(session.rawLogLineCount(), std::size_t{2});
        session.appendBeacon(beaconBytes(beaconWith(25, hex("1D 4C"))));
        QCOMPARE(session.recordCount(), 1);
        QCOMPARE(session.value(1, 0), 7.5); // record 1 is the first beacon after the reset
        QCOMPARE(session.rxTime(1), QStringLiteral("2019-02-13 12:34:56"));
        QCOMPARE(session.rawLogLineCount(), std::size_t{3});
    }

    // Views may ask before anything is loaded or past the end: no record, no crash.
    void outsideTheStore() {
        TelemetrySession session(QLocale::c());
        QCOMPARE(session.value(1, 0), 0.0);
        const QByteArray stamp = "2019-02-13 12:34:56";
        session.setCurrentTimeStamp(span(stamp));
        session.appendBeacon(beaconBytes(beaconWith(25, hex("1F 40"))));
        QCOMPARE(session.value(0, 0), 0.0);
        QCOMPARE(session.value(2, 0), 0.0);
        QCOMPARE(session.rxTime(2), QString());
        QCOMPARE(session.displayText(1, 28), QString());
        QCOMPARE(session.displayText(1, -1), QString());
        std::string line;
        session.appendRawLogLine(line, 1);
        QCOMPARE(line, std::string());
    }

    // The record-at-once decoder and the value-by-value one give the same bits.
    void decodeBeaconMatchesStore() {
        TelemetrySession session(QLocale::c());
        QRandomGenerator rng(75);
        for (int n = 0; n < 500; ++n) {
            QByteArray frame = beaconWith();
            for (int k = 1; k < 75; ++k)
                frame[k] = static_cast<char>(rng.bounded(256));
            session.appendBeacon(beaconBytes(frame));
        }
        for (int k = 1; k <= session.recordCount(); ++k) {
            const TelemetryRecord r = DecodeBeacon(session.beacon(k), QStringLiteral("rx"));
            std::array<double, ParameterTable::count> v{};
            session.values(k, v);
            for (int i = 0; i < ParameterTable::count; ++i) {
                const double one = session.value(k, i);
                QCOMPARE(std::bit_cast<quint64>(v[static_cast<std::size_t>(i)]),
                         std::bit_cast<quint64>(one));
                QCOMPARE(std::bit_cast<quint64>(r.values[static_cast<std::size_t>(i)]),
                         std::bit_cast<quint64>(one));
            }
            QCOMPARE(r.rxTime, QStringLiteral("rx"));
            QCOMPARE(r.path, session.record(k).path);
        }
    }
};

SAVREL3_TEST_MAIN(BeaconTest)
#include "tst_beacon.moc"
