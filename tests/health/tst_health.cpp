// The limits file, the judge and the alarm table: states and their changes worked out by hand
// from small generated batches, and every refusal of a bad limits file with its line.

#include "health/alarmtable.h"
#include "health/judge.h"
#include "health/limits.h"
#include "loggenerator.h"
#include "session/telemetrysession.h"
#include "testmain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <vector>

Q_DECLARE_METATYPE(HealthState)

namespace {

constexpr int batteryVoltage = 0;
constexpr int loTrxvuTemp = 4;

// One record: reception time and the raw fields of its beacon.
struct Row {
    const char* time;
    loggen::BeaconFields fields;
};

void appendRecord(TelemetrySession& session, const char* time, const loggen::BeaconFields& fields) {
    session.setCurrentTimeStamp(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(time), std::strlen(time)));
    const loggen::Beacon beacon = loggen::encodeBeacon(fields);
    session.appendBeacon(BeaconBytes(beacon));
}

loggen::BeaconFields fields(std::uint16_t millivolts, std::uint16_t milliamps, std::uint32_t resets,
                            std::uint8_t flags) {
    loggen::BeaconFields f;
    f.words[0] = millivolts;
    f.words[1] = milliamps;
    f.resets = resets;
    f.flags = flags;
    return f;
}

Limits parsed(const char* text) {
    const Result<Limits> limits = parseLimits(QString::fromUtf8(text), QStringLiteral("t.ini"));
    if (!limits.ok())
        qWarning("%s", qPrintable(limits.error));
    return limits.value;
}

QByteArray alarmTable(const TelemetrySession& session, const Limits& limits) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const Result<> written = writeAlarmTable(session, limits, buffer);
    if (!written.ok())
        qWarning("%s", qPrintable(written.error));
    return buffer.data();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

constexpr std::uint8_t transponderOn = 0x20;
constexpr std::uint8_t mute = 0x80;

} // namespace

class TestHealth : public QObject {
    Q_OBJECT

private slots:
    // Every kind of limit, persistence and two flags, against a table worked out by hand.
    void alarmTableOfABatch() {
        const Limits limits = parsed("# the batch below walks through every state\n"
                                     "[Battery Voltage]\n"
                                     "red_low = 6.6\n"
                                     "yellow_low = 7.0\n"
                                     "yellow_high = 8.2\n"
                                     "red_high = 8.4\n"
                                     "[Battery Current]\n"
                                     "yellow_high = 500\n"
                                     "persistence = 2\n"
                                     "[Number of Resets]\n"
                                     "red_high = 10\n"
                                     "[Mute]\n"
                                     "expected = False\n"
                                     "persistence = 3\n"
                                     "[Transponder ON]\n"
                                     "expected = True\n"
                                     "severity = yellow\n");
        TelemetrySession session;
        // V = millivolts / 1000; the Mute bit is set twice, then once: never three in a row.
        appendRecord(session, "2019-02-13 12:00:00", fields(7350, 100, 3, transponderOn));
        appendRecord(session, "2019-02-13 12:00:10", fields(6900, 600, 3, mute));
        appendRecord(session, "2019-02-13 12:00:20", fields(6500, 600, 11, mute));
        appendRecord(session, "2019-02-13 12:00:30", fields(7000, 100, 11, transponderOn));
        appendRecord(session, "2019-02-13 12:00:40", fields(8400, 100, 3, transponderOn | mute));
        appendRecord(session, "2019-02-13 12:00:50", fields(8401, 600, 3, transponderOn));
        appendRecord(session, "2019;02-13 \"12\"", fields(8401, 600, 3, transponderOn));

        const QByteArray expected =
            "time;record;parameter;value;state\r\n"
            "2019-02-13 12:00:10;2;Battery Voltage;6.9;yellow low\r\n"
            "2019-02-13 12:00:10;2;Transponder ON;0;yellow\r\n"
            "2019-02-13 12:00:20;3;Battery Voltage;6.5;red low\r\n"
            "2019-02-13 12:00:20;3;Battery Current;600;yellow high\r\n"
            "2019-02-13 12:00:20;3;Number of Resets;11;red high\r\n"
            "2019-02-13 12:00:30;4;Battery Voltage;7;ok\r\n"
            "2019-02-13 12:00:30;4;Transponder ON;1;ok\r\n"
            "2019-02-13 12:00:40;5;Battery Voltage;8.4;yellow high\r\n"
            "2019-02-13 12:00:40;5;Battery Current;100;ok\r\n"
            "2019-02-13 12:00:40;5;Number of Resets;3;ok\r\n"
            "2019-02-13 12:00:50;6;Battery Voltage;8.401;red high\r\n"
            "\"2019;02-13 \"\"12\"\"\";7;Battery Current;600;yellow high\r\n";
        QCOMPARE(alarmTable(session, limits), expected);

        const std::vector<AlarmEvent> changes = judgeBatch(session, limits);
        QVERIFY(redEntered(changes));
        // Fed one by one as a live pass does: the same changes.
        HealthJudge judge(limits);
        std::vector<AlarmEvent> live;
        for (int k = 1; k <= session.recordCount(); ++k)
            judge.judge(session.beacon(k), k, live);
        QVERIFY(live == changes);
        QVERIFY(judge.redEntered());
        QCOMPARE(judge.state(batteryVoltage), HealthState::RedHigh);
    }

    void alarmTableFile() {
        TelemetrySession session;
        appendRecord(session, "2019-02-13 12:00:00", fields(6000, 0, 0, 0));
        const Limits limits = parsed("[Battery Voltage]\nyellow_low = 6.6\n");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("alarms.csv"));
        QVERIFY(writeAlarmTable(session, limits, path).ok());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 QByteArray("time;record;parameter;value;state\r\n"
                            "2019-02-13 12:00:00;1;Battery Voltage;6;yellow low\r\n"));
        QVERIFY(!redEntered(judgeBatch(session, limits)));
        // A folder is no file: refused, nothing claimed written.
        QVERIFY(!writeAlarmTable(session, limits, dir.path()).ok());
    }

    // A value is judged as the panel shows it: two decimals for the transceiver temperature.
    void roundedAsShown_data() {
        QTest::addColumn<int>("raw");
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<HealthState>("state");
        // -0.07669 * raw + 195.6037
        QTest::newRow("191.0023 shown 191. is not above 191")
            << 60 << QByteArray("red_high = 191") << "191." << HealthState::Ok;
        QTest::newRow("191.07929 is above 191")
            << 59 << QByteArray("red_high = 191") << "191.08" << HealthState::RedHigh;
        QTest::newRow("39.99969 shown 40. is not below 40")
            << 2029 << QByteArray("red_low = 40") << "40." << HealthState::Ok;
        QTest::newRow("39.923 is below 40")
            << 2030 << QByteArray("red_low = 40") << "39.92" << HealthState::RedLow;
        QTest::newRow("-10.00219 shown -10. is not below -10")
            << 2681 << QByteArray("yellow_low = -10") << "-10." << HealthState::Ok;
        QTest::newRow("equal to the shown limit is inside")
            << 2030 << QByteArray("yellow_low = 39.92") << "39.92" << HealthState::Ok;
    }
    void roundedAsShown() {
        QFETCH(int, raw);
        QFETCH(QByteArray, limits);
        QFETCH(QString, shown);
        QFETCH(HealthState, state);
        TelemetrySession session(QLocale::c());
        loggen::BeaconFields f;
        f.words[loTrxvuTemp] = static_cast<std::uint16_t>(raw);
        appendRecord(session, "2019-02-13 12:00:00", f);
        QCOMPARE(session.displayText(1, loTrxvuTemp), shown);
        const QByteArray text = QByteArray("[LO TRXVU Temp]\n") + limits;
        const Limits l = parsed(text.constData());
        HealthJudge judge(l);
        std::vector<AlarmEvent> changes;
        judge.judge(session.beacon(1), 1, changes);
        QCOMPARE(judge.state(loTrxvuTemp), state);
        // The table-free path (how the 32-bit counter is judged) agrees.
        QCOMPARE(classifyShown(l.of(loTrxvuTemp), loTrxvuTemp,
                               shownValue(loTrxvuTemp, session.value(1, loTrxvuTemp))),
                 state);
    }

    // States seen one per beacon: o ok (7.5 V), y yellow high (8.3 V), r red high (8.5 V).
    void persistence_data() {
        QTest::addColumn<int>("persistence");
        QTest::addColumn<QString>("seen");
        QTest::addColumn<QString>("changes"); // record:state
        QTest::newRow("3: changes at the seventh") << 3 << "o y y o y y y"
                                                   << "7:yellow high";
        QTest::newRow("1: every change at once") << 1 << "o y o r"
                                                 << "2:yellow high 3:ok 4:red high";
        QTest::newRow("2: alternating states never agree") << 2 << "y r y r r"
                                                           << "5:red high";
        QTest::newRow("2: back to the state held resets the count") << 2 << "y y o y o o"
                                                                    << "2:yellow high 6:ok";
        QTest::newRow("3: too few") << 3 << "y y o y y"
                                    << "";
    }
    void persistence() {
        QFETCH(int, persistence);
        QFETCH(QString, seen);
        QFETCH(QString, changes);
        const QByteArray text = QByteArray("[Battery Voltage]\nyellow_high = 8.2\n"
                                           "red_high = 8.4\npersistence = ") +
                                QByteArray::number(persistence) + QByteArray("\n");
        const Limits limits = parsed(text.constData());
        TelemetrySession session;
        for (const QString& s : seen.split(QLatin1Char(' '))) {
            const std::uint16_t mv = s == QLatin1String("o")   ? 7500
                                     : s == QLatin1String("y") ? 8300
                                                               : 8500;
            appendRecord(session, "2019-02-13 12:00:00", fields(mv, 0, 0, 0));
        }
        QStringList got;
        for (const AlarmEvent& e : judgeBatch(session, limits)) {
            QCOMPARE(e.parameter, batteryVoltage);
            got << QStringLiteral("%1:%2").arg(e.record).arg(healthStateText(e.state));
        }
        QCOMPARE(got.join(QLatin1Char(' ')), changes);
    }

    void badFile_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown section")
            << QByteArray("[Batery Voltage]\n")
            << "limits.ini:1: unknown parameter [Batery Voltage], did you mean [Battery Voltage]?";
        QTest::newRow("unknown section, case")
            << QByteArray("# c\n[rx rssi]\n")
            << "limits.ini:2: unknown parameter [rx rssi], did you mean [RX RSSI]?";
        QTest::newRow("unknown key")
            << QByteArray("[Battery Voltage]\nred_lo = 6\n")
            << "limits.ini:2: unknown key \"red_lo\" (a number takes red_low, yellow_low, "
               "yellow_high, red_high and persistence)";
        QTest::newRow("flag key on a number")
            << QByteArray("[Battery Voltage]\nexpected = True\n")
            << "limits.ini:2: unknown key \"expected\" (a number takes red_low, yellow_low, "
               "yellow_high, red_high and persistence)";
        QTest::newRow("number key on a flag")
            << QByteArray("[Mute]\nred_low = 1\n")
            << "limits.ini:2: unknown key \"red_low\" (a flag takes expected, severity and "
               "persistence)";
        QTest::newRow("no number")
            << QByteArray("[RX RSSI]\n\nred_low = low\n") << "limits.ini:3: \"low\" is no number";
        QTest::newRow("decimal comma") << QByteArray("[Battery Voltage]\nred_low = 6,6\n")
                                       << "limits.ini:2: \"6,6\" is no number";
        QTest::newRow("yellow_low below red_low")
            << QByteArray("[Battery Voltage]\nred_low = 6.6\nyellow_low = 6.5\n")
            << "limits.ini:3: yellow_low is below red_low";
        QTest::newRow("yellow_high above red_high")
            << QByteArray("[Battery Voltage]\nyellow_high = 8.5\nred_high = 8.4\n")
            << "limits.ini:3: yellow_high is above red_high";
        QTest::newRow("red_low above red_high")
            << QByteArray("[EPS 0 Temp]\nred_low = 50\nred_high = 40\n")
            << "limits.ini:3: red_low is above red_high";
        QTest::newRow("yellow_low above yellow_high")
            << QByteArray("[EPS 0 Temp]\nyellow_high = 40\nyellow_low = 41\n")
            << "limits.ini:3: yellow_low is above yellow_high";
        QTest::newRow("red_low above yellow_high")
            << QByteArray("[EPS 0 Temp]\nyellow_high = 40\nred_low = 41\n")
            << "limits.ini:3: red_low is above yellow_high";
        QTest::newRow("last Reset Time") << QByteArray("[last Reset Time]\nred_high = 5\n")
                                         << "limits.ini:2: \"last Reset Time\" takes no limits";
        QTest::newRow("section twice")
            << QByteArray("[RX RSSI]\nred_low = -120\n\n[RX RSSI]\n")
            << "limits.ini:4: [RX RSSI] is given twice (first on line 1)";
        QTest::newRow("live twice") << QByteArray("[live]\n[live]\n")
                                    << "limits.ini:2: [live] is given twice (first on line 1)";
        QTest::newRow("persistence 0")
            << QByteArray("[Battery Voltage]\npersistence = 0\n")
            << "limits.ini:2: persistence must be a whole number of 1 or more, not \"0\"";
        QTest::newRow("persistence 1.5")
            << QByteArray("[Mute]\npersistence = 1.5\n")
            << "limits.ini:2: persistence must be a whole number of 1 or more, not \"1.5\"";
        QTest::newRow("expected") << QByteArray("# c\n; c\n[Mute]\nexpected = yes\n")
                                  << "limits.ini:4: expected must be True or False, not \"yes\"";
        QTest::newRow("severity") << QByteArray("[Mute]\nseverity = orange\n")
                                  << "limits.ini:2: severity must be yellow or red, not \"orange\"";
        QTest::newRow("live key")
            << QByteArray("[live]\nstale = 5\n")
            << "limits.ini:2: unknown key \"stale\" ([live] takes stale_after)";
        QTest::newRow("stale_after 0")
            << QByteArray("[live]\nstale_after = 0\n")
            << "limits.ini:2: stale_after must be a number of seconds above 0";
        QTest::newRow("no =") << QByteArray("[Mute]\nexpected True\n")
                              << "limits.ini:2: expected key = value, a [section] or a comment";
        QTest::newRow("key before a section")
            << QByteArray("red_low = 1\n") << "limits.ini:1: red_low stands before any section";
        QTest::newRow("unclosed section")
            << QByteArray("[Mute\n") << "limits.ini:1: a section is written [name]";
    }
    void badFile() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("limits.ini")), text);
        // FILE is the name as given: relative here, as on a command line.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const QString single = readLimitsFile(QStringLiteral("limits.ini")).error;
        const QString layered = readLimitsFiles({QStringLiteral("limits.ini")}).error;
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(single, error);
        QCOMPARE(layered, error);
    }

    void missingFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("none.ini"));
        QCOMPARE(readLimitsFile(path).error, path + QStringLiteral(": No such file or directory"));
        // Beside the program and the user's: a file not there is no limits, not a failure.
        const Result<Limits> none = readLimitsFiles({path});
        QVERIFY(none.ok());
        QVERIFY(!none.value.of(batteryVoltage).judged);
        QCOMPARE(none.value.staleAfterSeconds, 120.0);
    }

    void lenientLines() {
        const Result<Limits> limits = parseLimits(QStringLiteral("   # comment\r\n"
                                                                 "  ; comment\r\n"
                                                                 "[ Battery Voltage ]\r\n"
                                                                 "  RED_LOW   =   6.6  \r\n"
                                                                 "red_high=+8.4\r\n"
                                                                 "[Mute]\n"
                                                                 "expected = true\n"
                                                                 "severity = Yellow\n"
                                                                 "[live]\n"
                                                                 "stale_after = 30\n"),
                                                  QStringLiteral("t.ini"));
        QVERIFY2(limits.ok(), qPrintable(limits.error));
        const ParameterLimits& v = limits.value.of(batteryVoltage);
        QVERIFY(v.judged);
        QCOMPARE(v.redLow.value_or(0), 6.6);
        QCOMPARE(v.redHigh.value_or(0), 8.4);
        QVERIFY(!v.yellowLow && !v.yellowHigh);
        QCOMPARE(v.persistence, 1);
        const ParameterLimits& m = limits.value.of(20);
        QVERIFY(m.expected.value_or(false));
        QVERIFY(!m.severityRed);
        QCOMPARE(limits.value.staleAfterSeconds, 30.0);
    }

    // The user's file replaces the program's sections whole; an empty one means not judged.
    void userFileReplacesSections() {
        QTemporaryDir program;
        writeFile(program.filePath(QStringLiteral("limits.ini")),
                  "[Battery Voltage]\nred_low = 6.6\nyellow_low = 7\n"
                  "[RX RSSI]\nred_low = -130\n"
                  "[Mute]\nexpected = False\n"
                  "[live]\nstale_after = 60\n");
        writeFile(userLimitsPath(), "[Battery Voltage]\nred_high = 8.4\n[Mute]\n");
        const QStringList paths = limitsPaths(program.path());
        QCOMPARE(paths.size(), 2);
        QCOMPARE(paths.last(), userLimitsPath());
        const Result<Limits> limits = readLimitsFiles(paths);
        QFile::remove(userLimitsPath());
        QVERIFY2(limits.ok(), qPrintable(limits.error));
        const ParameterLimits& v = limits.value.of(batteryVoltage);
        QVERIFY(!v.redLow && !v.yellowLow);
        QCOMPARE(v.redHigh.value_or(0), 8.4);
        QCOMPARE(limits.value.of(13).redLow.value_or(0), -130.0); // RX RSSI kept
        QVERIFY(!limits.value.of(20).judged);                     // Mute emptied
        QCOMPARE(limits.value.staleAfterSeconds, 60.0);

        // A refusal in the user's file names it.
        writeFile(userLimitsPath(), "[Mute]\nexpected = no\n");
        const Result<Limits> bad = readLimitsFiles(paths);
        QFile::remove(userLimitsPath());
        QCOMPARE(bad.error, userLimitsPath() +
                                QStringLiteral(":2: expected must be True or False, not \"no\""));
    }

    void emptySectionNotJudged() {
        const Limits limits = parsed("[Battery Voltage]\n[Mute]\n");
        QVERIFY(!limits.of(batteryVoltage).judged);
        TelemetrySession session;
        appendRecord(session, "2019-02-13 12:00:00", fields(1000, 0, 0, mute));
        appendRecord(session, "2019-02-13 12:00:10", fields(60000, 0, 0, 0));
        QVERIFY(judgeBatch(session, limits).empty());
        QCOMPARE(alarmTable(session, limits), QByteArray("time;record;parameter;value;state\r\n"));
    }

    void resetStartsInOk() {
        const Limits limits = parsed("[Battery Voltage]\nred_low = 6.6\n");
        TelemetrySession session;
        appendRecord(session, "2019-02-13 12:00:00", fields(6000, 0, 0, 0));
        HealthJudge judge(limits);
        std::vector<AlarmEvent> changes;
        judge.judge(session.beacon(1), 1, changes);
        judge.reset();
        QCOMPARE(judge.state(batteryVoltage), HealthState::Ok);
        QVERIFY(!judge.redEntered());
        judge.judge(session.beacon(1), 1, changes);
        QCOMPARE(changes.size(), std::size_t{2}); // entered red again after the reset
    }

    void sampleLimitsLoad() {
        const Result<Limits> limits = readLimitsFile(QStringLiteral(SAVREL3_SAMPLE_LIMITS));
        QVERIFY2(limits.ok(), qPrintable(limits.error));
        for (int i = 0; i < ParameterTable::count; ++i)
            QCOMPARE(limits.value.of(i).judged, QLatin1String(ParameterTable::row(i).caption) !=
                                                    QLatin1String("last Reset Time"));
    }
};

SAVREL3_TEST_MAIN(TestHealth)
#include "tst_health.moc"
