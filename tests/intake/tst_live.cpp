// Live intake: a modem's KISS port over TCP (a local stand-in server), a serial device (a
// pseudo-terminal pair), and a log that a recorder is still writing. Each must give exactly the
// records the same frames give from a log, whatever pieces the bytes come in, and a recording
// that reads back to the same records and reception times.
#include "testmain.h"

#include "bytefixtures.h"
#include "intake/followedlog.h"
#include "intake/kissframing.h"
#include "intake/kisslogreader.h"
#include "intake/kissrecorder.h"
#include "intake/livesession.h"
#include "intake/modemconnection.h"
#include "livefixtures.h"
#include "loggenerator.h"
#include "namefixtures.h"
#include "session/telemetrysession.h"
#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <pty.h>
#include <unistd.h>

using namespace fixture;

namespace {

using Frame = BeaconFrame;

// n generated beacons; every third carries C0 DB in a field, so escapes cross piece borders.
std::vector<Frame> makeBeacons(int n, std::uint64_t seed) {
    loggen::LogOptions options;
    options.beacons = static_cast<std::uint64_t>(n);
    options.seed = seed;
    loggen::LogGenerator generator(options);
    std::vector<Frame> out;
    while (!generator.done()) {
        loggen::GeneratedBeacon b = generator.next();
        if (out.size() % 3 == 0)
            b.fields.words[2] = 0xC0DB;
        out.push_back(loggen::encodeBeacon(b.fields));
    }
    return out;
}

QByteArray bytesOfRecord(const TelemetrySession& session, int k) {
    const BeaconBytes b = session.beacon(k);
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

QByteArray bytesOfFrame(const Frame& f) {
    return QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size()));
}

// The records of `session` are exactly `beacons`, in order.
bool sameRecords(const TelemetrySession& session, const std::vector<Frame>& beacons) {
    if (session.recordCount() != static_cast<int>(beacons.size()))
        return false;
    for (int k = 1; k <= session.recordCount(); ++k)
        if (bytesOfRecord(session, k) != bytesOfFrame(beacons[static_cast<std::size_t>(k - 1)]))
            return false;
    return true;
}

// Reads a recorded log as "Open Kissfile" would, into a session of its own.
struct ReadBack {
    TelemetrySession session{QLocale::c()};
    explicit ReadBack(const QString& path) {
        if (!KissLogReader(session).ReadKissLog(path).ok())
            qFatal("cannot read the recorded log back");
    }
};

QString utcSecond() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

struct Live {
    TelemetrySession session{QLocale::c()};
    std::unique_ptr<LiveSession> live;
    QStringList events;

    explicit Live(std::unique_ptr<LiveSource> source) {
        session.beginBatch();
        live = std::make_unique<LiveSession>(session, std::move(source));
        QObject::connect(live.get(), &LiveSession::noted, live.get(),
                         [this](const QString& e) { events << e; });
    }
};

} // namespace

class LiveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The same beacons over TCP in pieces of any size: every record is the beacon sent,
    // stamped with the clock, and the recorded log reads back to the same records and times.
    void tcpInPieces_data() {
        QTest::addColumn<int>("piece");
        QTest::addColumn<bool>("closeMidFrame");
        QTest::newRow("whole") << 1 << false;
        QTest::newRow("a byte at a time") << 1 << false;
        QTest::newRow("37 bytes") << 37 << false;
        QTest::newRow("closed in the middle of a frame") << 64 << true;
    }
    void tcpInPieces() {
        QFETCH(int, piece);
        QFETCH(bool, closeMidFrame);
        const std::vector<Frame> beacons = makeBeacons(12, 3);
        QByteArray stream = modemStream(beacons);
        if (QLatin1String(QTest::currentDataTag()) == QLatin1String("whole"))
            piece = static_cast<int>(stream.size());
        // A frame that is no beacon, and noise before a FEND: skipped, not stored.
        stream.prepend(hex("41 42 C0 00 01 02 03 C0"));

        StandInModem modem;
        QTemporaryDir dir;
        const QString recorded = dir.filePath(QStringLiteral("pass.kss"));
        Live l(ModemConnection::tcp(*ModemConnection::parseTcpAddress(modem.address())));
        QVERIFY(l.live->startRecording(recorded).ok());
        const QString before = utcSecond();
        l.live->start();
        QVERIFY(modem.waitForClient());
        QTRY_COMPARE(l.live->state(), LiveSession::State::Open);
        modem.send(stream, piece);
        if (closeMidFrame) {
            modem.send(stream.mid(40, 30), 30); // C0 and half a beacon
            modem.closeClient();
            QTRY_COMPARE(l.live->state(), LiveSession::State::Ended);
            QCOMPARE(l.live->lastProblem(), QStringLiteral("connection closed by the modem"));
        } else {
            QTRY_COMPARE(l.session.recordCount(), 12);
            // Read while the session still runs: every frame received is on disk already, so
            // a crash now would lose none of them.
            ReadBack meanwhile(recorded);
            QVERIFY(sameRecords(meanwhile.session, beacons));
            l.live->stop();
        }
        const QString after = utcSecond();

        QVERIFY(sameRecords(l.session, beacons));
        QCOMPARE(l.live->counts().beacons, 12u);
        QCOMPARE(l.live->counts().skipped, closeMidFrame ? 1u : 1u);
        const QRegularExpression stamp(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
        for (int k = 1; k <= 12; ++k) {
            const QString rx = l.session.rxTime(k);
            QVERIFY2(stamp.match(rx).hasMatch(), qPrintable(rx));
            QVERIFY2(rx >= before && rx <= after, qPrintable(rx));
        }
        QCOMPARE(l.session.rawLogLineCount(), 12u);

        ReadBack back(recorded);
        QVERIFY(sameRecords(back.session, beacons));
        for (int k = 1; k <= 12; ++k)
            QCOMPARE(back.session.rxTime(k), l.session.rxTime(k));
    }

    void refusedConnection() {
        quint16 port = 0;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        Live l(ModemConnection::tcp({QStringLiteral("127.0.0.1"), port}));
        QSignalSpy finished(l.live.get(), &LiveSession::finished);
        l.live->start();
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!l.live->everOpened());
        QCOMPARE(l.live->lastProblem(), QStringLiteral("connection refused"));
        QCOMPARE(l.session.recordCount(), 0);
    }

    // With reconnecting on, a dropped connection is tried again and the records go on.
    void reconnectsAfterADrop() {
        const std::vector<Frame> beacons = makeBeacons(4, 5);
        StandInModem modem;
        Live l(ModemConnection::tcp(*ModemConnection::parseTcpAddress(modem.address())));
        l.live->setReconnect(true);
        l.live->start();
        QVERIFY(modem.waitForClient());
        QTRY_COMPARE(l.live->state(), LiveSession::State::Open);
        modem.send(modemStream({beacons[0], beacons[1]}), 1000);
        QTRY_COMPARE(l.session.recordCount(), 2);
        modem.closeClient();
        QTRY_COMPARE(l.live->state(), LiveSession::State::Waiting);
        QVERIFY2(l.live->statusText().startsWith(QStringLiteral("reconnecting in 1 s: ")),
                 qPrintable(l.live->statusText()));
        QVERIFY(modem.waitForClient()); // after the first delay, one second
        QTRY_COMPARE(l.live->state(), LiveSession::State::Open);
        modem.send(modemStream({beacons[2], beacons[3]}), 1000);
        QTRY_COMPARE(l.session.recordCount(), 4);
        l.live->stop();
        QVERIFY(sameRecords(l.session, beacons));
        QVERIFY(l.events.contains(
            modem.address() +
            QStringLiteral(": reconnecting in 1 s: connection closed by the modem")));
    }

    // Failure after failure the wait doubles from 1 s up to 30 s and stays there (a second
    // shortened to a millisecond, so nothing is waited).
    void reconnectDelaysGrow() {
        quint16 port = 0;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        Live l(ModemConnection::tcp({QStringLiteral("127.0.0.1"), port}));
        l.live->setReconnect(true);
        l.live->setRetrySecond(std::chrono::milliseconds(1));
        l.live->start();
        const QRegularExpression wait(QStringLiteral(": reconnecting in (\\d+) s: "));
        QList<int> delays;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                delays.clear();
                for (const QString& e : l.events)
                    if (const auto m = wait.match(e); m.hasMatch())
                        delays << m.captured(1).toInt();
                return delays.size() >= 8;
            }(),
            20000);
        l.live->stop();
        QCOMPARE(delays.mid(0, 8), (QList<int>{1, 2, 4, 8, 16, 30, 30, 30}));
        QVERIFY(!l.live->everOpened());
    }

    // A serial TNC, played by a pseudo-terminal pair: the same bytes on a character device,
    // read only; the other side closing ends the stream.
    void serialPseudoTerminal() {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
        ::close(slave);
        const std::vector<Frame> beacons = makeBeacons(6, 9);
        Live l(ModemConnection::serial(QString::fromLocal8Bit(name), 9600));
        l.live->start();
        QTRY_COMPARE(l.live->state(), LiveSession::State::Open);
        const QByteArray stream = modemStream(beacons);
        for (qsizetype at = 0; at < stream.size(); at += 50) {
            const QByteArray piece = stream.mid(at, 50);
            QCOMPARE(::write(master, piece.constData(), static_cast<std::size_t>(piece.size())),
                     static_cast<ssize_t>(piece.size()));
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(l.session.recordCount(), 6);
        ::close(master);
        QTRY_COMPARE(l.live->state(), LiveSession::State::Ended);
        QVERIFY(!l.live->lastProblem().isEmpty());
        QVERIFY(sameRecords(l.session, beacons));
    }

    void serialDeviceMissing() {
        Live l(ModemConnection::serial(QStringLiteral("/dev/savrel3-no-such-tnc"), 9600));
        l.live->start();
        QTRY_COMPARE(l.live->state(), LiveSession::State::Ended);
        QCOMPARE(l.live->lastProblem(), QStringLiteral("no such device"));
    }

    // A log the recorder is still writing: appended in pieces (a frame split over two writes),
    // truncated in place (the frame begun is dropped, the log read again from its start), and
    // renamed away with a new one started (the old one finished, then the new one read).
    void followedLog() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("live.kss"));
        const std::vector<Frame> beacons = makeBeacons(9, 11);
        const QByteArray first = recorderLog({beacons[0], beacons[1], beacons[2]}, 1700000000);
        QFile log(path);
        QVERIFY(log.open(QIODevice::WriteOnly));
        const qsizetype split = first.size() - 30; // in the middle of the third beacon
        log.write(first.left(split));
        log.flush();

        QTemporaryDir recordDir;
        const QString recorded = recordDir.filePath(QStringLiteral("copy.kss"));
        Live l(std::make_unique<FollowedLog>(path));
        QVERIFY(l.live->startRecording(recorded).ok());
        l.live->start();
        QTRY_COMPARE(l.session.recordCount(), 2);
        log.write(first.mid(split));
        log.flush();
        QTRY_COMPARE(l.session.recordCount(), 3);
        QCOMPARE(l.session.rxTime(3), QStringLiteral("2023-11-14 22:13:22"));

        // Truncated in place after half a frame: that half is dropped.
        log.write(kissFrame(bytesOfFrame(beacons[3])).left(30));
        log.flush();
        QVERIFY(log.resize(0));
        QVERIFY(log.seek(0));
        log.write(recorderLog({beacons[4]}, 1700000100));
        log.flush();
        QTRY_COMPARE(l.session.recordCount(), 4);
        QCOMPARE(l.session.rxTime(4), QStringLiteral("2023-11-14 22:15:00"));

        // Renamed away with a frame at its end that no FEND closes yet; a new log is started.
        log.write(recorderLog({beacons[5]}, 1700000200).chopped(1));
        log.flush();
        log.close();
        QVERIFY(QFile::rename(path, dir.filePath(QStringLiteral("live.1.kss"))));
        QFile next(path);
        QVERIFY(next.open(QIODevice::WriteOnly));
        next.write(recorderLog({beacons[6], beacons[7]}, 1700000300));
        next.flush();
        QTRY_COMPARE(l.session.recordCount(), 7);
        next.write(recorderLog({beacons[8]}, 1700000400));
        next.flush();
        QTRY_COMPARE(l.session.recordCount(), 8);
        l.live->stop();

        QVERIFY(sameRecords(l.session, {beacons[0], beacons[1], beacons[2], beacons[4], beacons[5],
                                        beacons[6], beacons[7], beacons[8]}));
        QCOMPARE(l.session.rxTime(5), QStringLiteral("2023-11-14 22:16:40"));
        QCOMPARE(l.session.rxTime(8), QStringLiteral("2023-11-14 22:20:00"));
        // The recording holds the log's own time stamps: the same records and times.
        ReadBack back(recorded);
        QCOMPARE(back.session.recordCount(), 8);
        for (int k = 1; k <= 8; ++k) {
            QCOMPARE(bytesOfRecord(back.session, k), bytesOfRecord(l.session, k));
            QCOMPARE(back.session.rxTime(k), l.session.rxTime(k));
        }
    }

    // A gr-satellites log followed: its millisecond stamps are reception times, not frames
    // skipped, and the recording keeps them.
    void followedMillisecondStampLog() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("gr.kiss"));
        const std::vector<Frame> beacons = makeBeacons(3, 13);
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < beacons.size(); ++i) {
            loggen::appendMillisecondStamp(bytes, 1700000000999 + i * 1000);
            loggen::appendFrame(bytes, beacons[i].data(), beacons[i].size());
        }
        QVERIFY(writeFile(path, bytesOf(bytes)));
        const QString recorded = dir.filePath(QStringLiteral("copy.kss"));

        Live l(std::make_unique<FollowedLog>(path));
        QVERIFY(l.live->startRecording(recorded).ok());
        l.live->start();
        QTRY_COMPARE(l.session.recordCount(), 3);
        l.live->stop();

        QVERIFY(sameRecords(l.session, beacons));
        QCOMPARE(l.session.rxTime(1), QStringLiteral("2023-11-14 22:13:20"));
        QCOMPARE(l.session.rxTime(3), QStringLiteral("2023-11-14 22:13:22"));
        QCOMPARE(l.live->counts().skipped, 0u);
        QVERIFY2(l.events.filter(QStringLiteral("skipped")).isEmpty(),
                 qPrintable(l.events.join(u'\n')));
        ReadBack back(recorded);
        QCOMPARE(back.session.rxTime(3), l.session.rxTime(3));
    }

    // A followed log and a recording named with bytes that are not UTF-8 (a Latin-1 name, FF
    // FE): each is its own file, not the one whose name Qt would make of it (U+FFFD). The
    // watcher cannot name them; the poll finds what is appended.
    void followedLogNamedInLatin1() {
        fixture::RawNamesFolder dir;
        const std::vector<Frame> beacons = makeBeacons(3, 12);
        QVERIFY(fixture::writeRawFile(dir.bytes() + "live-\xE9t\xE9.kss",
                                      recorderLog({beacons[0], beacons[1]}, 1700000000)));
        QVERIFY(fixture::writeRawFile(dir.bytes() + "live-\xEF\xBF\xBDt\xEF\xBF\xBD.kss",
                                      recorderLog({beacons[2]}, 1600000000)));
        const QString path = pathFromNative(QByteArray(dir.bytes() + "live-\xE9t\xE9.kss"));
        const QString recorded = pathFromNative(QByteArray(dir.bytes() + "copy-\xFF\xFE.kss"));

        Live l(std::make_unique<FollowedLog>(path));
        QVERIFY(l.live->startRecording(recorded).ok());
        QCOMPARE(l.live->recordingPath(), recorded);
        l.live->start();
        QTRY_COMPARE(l.session.recordCount(), 2);
        QFile log;
        QString error;
        QVERIFY2(openFile(log, path, QIODevice::WriteOnly | QIODevice::Append, error),
                 qPrintable(error));
        log.write(recorderLog({beacons[2]}, 1700000002));
        log.flush();
        QTRY_COMPARE(l.session.recordCount(), 3);
        l.live->stop();

        QVERIFY(sameRecords(l.session, beacons));
        QCOMPARE(l.session.rxTime(3), QStringLiteral("2023-11-14 22:13:22"));
        ReadBack back(recorded);
        QCOMPARE(back.session.recordCount(), 3);
        QCOMPARE(fixture::rawEntries(dir.bytes()),
                 (std::vector<QByteArray>{"copy-\xFF\xFE.kss", "live-\xE9t\xE9.kss",
                                          "live-\xEF\xBF\xBDt\xEF\xBF\xBD.kss"}));
    }

    void followedLogMissing() {
        Live l(std::make_unique<FollowedLog>(QStringLiteral("/nonexistent/savrel3/live.kss")));
        l.live->start();
        QTRY_COMPARE(l.live->state(), LiveSession::State::Ended);
        QCOMPARE(l.live->lastProblem(), QStringLiteral("no such file"));
    }

    // A frame grows no further than a frame may be: one of exactly the bound is taken (and
    // skipped, being no beacon), one byte more is dropped and counted, and so is a frame never
    // closed.
    void endlessFrameIsDropped_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("kept");
        const int bound = static_cast<int>(KissFramer::maxFrameLength);
        QTest::newRow("exactly the bound") << bound << true;
        QTest::newRow("one byte more") << bound + 1 << false;
        QTest::newRow("200 KiB") << 200 * 1024 << false;
    }
    void endlessFrameIsDropped() {
        QFETCH(int, length);
        QFETCH(bool, kept);
        StandInModem modem;
        Live l(ModemConnection::tcp(*ModemConnection::parseTcpAddress(modem.address())));
        l.live->start();
        QVERIFY(modem.waitForClient());
        QTRY_COMPARE(l.live->state(), LiveSession::State::Open);
        modem.send('\xC0' + QByteArray(length, 'x') + '\xC0', 16 * 1024);
        modem.send(modemStream(makeBeacons(1, 1)), 100);
        QTRY_COMPARE(l.session.recordCount(), 1);
        QCOMPARE(l.live->counts().dropped, kept ? 0u : 1u);
        QCOMPARE(l.live->counts().skipped, kept ? 1u : 0u);
        l.live->stop();
    }

    // The recorder escapes every byte that needs it: what it writes reads back byte for byte
    // through the reader's framing, the byte pairs DB DC and DB DD as data included.
    void recordedFramesReadBack_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("C0") << hex("00 C0");
        QTest::newRow("DB") << hex("00 DB");
        QTest::newRow("DB DC") << hex("00 DB DC");
        QTest::newRow("DB DD") << hex("00 DB DD");
        QTest::newRow("C0 DB") << hex("00 C0 DB");
        QTest::newRow("DB C0") << hex("00 DB C0");
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += static_cast<char>(b);
        QTest::newRow("every byte value") << all;
    }
    void recordedFramesReadBack() {
        QFETCH(QByteArray, frame);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rec.kss"));
        KissRecorder recorder;
        QVERIFY(recorder.open(path).ok());
        QVERIFY(recorder.record("2026-12-13 14:02:57", span(frame)).ok());
        QVERIFY(recorder.record({}, span(frame)).ok());
        recorder.close();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> frames;
        KissFramer framer;
        const auto collect = [&](std::span<const std::uint8_t> f) {
            frames << QByteArray(reinterpret_cast<const char*>(f.data()),
                                 static_cast<qsizetype>(f.size()));
        };
        framer.feed(span(file.readAll()), collect);
        framer.finish(collect);
        QCOMPARE(frames,
                 (QList<QByteArray>{'\0' + QByteArray("2026-12-13 14:02:57"), frame, frame}));
    }

    void tcpAddresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("IPv4") << QStringLiteral("127.0.0.1:8001") << QStringLiteral("127.0.0.1")
                              << 8001;
        QTest::newRow("name") << QStringLiteral("localhost:8001") << QStringLiteral("localhost")
                              << 8001;
        QTest::newRow("IPv6") << QStringLiteral("[::1]:8001") << QStringLiteral("::1") << 8001;
        QTest::newRow("IPv6 without brackets") << QStringLiteral("::1:8001") << QString() << 0;
        QTest::newRow("no port") << QStringLiteral("127.0.0.1") << QString() << 0;
        QTest::newRow("port 0") << QStringLiteral("127.0.0.1:0") << QString() << 0;
        QTest::newRow("port too large") << QStringLiteral("127.0.0.1:65536") << QString() << 0;
        QTest::newRow("no host") << QStringLiteral(":8001") << QString() << 0;
    }
    void tcpAddresses() {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto address = ModemConnection::parseTcpAddress(text);
        QCOMPARE(address.has_value(), port != 0);
        if (address) {
            QCOMPARE(address->host, host);
            QCOMPARE(int(address->port), port);
        }
    }
};

SAVREL3_TEST_MAIN(LiveTest)
#include "tst_live.moc"
