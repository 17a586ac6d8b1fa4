// The KISS server: frames escaped and in order to every client, the gr-satellites time stamp
// frame the log reader reads back, a client that stops reading dropped without holding up one
// that reads, and a live session's every frame handed on. Clients are sockets on 127.0.0.1.
#include "testmain.h"

#include "bytefixtures.h"
#include "intake/kissframing.h"
#include "intake/kisslogreader.h"
#include "intake/livesession.h"
#include "intake/modemconnection.h"
#include "livefixtures.h"
#include "session/telemetrysession.h"
#include "share/kissserver.h"

#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace fixture;

namespace {

// The frames in a client's stream, un-escaped.
QList<QByteArray> framesIn(const QByteArray& stream) {
    QList<QByteArray> frames;
    KissFramer framer;
    framer.feed(span(stream), [&](std::span<const std::uint8_t> frame) {
        frames << QByteArray(reinterpret_cast<const char*>(frame.data()),
                             static_cast<qsizetype>(frame.size()));
    });
    return frames;
}

std::unique_ptr<QTcpSocket> connectedClient(KissServer& server) {
    auto client = std::make_unique<QTcpSocket>();
    const int before = server.clientCount();
    client->connectToHost(QHostAddress::LocalHost, server.port());
    if (!client->waitForConnected(10000))
        return nullptr;
    QElapsedTimer waited;
    waited.start();
    while (server.clientCount() == before && waited.elapsed() < 10000)
        QTest::qWait(5);
    return server.clientCount() > before ? std::move(client) : nullptr;
}

// A client that connects and never reads a byte, with a small receive window so that the
// server's side fills soon.
class StuckClient {
public:
    explicit StuckClient(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~StuckClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connected() const { return m_connected; }

private:
    int m_fd = -1;
    bool m_connected = false;
};

} // namespace

class KissServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A host is an address or a name, looked up once.
    void listensOnTheHostGiven_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("listening"); // the start of name(), or the failure
        QTest::newRow("127.0.0.1 by default") << ""
                                              << "127.0.0.1:";
        QTest::newRow("localhost") << "localhost"
                                   << "127.0.0.1:";
        // Never looked up: a name could be another computer's.
        QTest::newRow("a name") << "nowhere.invalid"
                                << "nowhere.invalid is not an IP address";
    }
    void listensOnTheHostGiven() {
        QFETCH(QString, host);
        QFETCH(QString, listening);
        // Port 0 (any free port) is no port an operator gives: made here, past the parser.
        ListenAddress where;
        if (!host.isEmpty())
            where.host = host;
        where.port = 0;
        KissServer server;
        const Result<> r = server.listen(where);
        QCOMPARE(r.ok() ? server.name().left(listening.size()) : r.error, listening);
    }

    void refusesAPortInUse() {
        KissServer first;
        QVERIFY(first.listen({QStringLiteral("127.0.0.1"), 0}).ok());
        KissServer second;
        const Result<> listening = second.listen({QStringLiteral("127.0.0.1"), first.port()});
        QVERIFY(!listening.ok());
        QVERIFY2(listening.error.contains(QStringLiteral("in use")), qPrintable(listening.error));
    }

    // What goes on the wire, worked out by hand: C0 and DB inside a frame escaped, the stamp
    // frame's milliseconds big-endian (1550061296789 = 00 00 01 68 E6 DA 5C 95). A stamp frame
    // the source sent between the two is passed on as a frame, but not behind stamps of the
    // server's own: each frame would have two.
    void sendsEscapedFramesInOrder_data() {
        QTest::addColumn<bool>("stamps");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("frames alone")
            << false
            << hex("C0 00 41 DB DC DB DD 42 C0 C0 09 00 00 01 68 E6 DA 5C 95 C0 C0 00 01 02 C0");
        QTest::newRow("behind stamp frames")
            << true
            << hex("C0 09 00 00 01 68 E6 DA 5C 95 C0 C0 00 41 DB DC DB DD 42 C0"
                   "C0 09 00 00 01 68 E6 DA 5C 95 C0 C0 00 01 02 C0");
    }
    void sendsEscapedFramesInOrder() {
        QFETCH(bool, stamps);
        QFETCH(QByteArray, wire);
        KissServer server;
        server.setStamps(stamps);
        QVERIFY(server.listen({QStringLiteral("127.0.0.1"), 0}).ok());
        auto one = connectedClient(server);
        auto two = connectedClient(server);
        QVERIFY(one && two);
        const qint64 ms = 1550061296789;
        server.sendFrame(span(hex("00 41 C0 DB 42")), ms);
        server.sendFrame(span(hex("09 00 00 01 68 E6 DA 5C 95")), ms);
        server.sendFrame(span(hex("00 01 02")), ms);
        QByteArray got1;
        QByteArray got2;
        QTRY_VERIFY_WITH_TIMEOUT(((got1 += one->readAll()).size() >= wire.size() &&
                                  (got2 += two->readAll()).size() >= wire.size()),
                                 10000);
        QCOMPARE(spaced(got1), spaced(wire));
        QCOMPARE(spaced(got2), spaced(wire));
    }

    // The stamp frame is what KissLogReader takes as a reception time.
    void stampFrameReadsBack() {
        KissServer server;
        server.setStamps(true);
        QVERIFY(server.listen({QStringLiteral("127.0.0.1"), 0}).ok());
        auto client = connectedClient(server);
        QVERIFY(client);
        server.sendFrame(span(hex("00 07")), 1765000000123);
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += client->readAll()).count(char(0xC0)) >= 4, 10000);
        const QList<QByteArray> frames = framesIn(got);
        QCOMPARE(frames.size(), 2);
        const auto text = KissLogReader::millisecondStampText(span(frames[0]));
        QVERIFY(text);
        QCOMPARE(QByteArray(text->data(), qsizetype(text->size())), "2025-12-06 05:46:40");
        QCOMPARE(spaced(frames[1]), spaced(hex("00 07")));
    }

    // A client that never reads is dropped once 1 MiB waits for it; the one that reads gets
    // every frame in order meanwhile.
    void dropsAClientThatStopsReading() {
        KissServer server;
        QVERIFY(server.listen({QStringLiteral("127.0.0.1"), 0}).ok());
        StuckClient stuck(server.port());
        QVERIFY(stuck.connected());
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 1, 10000);
        auto reader = connectedClient(server);
        QVERIFY(reader);
        QByteArray frame(60000, '\0');
        QByteArray got;
        int sent = 0;
        // The system's socket buffers take some megabytes before anything waits in ours.
        const int most = static_cast<int>(64 * 1024 * 1024 / frame.size());
        while (server.clientCount() == 2 && sent < most) {
            frame[1] = char(sent);
            frame[2] = char(sent >> 8);
            server.sendFrame(span(frame), 0);
            ++sent;
            // The reader keeps up: what was sent reaches it before the next frame.
            const qint64 expected = qint64(sent) * (frame.size() + 2);
            QTRY_VERIFY_WITH_TIMEOUT((got += reader->readAll()).size() >= expected, 10000);
        }
        QCOMPARE(server.clientCount(), 1);
        QVERIFY(sent < most);
        // It was dropped only once more than 1 MiB could not be handed to it.
        QVERIFY(qint64(sent) * frame.size() > KissServer::maxWaiting);
        const QList<QByteArray> frames = framesIn(got);
        QCOMPARE(frames.size(), sent);
        for (int i = 0; i < sent; ++i) {
            frame[1] = char(i);
            frame[2] = char(i >> 8);
            QVERIFY2(frames[i] == frame, qPrintable(QString::number(i)));
        }
        // The reader stays connected and is served on.
        server.sendFrame(span(hex("00 AA")), 0);
        QTRY_VERIFY_WITH_TIMEOUT((got += reader->readAll()).endsWith(hex("C0 00 AA C0")), 10000);
    }

    // Every frame a live session takes, beacon or not, reaches the server's clients, behind
    // a stamp with the moment it came in.
    void handsOnEveryFrameOfALiveSession() {
        KissServer server;
        server.setStamps(true);
        QVERIFY(server.listen({QStringLiteral("127.0.0.1"), 0}).ok());
        auto client = connectedClient(server);
        QVERIFY(client);
        StandInModem modem;
        TelemetrySession session;
        session.beginBatch();
        LiveSession live(session,
                         ModemConnection::tcp(*ModemConnection::parseTcpAddress(modem.address())));
        connect(
            &live, &LiveSession::frameReceived, &server,
            [&server](const QByteArray& frame, qint64 ms) { server.sendFrame(span(frame), ms); });
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        live.start();
        QVERIFY(modem.waitForClient());
        const std::vector<BeaconFrame> beacons = generatedBeacons(3, 7);
        QList<QByteArray> sent;
        for (const BeaconFrame& b : beacons)
            sent << QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
        sent.insert(1, hex("00 C0 DB 01")); // no beacon, escaped on the wire
        std::vector<std::uint8_t> stream;
        for (const QByteArray& frame : sent)
            appendKissFrame(stream, span(frame));
        modem.send(bytesOf(stream), 7);
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT(
            (got += client->readAll(), framesIn(got).size() == 2 * sent.size()), 10000);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        const QList<QByteArray> frames = framesIn(got);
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
        live.stop();
    }
};

SAVREL3_TEST_MAIN(KissServerTest)
#include "tst_kissserver.moc"
