// The live decoder against the real software modem: beacons from our generator are turned
// into AFSK 1200 audio by gen_packets, demodulated by direwolf reading that audio on its
// standard input, and savrel3-decode reads the frames direwolf serves on its KISS TCP port and
// on its pseudo terminal. The rows must carry the same numbers as the same beacons read from a
// log. Everything started here is stopped by its process id; every wait is bounded.
#include "testmain.h"

#include "livefixtures.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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
    std::vector<Frame> m_beacons;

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
            m_audio += sound.readAll().mid(44); // 16-bit mono samples after the WAV header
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
        int port = 0;
        QString device;
        // direwolf takes ports 1024..49151 and keeps running without a server when the port is
        // taken: try another one then.
        for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
            const int candidate =
                20000 + static_cast<int>(QRandomGenerator::global()->bounded(29000));
            const QString conf = m_dir.filePath(QStringLiteral("direwolf.conf"));
            QFile file(conf);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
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
            QVERIFY(modem.waitForStarted(10000));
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
        QVERIFY2(port != 0, modem.seen.constData());
        if (pseudoTerminal) {
            const QRegularExpressionMatch m = modem.waitFor(
                QRegularExpression(QStringLiteral("Virtual KISS TNC is available on (\\S+)")),
                deadline);
            QVERIFY2(m.hasMatch(), modem.seen.constData());
            device = m.captured(1);
        }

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
};

SAVREL3_TEST_MAIN(TestLiveModem)
#include "tst_livemodem.moc"
