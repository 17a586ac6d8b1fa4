// savrel3-decode judging a batch or a live pass against a limits file, run as a user runs it:
// the alarm table worked out by hand for a small batch, where it goes, the exit status 4, and
// the refusals of bad limits files and of alarm tables with nowhere to go.

#include "bytefixtures.h"
#include "fixturelog.h"
#include "programfixtures.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

using fixture::readFile;
using fixture::Run;

const QString decoder = QStringLiteral(SAVREL3_DECODE_BINARY);

// Battery Voltage with every numeric limit, Mute a yellow flag held for two beacons.
const char* const limitsText = "# the test's limits\n"
                               "[Battery Voltage]\n"
                               "red_low = 6.6\n"
                               "yellow_low = 7.0\n"
                               "yellow_high = 8.3\n"
                               "red_high = 8.4\n"
                               "\n"
                               "[Mute]\n"
                               "expected = False\n"
                               "severity = yellow\n"
                               "persistence = 2\n"
                               "[live]\n"
                               "stale_after = 0.2\n";

// The same batch judged by yellow limits alone: changes, but nothing red.
const char* const yellowOnlyText = "[Battery Voltage]\n"
                                   "yellow_low = 7.0\n";

// The batch below against limitsText, worked out by hand: 6.9 is below yellow_low, 6.5 below
// red_low, 8.5 above red_high; Mute is set (the CSV table's 1) in records 2 and 3 and changes
// at the second, clear in 4 and 5 and ok again at 5. With yellow_low alone, 8.5 is ok.
const QByteArray expectedTable = "time;record;parameter;value;state\r\n"
                                 "2019-02-13 12:00:10;2;Battery Voltage;6.9;yellow low\r\n"
                                 "2019-02-13 12:00:20;3;Battery Voltage;6.5;red low\r\n"
                                 "2019-02-13 12:00:20;3;Mute;1;yellow\r\n"
                                 "2019-02-13 12:00:30;4;Battery Voltage;8.5;red high\r\n"
                                 "2019-02-13 12:00:40;5;Battery Voltage;7.4;ok\r\n"
                                 "2019-02-13 12:00:40;5;Mute;0;ok\r\n";

const QByteArray expectedYellowTable = "time;record;parameter;value;state\r\n"
                                       "2019-02-13 12:00:10;2;Battery Voltage;6.9;yellow low\r\n"
                                       "2019-02-13 12:00:30;4;Battery Voltage;8.5;ok\r\n";

} // namespace

class TestAlarmCli : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_log;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Runs the decoder in the test's folder, with its own (empty) user configuration folder.
    Run run(const QStringList& args) {
        fixture::RunSetup setup;
        setup.workingDirectory = m_dir.path();
        setup.environment = QProcessEnvironment::systemEnvironment();
        setup.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        setup.environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        return fixture::runProgram(decoder, args, setup);
    }

    static void writeText(const QString& file, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(decoder), qPrintable(decoder));
        m_log = path(QStringLiteral("pass.kss"));
        fixture::KissLog log;
        log.timeStamp("2019-02-13 12:00:00")
            .beacon(fixture::Beacon().raw16(0, 7400))
            .timeStamp("2019-02-13 12:00:10")
            .beacon(fixture::Beacon().raw16(0, 6900).flags(0x80))
            .timeStamp("2019-02-13 12:00:20")
            .beacon(fixture::Beacon().raw16(0, 6500).flags(0x80))
            .timeStamp("2019-02-13 12:00:30")
            .beacon(fixture::Beacon().raw16(0, 8500))
            .timeStamp("2019-02-13 12:00:40")
            .beacon(fixture::Beacon().raw16(0, 7400))
            .timeStamp("2019-02-13 12:00:50")
            .beacon(fixture::Beacon().raw16(0, 7400));
        QVERIFY(log.writeTo(m_log));
        writeText(path(QStringLiteral("limits.ini")), limitsText);
        writeText(path(QStringLiteral("yellow.ini")), yellowOnlyText);
        writeText(path(QStringLiteral("bad.ini")), "[Battery Voltage]\nred_low = 6.6\n"
                                                   "yellow_low = 6.0\n");
    }

    void cleanup() {
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            if (name.endsWith(QLatin1String(".csv")))
                QFile::remove(path(name));
        QDir(path(QStringLiteral("config"))).removeRecursively();
    }

    // Where the table goes and what the exit status says; `table` is standard output's, or
    // the file `file`'s when one is named.
    void alarmTable_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("file"); // where the table must be; "" standard output
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<int>("exitCode");
        auto s = [](const char* text) { return QString::fromUtf8(text); };
        QTest::newRow("standard output")
            << QStringList{s("--limits"), s("limits.ini"), s("--alarms"), s("pass.kss")}
            << QString() << expectedTable << 4;
        QTest::newRow("dash") << QStringList{s("--limits=limits.ini"), s("--alarms=-"),
                                             s("pass.kss")}
                              << QString() << expectedTable << 4;
        QTest::newRow("named file")
            << QStringList{s("--alarms=alarms.csv"), s("--limits"), s("limits.ini"), s("pass.kss")}
            << s("alarms.csv") << expectedTable << 4;
        QTest::newRow("beside the CSV table")
            << QStringList{s("--csv=t.csv"), s("--alarms=alarms.csv"), s("--limits"),
                           s("limits.ini"), s("pass.kss")}
            << s("alarms.csv") << expectedTable << 4;
        QTest::newRow("with the summary")
            << QStringList{s("--summary"), s("--alarms=alarms.csv"), s("--limits"), s("limits.ini"),
                           s("pass.kss")}
            << s("alarms.csv") << expectedTable << 4;
        QTest::newRow("nothing red")
            << QStringList{s("--limits"), s("yellow.ini"), s("--alarms"), s("pass.kss")}
            << QString() << expectedYellowTable << 0;
    }
    void alarmTable() {
        QFETCH(QStringList, args);
        QFETCH(QString, file);
        QFETCH(QByteArray, table);
        QFETCH(int, exitCode);
        const Run r = run(args);
        QVERIFY2(r.exitCode == exitCode, r.err.constData());
        if (file.isEmpty()) {
            QCOMPARE(r.out, table);
        } else {
            QCOMPARE(readFile(path(file)), table);
            QVERIFY(!r.out.contains("time;record;parameter"));
        }
    }

    // --limits without --alarms judges too: the CSV table as before, and the exit status.
    void limitsAloneGiveTheExitStatus() {
        const Run plain = run({m_log});
        const Run judged = run({QStringLiteral("--limits"), QStringLiteral("limits.ini"), m_log});
        QCOMPARE(plain.exitCode, 0);
        QCOMPARE(judged.exitCode, 4);
        QCOMPARE(judged.out, plain.out);
    }

    // Without --limits, --alarms reads the user's limits.ini as the window does.
    void alarmsWithoutLimitsReadTheUsersFile() {
        writeText(path(QStringLiteral("config/savrel3-decoder/limits.ini")), yellowOnlyText);
        const Run r = run({QStringLiteral("--alarms"), m_log});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(r.out, expectedYellowTable);
    }

    void refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message"); // part of standard error
        auto s = [](const char* text) { return QString::fromUtf8(text); };
        QTest::newRow("bad limits file")
            << QStringList{s("--limits"), s("bad.ini"), s("--alarms"), s("pass.kss")} << 1
            << s("bad.ini:3: ");
        QTest::newRow("missing limits file")
            << QStringList{s("--limits=gone.ini"), s("pass.kss")} << 1 << s("gone.ini");
        QTest::newRow("no limits file at all")
            << QStringList{s("--alarms"), s("pass.kss")} << 1 << s("give one with --limits FILE");
        QTest::newRow("limits without a file")
            << QStringList{s("pass.kss"), s("--limits")} << 1 << s("--limits needs a limits file");
        QTest::newRow("empty alarm path")
            << QStringList{s("--alarms="), s("pass.kss")} << 1 << s("the path is empty");
        QTest::newRow("both to standard output")
            << QStringList{s("--csv=-"), s("--alarms"), s("--limits=limits.ini"), s("pass.kss")}
            << 1 << s("the alarm table goes to standard output");
        QTest::newRow("alarms over the log")
            << QStringList{s("--alarms=pass.kss"), s("--limits=limits.ini"), s("pass.kss")} << 1
            << s("is an input file");
        QTest::newRow("alarms over the limits")
            << QStringList{s("--alarms=limits.ini"), s("--limits=limits.ini"), s("pass.kss")} << 1
            << s("is a limits file");
        QTest::newRow("live alarms to standard output")
            << QStringList{s("--follow"), s("pass.kss"), s("--limits=limits.ini"), s("--alarms")}
            << 1 << s("--alarms=PATH");
        // Another failure wins over the red alarm; the readable log is still judged.
        QTest::newRow("unreadable input and red")
            << QStringList{s("--limits=limits.ini"), s("--alarms=alarms.csv"), s("gone.kss"),
                           s("pass.kss")}
            << 2 << s("could not read ");
        QTest::newRow("unwritable alarms and red")
            << QStringList{s("--limits=limits.ini"), s("--alarms=nowhere/a.csv"), s("pass.kss")}
            << 3 << s("nowhere/a.csv could not be written");
    }
    void refused() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const QByteArray limitsBefore = readFile(path(QStringLiteral("limits.ini")));
        const Run r = run(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
        QCOMPARE(readFile(path(QStringLiteral("limits.ini"))), limitsBefore);
        if (exitCode == 1)
            QCOMPARE(r.out, QByteArray());
        if (exitCode == 2)
            QCOMPARE(readFile(path(QStringLiteral("alarms.csv"))), expectedTable);
    }

    // Live: each change on standard error as it happens, the table appended to as it goes
    // (an earlier pass's rows kept, no second header), and the stale link told.
    void liveAlarms() {
        const QString table = path(QStringLiteral("live.csv"));
        const QByteArray earlier = "time;record;parameter;value;state\r\n"
                                   "2019-02-12 09:00:00;1;Mute;1;yellow\r\n";
        writeText(table, earlier);
        const Run r = run({QStringLiteral("--follow"), m_log, QStringLiteral("--idle"),
                           QStringLiteral("1.5"), QStringLiteral("--limits=limits.ini"),
                           QStringLiteral("--alarms=live.csv"), QStringLiteral("-q")});
        QVERIFY2(r.exitCode == 4, r.err.constData());
        QCOMPARE(readFile(table), earlier + expectedTable.mid(expectedTable.indexOf('\n') + 1));
        QVERIFY2(r.err.contains("2019-02-13 12:00:20;3;Battery Voltage;6.5;red low\n"),
                 r.err.constData());
        QVERIFY2(r.err.contains("2019-02-13 12:00:40;5;Mute;0;ok\n"), r.err.constData());
        QVERIFY2(r.err.contains("no beacon for 0.2 s\n"), r.err.constData());
        QVERIFY(r.out.startsWith("time;"));
    }
};

SAVREL3_TEST_MAIN(TestAlarmCli)
#include "tst_alarmcli.moc"
