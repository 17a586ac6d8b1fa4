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

// A beacon in which every field is worth checking at once. From offset 17 on no byte value
// occurs twice, so a field read at a wrong offset or in the wrong byte order reads other bytes;
// every 16-bit, 8-bit and count field starts with its top bit set, so reading a field signed
// where it is unsigned (or the other way round) changes its value.
QByteArray everyFieldBeacon() {
    return hex("00"                                  //  0      KISS command byte
               "82 A0 A6 AC 66 62 E0"                //  1..7   to "APSV31", SSID
               "A6 AC A4 98 66 84 61"                //  8..14  from "SVRL3B", SSID
               "03 F0 11 12 13 14"                   // 15..20  control, protocol id, unused
               "65 1D 4E 7B"                         // 21..24  on-board clock
               "9D 3A 81 2C 82 4D 83 5E 84 6F 85 70" // 25..36  indices 0..5
               "FF 9C FE 0C F8 30 86 A1 80 01 FD 8F" // 37..48  indices 6..11, signed
               "87 B2 8C A0 88 C3 89 D4"             // 49..56  indices 12..15
               "15 16 17 18 19 1A"                   // 57..62  unused
               "8A 1B 8B"                            // 63..65  index 16, unused, index 17
               "8E 21 43 56"                         // 66..69  index 18
               "63 9A 1F D2"                         // 70..73  index 19
               "AA");                                // 74      indices 20..27
}

// Rows of everyFieldOfOneBeacon that check no parameter.
constexpr int pathRow = -1;
constexpr int clockRow = -2;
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

    // Every row of the parameter table against values worked out by hand from the bytes of
    // everyFieldBeacon(): a wrong offset, sign, byte order, bit or factor in any row shows here.
    void everyFieldOfOneBeacon_data() {
        QTest::addColumn<int>("parameter");
        QTest::addColumn<QString>("text");
        auto row = [](const char* caption, int parameter, const char* text) {
            QTest::newRow(caption) << parameter << QString::fromUtf8(text);
        };
        // 9D 3A = 0x9D3A = 40250; 40250 / 1000 = 40.25
        row("Battery Voltage", 0, "40.25");
        // 81 2C = 0x812C = 33068
        row("Battery Current", 1, "33068");
        // 82 4D = 0x824D = 33357
        row("3V3 Current", 2, "33357");
        // 83 5E = 0x835E = 33630
        row("5V Current", 3, "33630");
        // 84 6F = 0x846F = 33903; 33903 * -0.07669 = -2600.02107; + 195.6037 = -2404.41737
        row("LO TRXVU Temp", 4, "-2404.42");
        // 85 70 = 0x8570 = 34160; 34160 * -0.07669 = -2619.7304; + 195.6037 = -2424.1267
        row("PA TRXVU Temp", 5, "-2424.13");
        // Signed: 0xFF9C = 65436; 65436 - 65536 = -100
        row("EPS 0 Temp", 6, "-100");
        // 0xFE0C = 65036; 65036 - 65536 = -500
        row("EPS 1 Temp", 7, "-500");
        // 0xF830 = 63536; 63536 - 65536 = -2000
        row("EPS 2 Temp", 8, "-2000");
        // 0x86A1 = 34465; 34465 - 65536 = -31071
        row("EPS 3 Temp", 9, "-31071");
        // 0x8001 = 32769; 32769 - 65536 = -32767
        row("Battery 0 Temp", 10, "-32767");
        // 0xFD8F = 64911; 64911 - 65536 = -625
        row("Battery 1 Temp", 11, "-625");
        // 87 B2 = 0x87B2 = 34738; 34738 * -13.352 = -463821.776; - 22300 = -486121.776
        row("RX Doppler", 12, "-486121.78");
        // 8C A0 = 0x8CA0 = 36000; 36000 * 0.03 = 1080; - 152 = 928: "0.##" keeps the point
        row("RX RSSI", 13, "928.");
        // 88 C3 = 0x88C3 = 35011; 35011^2 = 1225770121; * 5.887e-05 = 72161.08702327
        row("TX Power refl", 14, "72161.09");
        // 89 D4 = 0x89D4 = 35284; 35284^2 = 1244960656; * 5.887e-05 = 73290.83381872
        row("TX Power forw", 15, "73290.83");
        // 8A = 138
        row("Filesystem last Err", 16, "138");
        // 8B = 139
        row("Delayed Commands", 17, "139");
        // 8E 21 43 56: 0x8E21 * 65536 + 0x4356 = 36385 * 65536 + 17238 = 2384544598
        row("Number of Resets", 18, "2384544598");
        // 63 9A 1F D2: 0x639A * 65536 + 0x1FD2 = 25498 * 65536 + 8146 = 1671045074 s
        // = 19340 days + 69074 s. 2022-01-01 is day 52 * 365 + 13 leap days = 18993;
        // 19340 - 18993 = 347 = Jan..Nov (334) + 13: 14 Dec. 69074 s = 19 h 11 min 14 s.
        row("last Reset Time", 19, "14 Dec 2022 19:11:14");
        // AA = 1010 1010, bit 7 (Mute) first: neighbouring bits always differ, and read in the
        // reverse order every flag would flip.
        row("Mute", 20, "True");
        row("Antenna Status", 21, "False");
        row("Transponder ON", 22, "True");
        row("Dump active", 23, "False");
        row("CAM operational", 24, "True");
        row("TX State", 25, "False");
        row("ADCS State", 26, "True");
        row("CAM State", 27, "False");
        // Bytes 1..5 and 8..13 halved: 82 A0 A6 AC 66 = "APSV3", A6 AC A4 98 66 84 = "SVRL3B".
        row("path", pathRow, "APSV3 -> SVRL3B");
        // 65 1D 4E 7B: 0x651D * 65536 + 0x4E7B = 25885 * 65536 + 20091 = 1696419451 s
        // = 19634 days + 41851 s. 2023-01-01 is day 18993 + 365 = 19358; 19634 - 19358 = 276
        // = Jan..Sep (273) + 3: 4 Oct. 41851 s = 11 h 37 min 31 s.
        row("on-board clock", clockRow, "4 Oct 2023 11:37:31");
    }
    void everyFieldOfOneBeacon() {
        QFETCH(int, parameter);
        QFETCH(QString, text);
        const QByteArray frame = everyFieldBeacon();
        QCOMPARE(frame.size(), 75);
        TelemetrySession session(QLocale::c());
        session.appendBeacon(beaconBytes(frame));
        const TelemetryRecord record = session.record(1);
        if (parameter == pathRow) {
            QCOMPARE(record.path, text);
        } else if (parameter == clockRow) {
            QCOMPARE(session.dateTimeText().fromUnixTime(record.obcSeconds), text);
        } else {
            QCOMPARE(ParameterTable::row(parameter).captionText(),
                     QString::fromLatin1(QTest::currentDataTag()));
            QCOMPARE(session.displayText(1, parameter), text);
            // The record decoded at once, as the panel and the report read it.
            QCOMPARE(
                session.displayText(record.values[static_cast<std::size_t>(parameter)], parameter),
                text);
        }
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

    // The store keeps records in blocks of 8192: the records on either side of a block border
    // read back as stored. Each beacon carries its own record number as its reset count, so
    // the expectation does not come from the store.
    void recordsAcrossStoreBlocks_data() {
        QTest::addColumn<int>("record");
        QTest::newRow("next to last of block 1") << 8191;
        QTest::newRow("last of block 1") << 8192;
        QTest::newRow("first of block 2") << 8193;
        QTest::newRow("first of block 3") << 16385;
    }
    void recordsAcrossStoreBlocks() {
        QFETCH(int, record);
        auto numbered = [](int k) {
            const char number[] = {char(k >> 24), char(k >> 16), char(k >> 8), char(k)};
            return beaconWith(66, QByteArray(number, 4));
        };
        TelemetrySession session(QLocale::c());
        for (int k = 1; k <= 16385; ++k)
            session.appendBeacon(beaconBytes(numbered(k)));
        QCOMPARE(session.recordCount(), 16385);
        QCOMPARE(session.value(record, 18), double(record));
        const BeaconBytes stored = session.beacon(record);
        QCOMPARE(spaced(QByteArray(reinterpret_cast<const char*>(stored.data()), 75)),
                 spaced(numbered(record)));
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
            DecodeValues(session.beacon(k), v);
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
