// The time-series feed: the write URL and its secrets, the line protocol of a point worked out
// by hand, values that read back to exactly what the CSV table shows, and the sending rule
// (batches, 2xx taken, 4xx kept as refused, 5xx and refused connections tried again until taken)
// against a stand-in HTTP server on 127.0.0.1.
#include "testmain.h"

#include "bytefixtures.h"
#include "intake/kisslogreader.h"
#include "livefixtures.h"
#include "output/csvexport.h"
#include "session/telemetrysession.h"
#include "share/influxfeed.h"
#include "share/outbox.h"
#include "text/numbertext.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cstdlib>
#include <memory>

using namespace fixture;

namespace {

// An HTTP server that takes POSTs and answers each with the next of its answers (the last one
// from then on); a request is its first line, its headers and its body.
class StandInHttp : public QObject {
public:
    struct Request {
        QByteArray target; // "/write?db=x&precision=ms"
        QByteArray authorization;
        QByteArray body;
    };
    explicit StandInHttp(quint16 port = 0) {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            qFatal("cannot listen on 127.0.0.1");
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const char* pathAndQuery) const {
        return QStringLiteral("http://127.0.0.1:%1").arg(port()) + QLatin1String(pathAndQuery);
    }
    QList<QByteArray> answers{"204 No Content"};
    QList<Request> requests;

private:
    void read(QTcpSocket* s) {
        QByteArray& buffer = m_pending[s];
        buffer += s->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request r;
        qsizetype length = 0;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        r.target = lines.value(0).split(' ').value(1);
        for (const QByteArray& line : lines) {
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "authorization")
                r.authorization = value;
        }
        if (buffer.size() < headerEnd + 4 + length)
            return;
        r.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        requests << r;
        const QByteArray status =
            answers.value(std::min(requests.size(), answers.size()) - 1, "204 No Content");
        const QByteArray body =
            status.startsWith("204") ? QByteArray() : "{\"error\":\"" + status + "\"}";
        s->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

InfluxTarget targetOf(const QString& url) {
    const Result<InfluxTarget> target = parseInfluxUrl(url);
    if (!target.ok())
        qFatal("%s", qPrintable(target.error));
    return target.value;
}

// The beacons read from a recorder's log, a second apart.
std::unique_ptr<TelemetrySession> sessionOf(const std::vector<BeaconFrame>& beacons) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("s.kss"));
    auto session = std::make_unique<TelemetrySession>(QLocale::c());
    if (!writeFile(log, recorderLog(beacons)) || !KissLogReader(*session).ReadKissLog(log).ok())
        qFatal("cannot read the log");
    return session;
}

BeaconFrame zeroBeacon() {
    BeaconFrame b{};
    return b;
}

// The lines a feed sent, in order.
QList<QByteArray> linesSent(const QList<StandInHttp::Request>& requests) {
    QList<QByteArray> lines;
    for (const StandInHttp::Request& r : requests)
        for (const QByteArray& line : r.body.split('\n'))
            if (!line.isEmpty())
                lines << line;
    return lines;
}

} // namespace

class InfluxFeedTest : public QObject {
    Q_OBJECT

    // A fresh outbox for each test.
    std::unique_ptr<QTemporaryDir> m_outboxFolder;
    std::unique_ptr<Outbox> m_outbox;

private Q_SLOTS:
    void init() {
        m_outboxFolder = std::make_unique<QTemporaryDir>();
        Result<std::unique_ptr<Outbox>> opened =
            Outbox::open(m_outboxFolder->filePath(QStringLiteral("outbox.sqlite")));
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        m_outbox = std::move(opened.value);
    }
    void cleanup() {
        m_outbox.reset();
        m_outboxFolder.reset();
    }

    void takesWriteUrls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("environmentToken");
        QTest::addColumn<QString>("shown"); // or the failure
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("1.x") << "http://127.0.0.1:8086/write?db=sat"
                             << ""
                             << "http://127.0.0.1:8086/write?db=sat&precision=ms" << QByteArray();
        QTest::newRow("1.x, its precision replaced")
            << "https://influx.example.org/write?db=sat&precision=s"
            << ""
            << "https://influx.example.org/write?db=sat&precision=ms" << QByteArray();
        QTest::newRow("1.x with user and password")
            << "http://op:s3cret@127.0.0.1:8086/write?db=sat"
            << ""
            << "http://127.0.0.1:8086/write?db=sat&precision=ms"
            << QByteArray("Basic b3A6czNjcmV0");
        QTest::newRow("1.x with u and p") << "http://127.0.0.1:8086/write?db=sat&u=op&p=s3cret"
                                          << ""
                                          << "http://127.0.0.1:8086/write?db=sat&precision=ms"
                                          << QByteArray("Basic b3A6czNjcmV0");
        QTest::newRow("2.x, token in the password")
            << "http://x:T0KEN@127.0.0.1:8086/api/v2/write?org=club&bucket=sat"
            << ""
            << "http://127.0.0.1:8086/api/v2/write?org=club&bucket=sat&precision=ms"
            << QByteArray("Token T0KEN");
        QTest::newRow("2.x, token as a query item")
            << "http://127.0.0.1:8086/api/v2/write?org=club&bucket=sat&token=T0KEN"
            << ""
            << "http://127.0.0.1:8086/api/v2/write?org=club&bucket=sat&precision=ms"
            << QByteArray("Token T0KEN");
        QTest::newRow("2.x, token from the environment")
            << "http://127.0.0.1:8086/api/v2/write?org=club&bucket=sat"
            << "ENVT0KEN"
            << "http://127.0.0.1:8086/api/v2/write?org=club&bucket=sat&precision=ms"
            << QByteArray("Token ENVT0KEN");
        QTest::newRow("not http, token not shown")
            << "ftp://x:T0KEN@127.0.0.1/write?db=sat"
            << ""
            << "\"ftp://127.0.0.1/write?db=sat\" is not a server's address: an http:// or "
               "https:// URL is needed"
            << QByteArray();
        QTest::newRow("no URL") << "sat"
                                << ""
                                << "\"sat\" is not a server's address: an http:// or https:// "
                                   "URL is needed"
                                << QByteArray();
        QTest::newRow("no database")
            << "http://127.0.0.1:8086/write"
            << ""
            << "\"http://127.0.0.1:8086/write\" names no database: .../write?db=NAME"
            << QByteArray();
        QTest::newRow("no bucket")
            << "http://127.0.0.1:8086/api/v2/write?org=club&token=T0KEN"
            << ""
            << "\"http://127.0.0.1:8086/api/v2/write?org=club\" names no bucket: "
               ".../api/v2/write?org=ORG&bucket=BUCKET"
            << QByteArray();
        QTest::newRow("no write path")
            << "http://127.0.0.1:8086/?db=sat"
            << ""
            << "\"http://127.0.0.1:8086/?db=sat\" is no InfluxDB write URL: .../write?db=NAME "
               "(InfluxDB 1.x) or .../api/v2/write?org=ORG&bucket=BUCKET (2.x)"
            << QByteArray();
    }
    void takesWriteUrls() {
        QFETCH(QString, url);
        QFETCH(QString, environmentToken);
        QFETCH(QString, shown);
        QFETCH(QByteArray, authorization);
        const Result<InfluxTarget> target = parseInfluxUrl(url, environmentToken);
        QCOMPARE(target.ok() ? target.value.shown : target.error, shown);
        QCOMPARE(target.value.authorization, authorization);
        if (target.ok())
            QCOMPARE(target.value.writeUrl.toString(), shown);
    }

    void escapesKeys_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "DL0ABC"
                               << "DL0ABC";
        QTest::newRow("blank") << "a b"
                               << "a\\ b";
        QTest::newRow("comma and equals") << "a,b=c"
                                          << "a\\,b\\=c";
        QTest::newRow("backslash") << "a\\b"
                                   << "a\\\\b";
    }
    void escapesKeys() {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        std::string out;
        appendEscapedKey(out, text.toStdString());
        QCOMPARE(QString::fromStdString(out), escaped);
    }

    // Whole points, worked out by hand from the parameter table's conversions.
    void formatsPoints_data() {
        QTest::addColumn<QString>("station");
        QTest::addColumn<QByteArray>("fields"); // offset:byte ... set in an all-zero beacon
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QByteArray>("line");
        const QByteArray zeroValues =
            "Battery_Voltage=0,Battery_Current=0,3V3_Current=0,5V_Current=0,"
            "LO_TRXVU_Temp=195.6037,PA_TRXVU_Temp=195.6037,EPS_0_Temp=0,EPS_1_Temp=0,"
            "EPS_2_Temp=0,EPS_3_Temp=0,Battery_0_Temp=0,Battery_1_Temp=0,RX_Doppler=-22300,"
            "RX_RSSI=-152,TX_Power_refl=0,TX_Power_forw=0,Filesystem_last_Err=0i,"
            "Delayed_Commands=0i,Number_of_Resets=0i,last_Reset_Time=0i,Mute=false,"
            "Antenna_Status=false,Transponder_ON=false,Dump_active=false,CAM_operational=false,"
            "TX_State=false,ADCS_State=false,CAM_State=false";
        QTest::newRow("all zero") << "DL0ABC" << QByteArray() << qint64(1700000000000)
                                  << "savrel3,station=DL0ABC " + zeroValues + " 1700000000000";
        QTest::newRow("no station")
            << "" << QByteArray() << qint64(1000) << "savrel3 " + zeroValues + " 1000";
        QTest::newRow("a station to escape") << "A B,C" << QByteArray() << qint64(0)
                                             << "savrel3,station=A\\ B\\,C " + zeroValues + " 0";
        // 1C B6 = 7350 mV; FF FF = -1 C; 00 FF: 255 * 0.03 - 152; 5 and 2 resets; the top and
        // bottom flags.
        QTest::newRow("values of every kind")
            << "S" << QByteArray("25:1C 26:B6 37:FF 38:FF 51:00 52:FF 63:05 69:02 74:81")
            << qint64(1550061296000)
            << QByteArray(
                   "savrel3,station=S Battery_Voltage=7.35,Battery_Current=0,3V3_Current=0,"
                   "5V_Current=0,LO_TRXVU_Temp=195.6037,PA_TRXVU_Temp=195.6037,EPS_0_Temp=-1,"
                   "EPS_1_Temp=0,EPS_2_Temp=0,EPS_3_Temp=0,Battery_0_Temp=0,Battery_1_Temp=0,"
                   "RX_Doppler=-22300,RX_RSSI=-144.35,TX_Power_refl=0,TX_Power_forw=0,"
                   "Filesystem_last_Err=5i,Delayed_Commands=0i,Number_of_Resets=2i,"
                   "last_Reset_Time=0i,Mute=true,Antenna_Status=false,Transponder_ON=false,"
                   "Dump_active=false,CAM_operational=false,TX_State=false,ADCS_State=false,"
                   "CAM_State=true 1550061296000");
    }
    void formatsPoints() {
        QFETCH(QString, station);
        QFETCH(QByteArray, fields);
        QFETCH(qint64, ms);
        QFETCH(QByteArray, line);
        BeaconFrame b = zeroBeacon();
        for (const QByteArray& f : fields.split(' '))
            if (!f.isEmpty())
                b[f.split(':')[0].toUInt()] =
                    static_cast<std::uint8_t>(f.split(':')[1].toUInt(nullptr, 16));
        std::string out;
        InfluxLineWriter(station).append(out, BeaconBytes(b.data(), b.size()), ms);
        QCOMPARE(QByteArray::fromStdString(out), line);
    }

    // Every value of many beacons reads back as the very double decoded, and shows as the CSV
    // table's text.
    void valuesAreTheTablesValues() {
        const std::vector<BeaconFrame> beacons = generatedBeacons(200, 77);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("v.kss"));
        QVERIFY(writeFile(log, recorderLog(beacons)));
        TelemetrySession session(QLocale::c());
        QVERIFY(KissLogReader(session).ReadKissLog(log).ok());
        QBuffer table;
        table.open(QIODevice::WriteOnly);
        QVERIFY(writeCsv(session, table).ok());
        const QList<QByteArray> rows = table.data().split('\n').mid(1);
        const NumberText numbers(QLocale::c());
        const InfluxLineWriter writer(QString{});
        for (int k = 1; k <= session.recordCount(); ++k) {
            std::string line;
            writer.append(line, session.beacon(k), 0);
            const QByteArray text = QByteArray::fromStdString(line);
            const QList<QByteArray> fields = text.split(' ')[1].split(',');
            const QList<QByteArray> cells = rows[k - 1].trimmed().split(';');
            QCOMPARE(fields.size(), ParameterTable::count);
            for (int i = 0; i < ParameterTable::count; ++i) {
                QByteArray value = fields[i].mid(fields[i].indexOf('=') + 1);
                const QByteArray& cell = cells[i + 1];
                if (value == "true" || value == "false") {
                    QCOMPARE(cell, value == "true" ? QByteArray("1") : QByteArray("0"));
                    continue;
                }
                if (value.endsWith('i'))
                    value.chop(1);
                const double read = std::strtod(value.constData(), nullptr);
                QCOMPARE(read, session.value(k, i));
                QCOMPARE(numbers.general(read).toLatin1(), cell);
            }
        }
    }

    // Points go in batches of at most the batch size, in order, with the token as a header.
    void sendsInBatches() {
        StandInHttp server;
        InfluxFeed feed(targetOf(server.url("/api/v2/write?org=o&bucket=b&token=T")),
                        QStringLiteral("ST"), *m_outbox);
        feed.setBatchLines(5);
        QSignalSpy drained(&feed, &InfluxFeed::drained);
        const std::vector<BeaconFrame> beacons = generatedBeacons(12, 3);
        for (std::size_t i = 0; i < beacons.size(); ++i)
            feed.add(BeaconBytes(beacons[i].data(), 75), std::int64_t(1000 * (i + 1)));
        QTRY_VERIFY_WITH_TIMEOUT(feed.done() && !drained.isEmpty(), 10000);
        QCOMPARE(feed.counts().written, 12u);
        QVERIFY(server.requests.size() >= 3);
        for (const StandInHttp::Request& r : server.requests) {
            QCOMPARE(r.authorization, QByteArray("Token T"));
            QCOMPARE(r.target, QByteArray("/api/v2/write?org=o&bucket=b&precision=ms"));
            QVERIFY(r.body.count('\n') <= 5);
        }
        const QList<QByteArray> lines = linesSent(server.requests);
        QCOMPARE(lines.size(), 12);
        for (int i = 0; i < 12; ++i)
            QVERIFY(lines[i].endsWith(
                QByteArray(QByteArray(" ") + QByteArray::number(1000 * (i + 1)))));
    }

    // Failures are tried again with growing pauses until taken; a refusal is kept, not resent.
    void triesAgainUntilTaken_data() {
        QTest::addColumn<QList<QByteArray>>("answers");
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("rejected");
        QTest::addColumn<QStringList>("noted");
        QTest::newRow("taken at once")
            << QList<QByteArray>{"204 No Content"} << 3 << 0 << QStringList{};
        QTest::newRow("two failures")
            << QList<QByteArray>{"503 Service Unavailable", "500 Internal Server Error",
                                 "204 No Content"}
            << 3 << 0
            << QStringList{
                   QStringLiteral("answered 503: {\"error\":\"503 Service Unavailable\"}; "
                                  "trying again in 1 s"),
                   QStringLiteral("answered 500: {\"error\":\"500 Internal Server Error\"}; "
                                  "trying again in 2 s")};
        QTest::newRow("refused") << QList<QByteArray>{"400 Bad Request"} << 0 << 3
                                 << QStringList{QStringLiteral("refused 3 points: 400 "
                                                               "{\"error\":\"400 Bad Request\"}")};
    }
    void triesAgainUntilTaken() {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(int, written);
        QFETCH(int, rejected);
        QFETCH(QStringList, noted);
        StandInHttp server;
        server.answers = answers;
        InfluxFeed feed(targetOf(server.url("/write?db=sat")), QStringLiteral("ST"), *m_outbox);
        feed.setRetrySecond(std::chrono::milliseconds(10));
        QStringList said;
        connect(&feed, &InfluxFeed::noted, this, [&](const QString& t) { said << t; });
        // All three queued before anything is sent: one request, sent again as a whole.
        const std::unique_ptr<TelemetrySession> session = sessionOf(generatedBeacons(3, 5));
        feed.add(*session, 1, 3);
        QTRY_VERIFY_WITH_TIMEOUT(feed.done(), 10000);
        QCOMPARE(int(feed.counts().written), written);
        QCOMPARE(int(feed.counts().rejected), rejected);
        const QString prefix = QStringLiteral("InfluxDB ") + feed.target().shown;
        QStringList expected;
        for (const QString& n : noted)
            expected << prefix +
                            (n.startsWith(u"refused") ? QStringLiteral(" ")
                                                      : QStringLiteral(": ")) +
                            n;
        QCOMPARE(said, expected);
        // Each attempt carried the same three points, once each.
        QCOMPARE(server.requests.size(), answers.size());
        for (const StandInHttp::Request& r : server.requests) {
            QCOMPARE(r.body, server.requests.first().body);
            QCOMPARE(linesSent({r}).size(), 3);
        }
    }

    // A server that is not there yet: connections refused, tried again, then all is taken.
    void waitsForAServerThatIsDown() {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        InfluxFeed feed(targetOf(QStringLiteral("http://127.0.0.1:%1/write?db=s").arg(port)),
                        QStringLiteral("ST"), *m_outbox);
        feed.setRetrySecond(std::chrono::milliseconds(20));
        QStringList said;
        connect(&feed, &InfluxFeed::noted, this, [&](const QString& t) { said << t; });
        const std::vector<BeaconFrame> beacons = generatedBeacons(4, 9);
        for (std::size_t i = 0; i < beacons.size(); ++i)
            feed.add(BeaconBytes(beacons[i].data(), 75), std::int64_t(i));
        QTRY_VERIFY_WITH_TIMEOUT(said.size() >= 2, 10000);
        QVERIFY2(said[0].endsWith(QStringLiteral(": connection refused; trying again in 1 s")),
                 qPrintable(said[0]));
        QVERIFY2(said[1].endsWith(QStringLiteral("; trying again in 2 s")), qPrintable(said[1]));
        QCOMPARE(feed.waiting(), std::uint64_t(4));
        StandInHttp server(port);
        QTRY_VERIFY_WITH_TIMEOUT(feed.done(), 10000);
        QCOMPARE(feed.counts().written, 4u);
        QCOMPARE(linesSent(server.requests).size(), 4);
    }

    void givesUpWhenTold() {
        StandInHttp server;
        server.answers = {"502 Bad Gateway"};
        InfluxFeed feed(targetOf(server.url("/write?db=s")), QStringLiteral("ST"), *m_outbox);
        feed.setRetrySecond(std::chrono::milliseconds(5));
        feed.setMostAttempts(3);
        QSignalSpy gaveUp(&feed, &InfluxFeed::gaveUp);
        const BeaconFrame b = zeroBeacon();
        feed.add(BeaconBytes(b.data(), 75), 1);
        QTRY_COMPARE_WITH_TIMEOUT(gaveUp.size(), 1, 10000);
        QCOMPARE(server.requests.size(), 3);
        QCOMPARE(feed.waiting(), std::uint64_t(1));
        QCOMPARE(feed.counts().written, 0u);
    }

    // What a run left waiting goes with the next run on the same outbox, and a point the outbox
    // knows is not queued again: each point reaches the server once.
    void sendsWhatAnEarlierRunLeftOnce() {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        const InfluxTarget target =
            targetOf(QStringLiteral("http://127.0.0.1:%1/write?db=s").arg(port));
        const std::unique_ptr<TelemetrySession> session = sessionOf(generatedBeacons(6, 13));
        {
            InfluxFeed down(target, QStringLiteral("ST"), *m_outbox);
            down.setRetrySecond(std::chrono::milliseconds(5));
            down.setMostAttempts(2);
            QSignalSpy gaveUp(&down, &InfluxFeed::gaveUp);
            down.add(*session, 1, 4);
            QTRY_COMPARE_WITH_TIMEOUT(gaveUp.size(), 1, 10000);
            QCOMPARE(down.waiting(), std::uint64_t(4));
        }
        StandInHttp server(port);
        InfluxFeed up(target, QStringLiteral("ST"), *m_outbox);
        up.add(*session, 1, 6); // the same four again, and two more
        QTRY_VERIFY_WITH_TIMEOUT(up.done(), 10000);
        QCOMPARE(up.counts().known, 4u);
        QCOMPARE(up.counts().written, 6u);
        const QList<QByteArray> lines = linesSent(server.requests);
        QCOMPARE(lines.size(), 6);
        QSet<QByteArray> expected;
        const InfluxLineWriter writer(QStringLiteral("ST"));
        for (int k = 1; k <= 6; ++k) {
            std::string line;
            writer.append(line, session->beacon(k), *receptionMs(session->rxTimeBytes(k)));
            expected << QByteArray::fromStdString(line);
        }
        QCOMPARE(QSet<QByteArray>(lines.begin(), lines.end()), expected);
        // Once more: everything is known and sent, nothing goes out.
        up.add(*session, 1, 6);
        QCOMPARE(up.counts().known, 10u);
        QTest::qWait(50);
        QCOMPARE(linesSent(server.requests).size(), 6);
        QCOMPARE(m_outbox->counts(up.destination()).value, (OutboxCounts{0, 6, 0}));
    }

    void countsBeaconsWithoutTime() {
        const std::vector<BeaconFrame> beacons = generatedBeacons(2, 1);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("m.kss"));
        // A beacon before any stamp, then one behind a stamp.
        QByteArray bytes = modemStream({beacons[0]}) + recorderLog({beacons[1]});
        QVERIFY(writeFile(log, bytes));
        TelemetrySession session(QLocale::c());
        QVERIFY(KissLogReader(session).ReadKissLog(log).ok());
        StandInHttp server;
        InfluxFeed feed(targetOf(server.url("/write?db=s")), QStringLiteral("ST"), *m_outbox);
        feed.add(session, 1, session.recordCount());
        QTRY_VERIFY_WITH_TIMEOUT(feed.done(), 10000);
        QCOMPARE(feed.counts().withoutTime, 1u);
        QCOMPARE(feed.counts().written, 1u);
    }
};

SAVREL3_TEST_MAIN(InfluxFeedTest)
#include "tst_influxfeed.moc"
