// savrel3-decode's KISS server with direwolf's kissutil as its client: the decoder reads a
// stand-in modem on 127.0.0.1 and serves what it receives; kissutil, run verbose, shows every
// frame's bytes as they came over the wire, which must be every frame the decoder received,
// escaped and in order (behind its time stamp frame when asked). Everything started here is
// stopped by its process id; every wait is bounded.
#include "testmain.h"

#include "bytefixtures.h"
#include "intake/kissframing.h"
#include "livefixtures.h"
#include "programfixtures.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

namespace {

const QString decoder = QStringLiteral(SAVREL3_DECODE_BINARY);
using fixture::BeaconFrame;
using fixture::hex;
using fixture::spaced;
using fixture::span;

// A process that is stopped by its id when the test is done with it, whatever happened.
class Started : public QProcess {
public:
    ~Started() override {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(5000);
        }
    }
    // Reads standard error until it holds `text` (or the deadline passes).
    bool waitForError(const QByteArray& text, QDeadlineTimer deadline) {
        while (!(err += readAllStandardError()).contains(text)) {
            if (deadline.hasExpired() || state() == QProcess::NotRunning)
                return false;
            waitForReadyRead(100);
        }
        return true;
    }
    bool waitForErrorLine(const QRegularExpression& line, QDeadlineTimer deadline) {
        while (!line.match(QString::fromLatin1(err += readAllStandardError())).hasMatch()) {
            if (deadline.hasExpired() || state() == QProcess::NotRunning)
                return false;
            waitForReadyRead(100);
        }
        return true;
    }
    QByteArray err;
};

// A port nothing listens on right now.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("cannot listen on 127.0.0.1");
    return probe.serverPort();
}

// The wire bytes of kissutil -v's hex dumps ("  010:  03 f0 20 ...  .. !"), in order.
QByteArray wireShownBy(const QByteArray& kissutilOutput) {
    static const QRegularExpression dumpLine(QStringLiteral("^  [0-9a-f]{3}:  (.{1,48})"),
                                             QRegularExpression::MultilineOption);
    QByteArray wire;
    for (auto it = dumpLine.globalMatch(QString::fromLatin1(kissutilOutput)); it.hasNext();)
        wire += QByteArray::fromHex(it.next().captured(1).toLatin1());
    return wire;
}

QList<QByteArray> framesIn(const QByteArray& wire) {
    QList<QByteArray> frames;
    KissFramer framer;
    framer.feed(span(wire), [&](std::span<const std::uint8_t> frame) {
        frames << QByteArray(reinterpret_cast<const char*>(frame.data()),
                             static_cast<qsizetype>(frame.size()));
    });
    return frames;
}

} // namespace

class TestKissServe : public QObject {
    Q_OBJECT

private:
    QString m_kissutil;

private Q_SLOTS:
    void initTestCase() {
        m_kissutil = QStandardPaths::findExecutable(QStringLiteral("kissutil"));
        if (m_kissutil.isEmpty()) {
            const char* why = "kissutil is not installed (Debian package direwolf; scripts/setup)";
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL(why);
            QSKIP(why);
        }
    }

    void kissutilGetsEveryFrame_data() {
        QTest::addColumn<bool>("stamps");
        QTest::newRow("frames alone") << false;
        QTest::newRow("behind time stamp frames") << true;
    }
    void kissutilGetsEveryFrame() {
        QFETCH(bool, stamps);
        const QDeadlineTimer deadline(60000);
        fixture::StandInModem modem;
        const quint16 port = freePort();
        Started live;
        QStringList args{QStringLiteral("--kiss"),       modem.address(),
                         QStringLiteral("--serve-kiss"), QString::number(port),
                         QStringLiteral("--count"),      QStringLiteral("6"),
                         QStringLiteral("--for"),        QStringLiteral("50")};
        if (stamps)
            args << QStringLiteral("--serve-kiss-stamps");
        live.start(decoder, args);
        QVERIFY(live.waitForStarted(10000));
        QVERIFY2(live.waitForError(
                     "KISS server: listening on 127.0.0.1:" + QByteArray::number(port), deadline),
                 live.err.constData());

        Started kissutil;
        kissutil.setProcessChannelMode(QProcess::MergedChannels);
        // Its standard input stays open: kissutil ends when it ends, not when the server does.
        kissutil.start(m_kissutil,
                       {QStringLiteral("-v"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("-p"), QString::number(port)});
        QVERIFY(kissutil.waitForStarted(10000));
        // The server takes kissutil in before the first frame is sent: frames before a client
        // came are not kept for it.
        static const QRegularExpression clientCame(
            QStringLiteral("^KISS server: 127\\.0\\.0\\.1:\\d+ connected$"),
            QRegularExpression::MultilineOption);
        QVERIFY2(live.waitForErrorLine(clientCame, deadline), live.err.constData());
        QVERIFY(modem.waitForClient());

        // Six beacons, one of them with bytes to escape, and frames that are no beacon.
        std::vector<BeaconFrame> beacons = fixture::generatedBeacons(6, 31);
        beacons[2][30] = FEND;
        beacons[2][31] = FESC;
        QList<QByteArray> sent;
        for (const BeaconFrame& b : beacons)
            sent << QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
        sent.insert(1, hex("00 C0 DB 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"));
        sent.insert(4, QByteArray("\x00"
                                  "2026-12-14 02:30:00",
                                  20));
        std::vector<std::uint8_t> stream;
        for (const QByteArray& frame : sent)
            appendKissFrame(stream, span(frame));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        modem.send(fixture::bytesOf(stream), 11);

        // After the sixth beacon the decoder ends, and with it the connection kissutil reads.
        // Sending lets events run: the decoder's end may have been seen already.
        QVERIFY(live.state() == QProcess::NotRunning || live.waitForFinished(30000));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(live.exitCode(), 0);
        QVERIFY(kissutil.state() == QProcess::NotRunning || kissutil.waitForFinished(20000));
        const QByteArray shown = kissutil.readAll();
        const QByteArray wire = wireShownBy(shown);
        if (!stamps) {
            QCOMPARE(spaced(wire), spaced(fixture::bytesOf(stream)));
            return;
        }
        // The recorder's time stamp the source sent is not passed on: its place is taken by the
        // server's own, one before each frame.
        sent.removeAt(4);
        const QList<QByteArray> frames = framesIn(wire);
        QCOMPARE(frames.size(), 2 * sent.size());
        for (qsizetype i = 0; i < sent.size(); ++i) {
            const QByteArray& stamp = frames[2 * i];
            QCOMPARE(stamp.size(), 9);
            QCOMPARE(stamp[0], char(0x09));
            qint64 ms = 0;
            for (int k = 1; k < 9; ++k)
                ms = ms << 8 | static_cast<std::uint8_t>(stamp[k]);
            QVERIFY(ms >= before && ms <= after);
            QCOMPARE(spaced(frames[2 * i + 1]), spaced(sent[i]));
        }
    }

    void refusesAPortInUse() {
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        fixture::StandInModem modem;
        const fixture::Run r = fixture::runProgram(
            decoder, {QStringLiteral("--kiss"), modem.address(), QStringLiteral("--serve-kiss"),
                      QString::number(taken.serverPort())});
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err.count('\n'), 1);
        const QByteArray line = "savrel3-decode: the KISS server could not listen on " +
                                QByteArray::number(taken.serverPort()) + ": ";
        QVERIFY2(r.err.startsWith(line), r.err.constData());
    }
};

SAVREL3_TEST_MAIN(TestKissServe)
#include "tst_kissserve.moc"
