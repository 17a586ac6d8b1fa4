// savrel3-decode live, run as a user runs it during a pass: against a stand-in modem on
// 127.0.0.1 and a log being written. Rows must come out while the program runs, carry the same
// numbers as the same beacons read from a log, and end complete however the run ends.
#include "testmain.h"

#include "bytefixtures.h"
#include "intake/kisslogreader.h"
#include "livefixtures.h"
#include "output/csvexport.h"
#include "session/telemetrysession.h"

#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

namespace {

const QString decoder = QStringLiteral(SAVREL3_DECODE_BINARY);

using Frame = fixture::BeaconFrame;
using fixture::modemStream;
using fixture::numbersOf;
using fixture::offlineTable;
using fixture::recorderLog;
using fixture::StandInModem;

std::vector<Frame> makeBeacons(int n) {
    return fixture::generatedBeacons(n, 21);
}

// savrel3-decode running in the background, its output collected as it comes.
class Decoder {
public:
    explicit Decoder(const QStringList& args) {
        process.setProgram(decoder);
        process.setArguments(args);
        process.start();
        if (!process.waitForStarted(10000))
            qFatal("savrel3-decode did not start");
    }
    ~Decoder() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QByteArray out() {
        m_out += process.readAllStandardOutput();
        return m_out;
    }
    QByteArray err() {
        m_err += process.readAllStandardError();
        return m_err;
    }
    int rows() { return static_cast<int>(out().count('\n')) - 1; }
    // Waits (at most a minute) for the program to end; its exit status, -1 when it did not.
    int finish() {
        // The decoder may have ended already, seen while the stand-in modem let events run
        // (sending): waitForFinished then answers false.
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(60000))
            return -1;
        if (process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    QProcess process;

private:
    QByteArray m_out;
    QByteArray m_err;
};

const QByteArray header = [] {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    (void)writeCsvHeader(buffer);
    return buffer.data();
}();

} // namespace

class TestLiveCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows come out while the connection is open, each as its beacon arrives; the modem
    // closing the connection ends the run with every row written.
    void rowsAsBeaconsArrive() {
        const std::vector<Frame> beacons = makeBeacons(5);
        StandInModem modem;
        Decoder d({QStringLiteral("--kiss"), modem.address()});
        QTRY_VERIFY_WITH_TIMEOUT(modem.client, 20000);
        QTRY_VERIFY(d.err().contains(QByteArray(modem.address().toUtf8() + ": connected")));
        QTRY_COMPARE(d.out(), header);
        modem.send(modemStream({beacons[0], beacons[1], beacons[2]}));
        QTRY_COMPARE_WITH_TIMEOUT(d.rows(), 3, 20000);
        QCOMPARE(d.process.state(), QProcess::Running);
        modem.send(modemStream({beacons[3], beacons[4]}));
        QTRY_COMPARE_WITH_TIMEOUT(d.rows(), 5, 20000);
        modem.client->disconnectFromHost();
        QCOMPARE(d.finish(), 0);

        const QByteArray table = d.out();
        QVERIFY(table.startsWith(header));
        QCOMPARE(numbersOf(table), numbersOf(offlineTable(beacons)));
        const QRegularExpression row(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d;"));
        for (const QByteArray& line : table.split('\n').mid(1, 5))
            QVERIFY2(row.match(QString::fromLatin1(line)).hasMatch(), line.constData());
        QVERIFY(d.err().contains("disconnected: connection closed by the modem"));
        QVERIFY(d.err().contains(QByteArray("5 beacons from " + modem.address().toUtf8())));
    }

    void countStops() {
        StandInModem modem;
        Decoder d({QStringLiteral("-q"), QStringLiteral("--count"), QStringLiteral("2"),
                   QStringLiteral("--kiss"), modem.address()});
        QTRY_VERIFY_WITH_TIMEOUT(modem.client, 20000);
        QTRY_COMPARE(d.out(), header); // connected and ready
        modem.send(modemStream(makeBeacons(3)));
        QCOMPARE(d.finish(), 0);
        QCOMPARE(d.rows(), 2);
        QCOMPARE(d.err(), QByteArray());
    }

    // SIGTERM (or Ctrl+C) ends a run cleanly: the rows so far, and a recorded log that reads
    // back to the same records.
    void terminateLeavesEverythingComplete() {
        QTemporaryDir dir;
        const QString recorded = dir.filePath(QStringLiteral("pass.kss"));
        const std::vector<Frame> beacons = makeBeacons(3);
        StandInModem modem;
        Decoder d({QStringLiteral("-q"), QStringLiteral("--record-log"), recorded,
                   QStringLiteral("--kiss"), modem.address()});
        QTRY_VERIFY_WITH_TIMEOUT(modem.client, 20000);
        QTRY_COMPARE(d.out(), header);
        modem.send(modemStream(beacons));
        QTRY_COMPARE_WITH_TIMEOUT(d.rows(), 3, 20000);
        ::kill(static_cast<pid_t>(d.process.processId()), SIGTERM);
        QCOMPARE(d.finish(), 0);
        QCOMPARE(d.rows(), 3);

        TelemetrySession back(QLocale::c());
        QVERIFY(KissLogReader(back).ReadKissLog(recorded).ok());
        QCOMPARE(back.recordCount(), 3);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(writeCsv(back, buffer).ok());
        QCOMPARE(buffer.data(), d.out()); // times included: the log carries them
    }

    void connectionRefused() {
        quint16 port = 0;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
        Decoder d({QStringLiteral("--kiss"), address});
        QCOMPARE(d.finish(), 2);
        QCOMPARE(d.err(),
                 QByteArray("savrel3-decode: " + address.toUtf8() + ": connection refused\n"));
        // The header is written once the source is open: no table of nothing is left behind.
        QCOMPARE(d.out(), QByteArray());
    }

    // A recording that failed is said to have failed, also in the summary.
    void failedRecordingIsNotCalledRecorded() {
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("this system has no /dev/full");
        StandInModem modem;
        Decoder d({QStringLiteral("--record-log"), QStringLiteral("/dev/full"),
                   QStringLiteral("--kiss"), modem.address()});
        QTRY_VERIFY_WITH_TIMEOUT(modem.client, 20000);
        modem.send(modemStream(makeBeacons(2)));
        QTRY_COMPARE_WITH_TIMEOUT(d.rows(), 2, 20000);
        modem.client->disconnectFromHost();
        QCOMPARE(d.finish(), 3);
        const QByteArray err = d.err();
        QVERIFY2(err.contains("savrel3-decode: /dev/full could not be written: "), err.constData());
        QVERIFY2(err.contains("(recording to /dev/full failed)\n"), err.constData());
        QVERIFY2(!err.contains("recorded to"), err.constData());
    }

    // A noisy peer: the first few skipped frames of a second are named, the rest counted, and
    // every one is accounted for.
    void skippedFramesAreSummarised() {
        constexpr int noise = 300;
        QByteArray frames;
        for (int i = 0; i < noise; ++i)
            frames += QByteArray("\xC0\x00\x01\x02\xC0", 5);
        StandInModem modem;
        Decoder d({QStringLiteral("--kiss"), modem.address()});
        QTRY_VERIFY_WITH_TIMEOUT(modem.client, 20000);
        modem.send(frames);
        modem.send(modemStream(makeBeacons(1)));
        QTRY_COMPARE_WITH_TIMEOUT(d.rows(), 1, 20000);
        modem.client->disconnectFromHost();
        QCOMPARE(d.finish(), 0);

        const QString err = QString::fromLocal8Bit(d.err());
        const QRegularExpression more(
            QStringLiteral("^\\.\\.\\. and (\\d+) more frames? skipped in the last second$"),
            QRegularExpression::MultilineOption);
        int named = 0;
        int counted = 0;
        int summaries = 0;
        for (const QString& line : err.split(u'\n'))
            if (line.contains(QStringLiteral(": skipped a frame of ")))
                ++named;
        for (auto it = more.globalMatch(err); it.hasNext(); ++summaries)
            counted += it.next().captured(1).toInt();
        QVERIFY2(summaries >= 1, qPrintable(err));
        QVERIFY2(named <= 5 * summaries + 5, qPrintable(err));
        QCOMPARE(named + counted, noise);
        QVERIFY2(err.contains(QStringLiteral("(%1 frames skipped)").arg(noise)), qPrintable(err));
    }

    // What is not a terminal device is no modem: refused, not "connected" to and read as an
    // empty stream.
    void notASerialDevice_data() {
        QTest::addColumn<QString>("device"); // "@" the test's folder
        QTest::newRow("a folder") << QStringLiteral("@");
        QTest::newRow("/dev/null") << QStringLiteral("/dev/null");
        QTest::newRow("a file") << QStringLiteral("@/log.kss");
        QTest::newRow("a FIFO") << QStringLiteral("@/fifo");
    }
    void notASerialDevice() {
        QFETCH(QString, device);
        QTemporaryDir dir;
        QVERIFY(fixture::writeFile(dir.filePath(QStringLiteral("log.kss")), "\xC0\xC0"));
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(),
                         0600) == 0);
        device.replace(QStringLiteral("@"), dir.path());
        Decoder d({QStringLiteral("--serial"), device});
        QCOMPARE(d.finish(), 2);
        QCOMPARE(d.err(),
                 QByteArray("savrel3-decode: " + device.toLocal8Bit() + ": not a serial device\n"));
        QCOMPARE(d.out(), QByteArray());
    }

    // A log being written: what is there, then until it has not grown for a while.
    void followUntilIdle() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("live.kss"));
        const std::vector<Frame> beacons = makeBeacons(4);
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(recorderLog(beacons));
        file.close();
        Decoder d({QStringLiteral("-q"), QStringLiteral("--follow"), log, QStringLiteral("--idle"),
                   QStringLiteral("0.5")});
        QCOMPARE(d.finish(), 0);
        QCOMPARE(d.out(), offlineTable(beacons)); // the log's own times
    }

    // A recording that is the followed log, by a name that only reaches it once the recording
    // has made the file (a link to its folder) or by any other: refused before anything is
    // read, with exit status 3 and no row, and a log the recording made is removed again.
    // Before, five appended beacons became hundreds of thousands of rows in seconds.
    void recordingIntoTheFollowedLog_data() {
        QTest::addColumn<QString>("followed"); // names in the test's folder; "dirlink" -> "real"
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<bool>("exists"); // the log is there before the run
        QTest::newRow("folder link, made by the recording")
            << QStringLiteral("dirlink/nx.kss") << QStringLiteral("real/nx.kss") << false;
        QTest::newRow("folder link, an existing log")
            << QStringLiteral("dirlink/nx.kss") << QStringLiteral("real/nx.kss") << true;
        QTest::newRow("the same name")
            << QStringLiteral("real/nx.kss") << QStringLiteral("real/./nx.kss") << true;
    }
    void recordingIntoTheFollowedLog() {
        QFETCH(QString, followed);
        QFETCH(QString, recorded);
        QFETCH(bool, exists);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")),
                            dir.filePath(QStringLiteral("dirlink"))));
        const QString log = dir.filePath(QStringLiteral("real/nx.kss"));
        const QByteArray before = recorderLog(makeBeacons(2));
        if (exists)
            QVERIFY(fixture::writeFile(log, before));
        Decoder d({QStringLiteral("--follow"), dir.filePath(followed),
                   QStringLiteral("--record-log"), dir.filePath(recorded), QStringLiteral("--for"),
                   QStringLiteral("5")});
        QCOMPARE(d.finish(), 3);
        QCOMPARE(d.err(),
                 QByteArray("savrel3-decode: " + QFile::encodeName(dir.filePath(recorded)) +
                            " is the followed log; it is not recorded into itself\n"));
        QCOMPARE(d.out(), QByteArray());
        QCOMPARE(QFile::exists(log), exists);
        if (exists) {
            QFile file(log);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
        }
    }

    // A FIFO that no program writes to: the run waits in its event loop, not in open(), so
    // --for, SIGINT and SIGTERM end it as they end any run, with the header and exit 0.
    void followedFifoWithoutWriterEnds_data() {
        QTest::addColumn<QString>("ending"); // "--for", or the signal sent
        QTest::newRow("--for") << QStringLiteral("--for");
        QTest::newRow("SIGINT") << QStringLiteral("SIGINT");
        QTest::newRow("SIGTERM") << QStringLiteral("SIGTERM");
    }
    void followedFifoWithoutWriterEnds() {
        QFETCH(QString, ending);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("p"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QStringList args{QStringLiteral("--follow"), fifo};
        if (ending == u"--for")
            args << QStringLiteral("--for") << QStringLiteral("0.5");
        Decoder d(args);
        QTRY_VERIFY_WITH_TIMEOUT(
            d.err().contains(QByteArray(QFile::encodeName(fifo) + ": following")), 20000);
        if (ending != u"--for")
            ::kill(static_cast<pid_t>(d.process.processId()),
                   ending == u"SIGINT" ? SIGINT : SIGTERM);
        QCOMPARE(d.finish(), 0);
        QCOMPARE(d.out(), header);
        QVERIFY2(d.err().contains(QByteArray("0 beacons from " + QFile::encodeName(fifo))),
                 d.err().constData());
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        auto row = [](const char* tag, const char* args, const char* message) {
            QTest::newRow(tag) << QString::fromLatin1(args).split(u' ')
                               << QString::fromLatin1(message);
        };
        row("no port", "--kiss 127.0.0.1", "is no HOST:PORT");
        row("two sources", "--kiss 127.0.0.1:8001 --follow x.kss", "one live source at a time");
        row("files and a source", "--kiss 127.0.0.1:8001 x.kss", "not read together");
        row("a table file with a source", "--csv=x.csv --kiss 127.0.0.1:8001", "leave out --csv");
        row("idle without follow", "--idle 5 --kiss 127.0.0.1:8001", "needs --follow");
        row("baud without serial", "--baud 9600 --kiss 127.0.0.1:8001", "--serial device");
        row("odd baud rate", "--serial /dev/ttyS0 --baud 12345", "is no serial rate");
        row("for without a source", "--for 10 x.kss", "need a live source");
        row("count of 0", "--count 0 --kiss 127.0.0.1:8001", "is no number of beacons");
        row("negative seconds", "--for -3 --kiss 127.0.0.1:8001", "is no number of seconds");
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        Decoder d(args);
        QCOMPARE(d.finish(), 1);
        const QString err = QString::fromLocal8Bit(d.err());
        QCOMPARE(err.count(u'\n'), 1);
        QVERIFY2(err.contains(message), qPrintable(err));
        QCOMPARE(d.out(), QByteArray());
    }
};

SAVREL3_TEST_MAIN(TestLiveCli)
#include "tst_livecli.moc"
