// The live decoder against the real software modem: beacons from our generator are turned
// into AFSK 1200 audio by gen_packets, demodulated by direwolf reading that audio on its
// standard input, and savrel3-decode reads the frames direwolf serves on its KISS TCP port and
// on its pseudo terminal. The rows must carry the same numbers as the same beacons read from a
// log. With --submit, the pass goes to a test SiDS server through a SIGKILL and a failing
// server, each beacon arriving once. Everything started here is stopped by its process id;
// every wait is bounded.
#include "testmain.h"

#include "intake/kisslogreader.h"
#include "livefixtures.h"
#include "share/outbox.h"
#include "share/sids.h"
#include "sidsserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <functional>

#include <algorithm>

namespace {

const QString decoder = QStringLiteral(SAVREL3_DECODE_BINARY);
using Frame = fixture::BeaconFrame;
using fixture::numbersOf;
using fixture::offlineTable;

// Generated beacons, then five whose 58 telemetry bytes together hold every byte value.
std::vector<Frame> makeBeacons() {
    std::vector<Frame> out = fixture::generatedBeacons(8, 2026);
    for (int i = 0; i < 5; ++i) {
        Frame b = out.front();
        for (std::size_t k = 17; k < b.size(); ++k)
            b[k] = static_cast<std::uint8_t>((static_cast<std::size_t>(i) * 58 + k - 17) % 256);
        out.push_back(b);
    }
    return out;
}

// An AX.25 address as gen_packets writes it: the call sign, and "-n" for an SSID n.
QString callSign(const Frame& b, std::size_t at) {
    QString call;
    for (std::size_t k = 0; k < 6; ++k)
        call += QLatin1Char(static_cast<char>(b[at + k] >> 1));
    call = call.trimmed();
    const int ssid = (b[at + 6] >> 1) & 15;
    return ssid ? call + QStringLiteral("-%1").arg(ssid) : call;
}

// gen_packets' monitor text "SRC>DEST:info"; <0xNN> stands for a byte that is no plain
// character (and for < and >, so nothing in the data looks like such an escape).
QByteArray monitorText(const Frame& b) {
    QByteArray text =
        (callSign(b, 8) + QLatin1Char('>') + callSign(b, 1) + QLatin1Char(':')).toLatin1();
    for (std::size_t k = 17; k < b.size(); ++k) {
        const std::uint8_t c = b[k];
        if (c < 0x21 || c > 0x7E || c == '<' || c == '>')
            text += QStringLiteral("<0x%1>").arg(c, 2, 16, QLatin1Char('0')).toLatin1();
        else
            text += static_cast<char>(c);
    }
    return text;
}

// A process that is stopped by its id when the test is done with it, whatever happened.
class Started : public QProcess {
public:
    ~Started() override {
        if (state() != QProcess::NotRunning) {
            terminate();
            if (!waitForFinished(3000)) {
                kill();
                waitForFinished(3000);
            }
        }
    }
    // Reads merged output until it holds `pattern` (or the deadline passes); the match.
    QRegularExpressionMatch waitFor(const QRegularExpression& pattern, QDeadlineTimer deadline) {
        for (;;) {
            seen += readAll();
            const QRegularExpressionMatch m = pattern.match(QString::fromLocal8Bit(seen));
            if (m.hasMatch() || deadline.hasExpired() || state() == QProcess::NotRunning)
                return m;
            waitForReadyRead(100);
        }
    }
    QByteArray seen;
};

} // namespace

class TestLiveModem : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_direwolf;
    QByteArray m_audio;
    std::vector<QByteArray> m_beaconAudio; // each beacon's samples, in m_audio's order
    std::vector<Frame> m_beacons;

    // Starts direwolf reading audio on its standard input, serving KISS over TCP (and, with
    // `pseudoTerminal`, on a pseudo terminal, whose name goes to `device`); its port, or 0.
    // direwolf takes ports 1024..49151 and keeps running without a server when the port is
    // taken: another one is tried then.
    int startModem(Started& modem, bool pseudoTerminal, QString* device,
                   const QDeadlineTimer& deadline) {
        int port = 0;
        for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
            const int candidate =
                20000 + static_cast<int>(QRandomGenerator::global()->bounded(29000));
            const QString conf = m_dir.filePath(QStringLiteral("direwolf.conf"));
            QFile file(conf);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 0;
            file.write(QStringLiteral("ADEVICE stdin null\nACHANNELS 1\nCHANNEL 0\nAGWPORT 0\n"
                                      "KISSPORT %1\n")
                           .arg(candidate)
                           .toLatin1());
            file.close();
            QStringList args{QStringLiteral("-c"), conf,
                             QStringLiteral("-t"), QStringLiteral("0"),
                             QStringLiteral("-q"), QStringLiteral("hd")};
            if (pseudoTerminal)
                args << QStringLiteral("-p");
            modem.seen.clear();
            modem.setWorkingDirectory(m_dir.path());
            modem.setProcessChannelMode(QProcess::MergedChannels);
            modem.start(m_direwolf, args);
            if (!modem.waitForStarted(10000))
                return 0;
            const QRegularExpression ready(
                QStringLiteral("Ready to accept KISS TCP client application 0 on port (\\d+)|"
                               "Bind failed"));
            const QRegularExpressionMatch m = modem.waitFor(ready, deadline);
            if (m.hasMatch() && !m.captured(1).isEmpty()) {
                port = m.captured(1).toInt();
                break;
            }
            modem.kill();
            modem.waitForFinished(3000);
        }
        if (port != 0 && pseudoTerminal) {
            const QRegularExpressionMatch m = modem.waitFor(
                QRegularExpression(QStringLiteral("Virtual KISS TNC is available on (\\S+)")),
                deadline);
            if (!m.hasMatch())
                return 0;
            *device = m.captured(1);
        }
        return port;
    }

private Q_SLOTS:
    void initTestCase() {
        m_direwolf = QStandardPaths::findExecutable(QStringLiteral("direwolf"));
        const QString genPackets = QStandardPaths::findExecutable(QStringLiteral("gen_packets"));
        if (m_direwolf.isEmpty() || genPackets.isEmpty())
            QSKIP("the software modem is not installed (Debian package direwolf; scripts/setup)");
        QVERIFY(m_dir.isValid());
        m_beacons = makeBeacons();
        // One gen_packets run per beacon: it would send a line's line end as a data byte.
        for (std::size_t i = 0; i < m_beacons.size(); ++i) {
            const QString text = m_dir.filePath(QStringLiteral("b%1.txt").arg(i));
            const QString wav = m_dir.filePath(QStringLiteral("b%1.wav").arg(i));
            QFile file(text);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray monitor = monitorText(m_beacons[i]);
            QVERIFY(monitor.size() < 400); // gen_packets reads at most 399 characters a line
            file.write(monitor);
            file.close();
            QProcess gen;
            gen.start(genPackets, {QStringLiteral("-r"), QStringLiteral("44100"),
                                   QStringLiteral("-o"), wav, text});
            QVERIFY(gen.waitForFinished(20000));
            QCOMPARE(gen.exitCode(), 0);
            QFile sound(wav);
            QVERIFY(sound.open(QIODevice::ReadOnly));
            m_beaconAudio.push_back(sound.readAll().mid(44)); // 16-bit mono samples after the
                                                              // WAV header
            m_audio += m_beaconAudio.back();
        }
        m_audio += QByteArray(88200, '\0'); // a second of silence after the last beacon
    }

    void decodesWhatTheModemHears_data() {
        QTest::addColumn<bool>("pseudoTerminal");
        QTest::newRow("KISS over TCP") << false;
        QTest::newRow("pseudo terminal") << true;
    }
    void decodesWhatTheModemHears() {
        QFETCH(bool, pseudoTerminal);
        const QDeadlineTimer deadline(60000);
        Started modem;
        QString device;
        const int port = startModem(modem, pseudoTerminal, &device, deadline);
        QVERIFY2(port != 0, modem.seen.constData());

        Started live;
        const QStringList source =
            pseudoTerminal
                ? QStringList{QStringLiteral("--serial"), device}
                : QStringList{QStringLiteral("--kiss"), QStringLiteral("127.0.0.1:%1").arg(port)};
        live.start(decoder, source + QStringList{QStringLiteral("--count"),
                                                 QString::number(m_beacons.size()),
                                                 QStringLiteral("--for"), QStringLiteral("50")});
        QVERIFY(live.waitForStarted(10000));
        // The modem drops what it hears while no client is there: wait for it to take ours.
        QDeadlineTimer connected(deadline);
        while (!live.readAllStandardError().contains(": connected") && !connected.hasExpired())
            live.waitForReadyRead(100);
        if (!pseudoTerminal)
            QVERIFY2(modem
                         .waitFor(QRegularExpression(QStringLiteral("Attached to KISS TCP client")),
                                  deadline)
                         .hasMatch(),
                     modem.seen.constData());

        modem.write(m_audio);
        while (modem.bytesToWrite() > 0 && !deadline.hasExpired())
            modem.waitForBytesWritten(100);
        // A pseudo terminal drops what its reader has not taken yet once the modem closes it,
        // which a loaded machine shows: the modem's input ends (and the modem with it) only
        // after the decoder has its beacons, or after a while.
        live.waitForFinished(
            static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1000, 20000)));
        modem.closeWriteChannel(); // the end of its input ends the modem
        modem.waitForFinished(static_cast<int>(std::max<qint64>(1000, deadline.remainingTime())));

        QVERIFY(live.state() == QProcess::NotRunning ||
                live.waitForFinished(
                    static_cast<int>(std::max<qint64>(1000, deadline.remainingTime()))));
        QCOMPARE(live.exitStatus(), QProcess::NormalExit);
        QCOMPARE(live.exitCode(), 0);
        const QByteArray table = live.readAllStandardOutput();
        modem.seen += modem.readAll();
        QVERIFY2(numbersOf(table) == numbersOf(offlineTable(m_beacons)),
                 QByteArray("decoder: " + live.readAllStandardError() +
                            "rows: " + QByteArray::number(table.count('\n')) + "\n--- modem:\n" +
                            modem.seen.right(3000))
                     .constData());
    }

    // A pass heard through the real modem is uploaded with --submit to a test server that fails
    // five times and is down for ten seconds, while the program is killed with SIGKILL once and
    // started again with the same command: at the end the server holds each beacon exactly
    // once, with the right fields, and the outbox is empty. The test's event loop serves the
    // uploads, so every wait here lets it run (waitUntil), none blocks it.
    void submittedPassSurvivesAKillAndAFailingServer() {
        const QDeadlineTimer deadline(90000);
        const auto waitUntil = [&deadline](const std::function<bool()>& done) {
            while (!done() && !deadline.hasExpired())
                QTest::qWait(50);
            return done();
        };
        fixture::SidsServer server;
        QVERIFY(server.listen());
        // Five failures, then ten seconds of refused connections.
        server.failNext(5);
        bool downDone = false;
        server.onRequest([&server, &downDone] {
            if (server.requests() == 5 && !downDone) {
                downDone = true;
                // Once the fifth answer has left.
                QTimer::singleShot(100, &server, [&server] { server.refuseFor(10000); });
            }
        });

        Started modem;
        const int port = startModem(modem, false, nullptr, deadline);
        QVERIFY2(port != 0, modem.seen.constData());
        const QStringList command{QStringLiteral("--kiss"),
                                  QStringLiteral("127.0.0.1:%1").arg(port),
                                  QStringLiteral("--for"),
                                  QStringLiteral("120"),
                                  QStringLiteral("--submit=") + server.url(),
                                  QStringLiteral("--station"),
                                  QStringLiteral("DL0ABC"),
                                  QStringLiteral("--latitude"),
                                  QStringLiteral("51.02"),
                                  QStringLiteral("--longitude"),
                                  QStringLiteral("3.7"),
                                  QStringLiteral("--norad"),
                                  QStringLiteral("99999"),
                                  QStringLiteral("--record-log"),
                                  m_dir.filePath(QStringLiteral("heard.kss"))};
        // The outbox the program writes: the suite's own data folder (testmain.h).
        const auto opened = Outbox::open(Outbox::defaultPath());
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        Outbox& outbox = *opened.value;
        const QString destination = sidsDestination(server.url());
        const auto enqueued = [&outbox, &destination] {
            const OutboxCounts c = outbox.counts(destination).value;
            return c.waiting + c.sent + c.rejected;
        };
        // The modem drops what it hears while no client is there: each run waits until the
        // modem has taken it (its `attached`th client) before the audio plays.
        const auto startDecoder = [&](Started& live, int attached) {
            live.start(decoder, command);
            if (!live.waitForStarted(10000))
                return false;
            return waitUntil([&] {
                modem.seen += modem.readAll();
                return modem.seen.count("Attached to KISS TCP client") >= attached;
            });
        };

        const std::size_t half = m_beacons.size() / 2;
        QByteArray first;
        for (std::size_t i = 0; i < half; ++i)
            first += m_beaconAudio[i];
        first += QByteArray(88200, '\0');
        QByteArray second;
        for (std::size_t i = half; i < m_beacons.size(); ++i)
            second += m_beaconAudio[i];
        second += QByteArray(88200, '\0');

        {
            Started live;
            QVERIFY2(startDecoder(live, 1), modem.seen.constData());
            modem.write(first);
            // Killed once the first half is in the outbox and the server has failed twice.
            QVERIFY2(waitUntil([&] { return enqueued() == half && server.requests() >= 2; }),
                     QByteArray("outbox: " + QByteArray::number(qulonglong(enqueued())) +
                                ", requests: " + QByteArray::number(server.requests()) + "\n" +
                                live.readAllStandardError())
                         .constData());
            QVERIFY(::kill(static_cast<pid_t>(live.processId()), SIGKILL) == 0);
            QVERIFY(waitUntil([&live] { return live.state() == QProcess::NotRunning; }));
            QCOMPARE(live.exitStatus(), QProcess::CrashExit);
        }
        QVERIFY2(server.accepted().isEmpty(), "nothing is accepted while the server fails");

        Started live;
        QVERIFY2(startDecoder(live, 2), modem.seen.constData());
        modem.write(second);
        // The modem's input ends (and the modem with it, and so the pass) once every beacon is
        // in the outbox: a modem that ends drops what its client has not taken yet.
        waitUntil([&] { return enqueued() == m_beacons.size(); });
        modem.closeWriteChannel();
        const bool ended = waitUntil([&live] { return live.state() == QProcess::NotRunning; });
        const QByteArray err = live.readAllStandardError();
        QVERIFY2(ended, err.constData());
        QCOMPARE(live.exitStatus(), QProcess::NormalExit);
        QVERIFY2(live.exitCode() == 0, err.constData());
        QVERIFY2(err.contains("Connection refused"), err.constData()); // the ten seconds down
        QCOMPARE(server.downs(), 1);

        // Each beacon once, with its fields: its frame as the modem gave it (direwolf sets the
        // address's command bits its own way) and its reception time, as both runs recorded
        // them.
        QCOMPARE(server.problems(), QStringList());
        QStringList received;
        for (const fixture::SidsForm& form : server.accepted()) {
            received << form.value(QStringLiteral("timestamp")) + u' ' +
                            form.value(QStringLiteral("frame"));
            QCOMPARE(form.value(QStringLiteral("source")), QStringLiteral("DL0ABC"));
            QCOMPARE(form.value(QStringLiteral("noradID")), QStringLiteral("99999"));
            QCOMPARE(form.value(QStringLiteral("latitude")), QStringLiteral("51.020N"));
            QCOMPARE(form.value(QStringLiteral("longitude")), QStringLiteral("3.700E"));
        }
        TelemetrySession heard(QLocale::c());
        QVERIFY(KissLogReader(heard).ReadKissLog(m_dir.filePath(QStringLiteral("heard.kss"))).ok());
        QCOMPARE(heard.recordCount(), static_cast<int>(m_beacons.size()));
        QStringList expected;
        for (int k = 1; k <= heard.recordCount(); ++k) {
            const BeaconBytes b = heard.beacon(k);
            // The pass heard is the pass played: the same telemetry in the same order.
            QVERIFY(
                std::equal(b.begin() + 17, b.end(), m_beacons[std::size_t(k - 1)].begin() + 17));
            expected << heard.rxTime(k).replace(u' ', u'T') + QStringLiteral(".000Z ") +
                            QString::fromLatin1(
                                QByteArray(reinterpret_cast<const char*>(b.data()) + 1, 74)
                                    .toHex()
                                    .toUpper());
        }
        received.sort();
        expected.sort();
        QCOMPARE(received, expected);
        const OutboxCounts left = outbox.counts(destination).value;
        QCOMPARE(left.waiting, std::uint64_t{0});
        QCOMPARE(left.sent, static_cast<std::uint64_t>(m_beacons.size()));
    }
};

SAVREL3_TEST_MAIN(TestLiveModem)
#include "tst_livemodem.moc"
