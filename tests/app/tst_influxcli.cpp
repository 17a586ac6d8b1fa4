// savrel3-decode --influx against the real InfluxDB (1.x, started by the suite on 127.0.0.1
// with its data in a temporary folder): the beacons of a log read as files, from an archive
// range and followed live must come back from a query as one point per beacon, at its reception
// time, with the station's call sign and exactly the values the program decodes. A server that
// refuses the connection or the points is said, with the token never shown.
#include "testmain.h"

#include "bytefixtures.h"
#include "influxserver.h"
#include "intake/kisslogreader.h"
#include "livefixtures.h"
#include "programfixtures.h"
#include "session/telemetrysession.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString decoder = QStringLiteral(SAVREL3_DECODE_BINARY);
constexpr std::int64_t firstSecond = 1700000000;

fixture::Run run(const QStringList& args) {
    return fixture::runProgram(decoder, args);
}

} // namespace

class TestInfluxCli : public QObject {
    Q_OBJECT

    fixture::InfluxServer m_server;
    bool m_started = false;
    QTemporaryDir m_dir;
    QString m_log;
    std::vector<fixture::BeaconFrame> m_beacons;
    int m_databases = 0;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_beacons = fixture::generatedBeacons(40, 2612);
        m_log = m_dir.filePath(QStringLiteral("pass.kss"));
        QVERIFY(fixture::writeFile(m_log, fixture::recorderLog(m_beacons, firstSecond)));
        // The station's call sign, where the command line reads it: the user's conf.ini.
        const QString config =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/savrel3-decoder");
        QVERIFY(QDir().mkpath(config));
        QVERIFY(fixture::writeFile(config + QStringLiteral("/conf.ini"),
                                   "STATION_CALLSIGN = DL0TST\n"));
        m_started = m_server.start();
    }

    void pointsReadBack_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("station"); // --station; "": conf.ini's
        QTest::newRow("files") << "files"
                               << "";
        QTest::newRow("files, --station over conf.ini") << "files"
                                                        << "dl0cli";
        QTest::newRow("an archive range") << "archive"
                                          << "";
        QTest::newRow("a followed log, live") << "live"
                                              << "DL0LIV";
    }
    void pointsReadBack() {
        QFETCH(QString, source);
        QFETCH(QString, station);
        if (!m_started)
            SAVREL3_INFLUX_MISSING(m_server.why());
        const QString database = QStringLiteral("pass%1").arg(++m_databases);
        QVERIFY(m_server.createDatabase(database));
        const QString url = m_server.writeUrl(database);
        const QStringList given =
            station.isEmpty() ? QStringList() : QStringList{QStringLiteral("--station"), station};
        fixture::Run r;
        if (source == u"files") {
            r = run(given + QStringList{QStringLiteral("--influx"), url, m_log});
        } else if (source == u"archive") {
            const QString archive = m_dir.filePath(QStringLiteral("a.sqlite"));
            QCOMPARE(run({QStringLiteral("--archive"), archive, QStringLiteral("--import"), m_log})
                         .exitCode,
                     0);
            // The range leaves out the first and the last five beacons.
            r = run({QStringLiteral("--archive"), archive, QStringLiteral("--from"),
                     QStringLiteral("2023-11-14 22:13:25"), QStringLiteral("--to"),
                     QStringLiteral("2023-11-14 22:13:55"), QStringLiteral("--influx"), url});
        } else {
            r = run(given + QStringList{QStringLiteral("--follow"), m_log, QStringLiteral("--idle"),
                                        QStringLiteral("1"), QStringLiteral("--influx"), url});
        }
        QVERIFY2(r.exitCode == 0, r.err.constData());
        if (source != u"live")
            QCOMPARE(r.out, QByteArray()); // --influx alone writes no table

        const std::size_t first = source == u"archive" ? 5 : 0;
        const std::size_t count = source == u"archive" ? 30 : m_beacons.size();
        QVERIFY2(
            r.err.contains(QByteArray(QByteArray::number(count) + " points written to InfluxDB " +
                                      url.toUtf8() + "&precision=ms")),
            r.err.constData());

        const QJsonObject answer =
            m_server.query(database, QStringLiteral("SELECT * FROM savrel3"));
        const QJsonObject series =
            answer[QStringLiteral("results")][0][QStringLiteral("series")][0].toObject();
        const QJsonArray columns = series[QStringLiteral("columns")].toArray();
        const QJsonArray values = series[QStringLiteral("values")].toArray();
        QCOMPARE(std::size_t(values.size()), count);
        QCOMPARE(columns.size(), 2 + ParameterTable::count); // time, station, the parameters
        for (std::size_t n = 0; n < count; ++n) {
            const QJsonArray point = values[qsizetype(n)].toArray();
            const BeaconBytes beacon(m_beacons[first + n].data(), beaconLength);
            for (qsizetype c = 0; c < columns.size(); ++c) {
                const QString column = columns[c].toString();
                if (column == u"time") {
                    QCOMPARE(point[c].toInteger(), (firstSecond + std::int64_t(first + n)) * 1000);
                    continue;
                }
                if (column == u"station") {
                    QCOMPARE(point[c].toString(),
                             station.isEmpty() ? QStringLiteral("DL0TST") : station.toUpper());
                    continue;
                }
                int index = -1;
                for (int i = 0; i < ParameterTable::count; ++i)
                    if (ParameterTable::row(i).captionText().replace(u' ', u'_') == column)
                        index = i;
                QVERIFY2(index >= 0, qPrintable(column));
                const double expected = DecodeValue(beacon, index);
                if (ParameterTable::row(index).display == DisplayKind::Flag)
                    QCOMPARE(point[c].toBool(), expected != 0);
                else
                    QCOMPARE(point[c].toDouble(), expected);
            }
        }
    }

    // The same command again sends nothing: the outbox remembers what InfluxDB took.
    void sendsNothingTwice() {
        if (!m_started)
            SAVREL3_INFLUX_MISSING(m_server.why());
        const QString database = QStringLiteral("twice");
        QVERIFY(m_server.createDatabase(database));
        const QStringList args{QStringLiteral("--influx"), m_server.writeUrl(database), m_log};
        const fixture::Run first = run(args);
        QVERIFY2(first.exitCode == 0, first.err.constData());
        QVERIFY2(first.err.contains("40 points written to"), first.err.constData());
        const fixture::Run second = run(args);
        QVERIFY2(second.exitCode == 0, second.err.constData());
        const QByteArray line = "0 points written to InfluxDB " +
                                m_server.writeUrl(database).toUtf8() +
                                "&precision=ms (40 already in the outbox)";
        QVERIFY2(second.err.contains(line), second.err.constData());
        const QJsonObject answer =
            m_server.query(database, QStringLiteral("SELECT count(Mute) FROM savrel3"));
        QCOMPARE(answer[QStringLiteral("results")][0][QStringLiteral("series")][0]
                       [QStringLiteral("values")][0][1]
                           .toInt(),
                 40);
    }

    // --summary puts the feed's tally on standard output after the batch's line, the URL without
    // its password, also with -q; what was not written is still said on standard error.
    void summaryTellsWhatBecameOfThePoints_data() {
        QTest::addColumn<QString>("database"); // "": a server out of reach
        QTest::addColumn<bool>("create");
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("tally");
        QTest::addColumn<QString>("onError"); // on standard error too
        QTest::newRow("written") << "sum1" << true << 1 << false << 0
                                 << "40 written, 0 waiting, 0 refused, 0 without reception time"
                                 << "";
        QTest::newRow("written, -q") << "sum2" << true << 1 << true << 0
                                     << "40 written, 0 waiting, 0 refused, 0 without reception time"
                                     << "";
        QTest::newRow("the same command again")
            << "sum3" << true << 2 << false << 0
            << "0 written, 0 waiting, 0 refused, 0 without reception time, 40 already in the outbox"
            << "";
        QTest::newRow("refused") << "sum4" << false << 1 << true << 3
                                 << "0 written, 0 waiting, 40 refused, 0 without reception time"
                                 << "40 points refused by InfluxDB";
        QTest::newRow("out of reach")
            << "" << false << 1 << false << 3
            << "0 written, 40 waiting, 0 refused, 0 without reception time"
            << "40 points not written to InfluxDB";
    }
    void summaryTellsWhatBecameOfThePoints() {
        QFETCH(QString, database);
        QFETCH(bool, create);
        QFETCH(int, runs);
        QFETCH(bool, quiet);
        QFETCH(int, exitCode);
        QFETCH(QString, tally);
        QFETCH(QString, onError);
        QString url;
        QString shown;
        if (database.isEmpty()) {
            const quint16 port = [] {
                QTcpServer probe;
                return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : quint16(0);
            }();
            url = QStringLiteral("http://op:s3cr3t@127.0.0.1:%1/write?db=gone").arg(port);
            shown = QStringLiteral("http://127.0.0.1:%1/write?db=gone&precision=ms").arg(port);
        } else {
            if (!m_started)
                SAVREL3_INFLUX_MISSING(m_server.why());
            if (create)
                QVERIFY(m_server.createDatabase(database));
            url = m_server.writeUrl(database);
            shown = url + QStringLiteral("&precision=ms");
        }
        QStringList args{QStringLiteral("--summary"), QStringLiteral("--influx"), url, m_log};
        if (quiet)
            args.prepend(QStringLiteral("-q"));
        fixture::Run r;
        for (int i = 0; i < runs; ++i)
            r = run(args);
        QVERIFY2(r.exitCode == exitCode, r.err.constData());
        QCOMPARE(r.out, QByteArray("40 beacons from 1 files\nInfluxDB " + shown.toUtf8() + ": " +
                                   tally.toUtf8() + '\n'));
        // The tally takes the place of the line on standard error.
        QVERIFY2(!r.err.contains(" points written to InfluxDB"), r.err.constData());
        if (!onError.isEmpty())
            QVERIFY2(r.err.contains(onError.toUtf8()), r.err.constData());
        QVERIFY(!r.out.contains("s3cr3t") && !r.err.contains("s3cr3t"));
    }

    // Nothing is there to take the points: tried again, said, and the run ends saying how many
    // were not written; the password in the URL is never shown.
    void saysWhatAServerOutOfReachDidNotTake() {
        const quint16 port = [] {
            QTcpServer probe;
            return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : quint16(0);
        }();
        const fixture::Run r =
            run({QStringLiteral("--influx"),
                 QStringLiteral("http://op:s3cr3t@127.0.0.1:%1/write?db=x").arg(port), m_log});
        QCOMPARE(r.exitCode, 3);
        const QByteArray where =
            "InfluxDB http://127.0.0.1:" + QByteArray::number(port) + "/write?db=x&precision=ms";
        for (const char* delay : {"1", "2", "4"})
            QVERIFY2(r.err.contains(QByteArray(where + ": connection refused; trying again in " +
                                               delay + " s")),
                     r.err.constData());
        QVERIFY2(r.err.contains(QByteArray("savrel3-decode: 40 points not written to " + where +
                                           ": the server could not be reached; they wait in "
                                           "the outbox for the next run")),
                 r.err.constData());
        QVERIFY(!r.err.contains("s3cr3t"));
    }

    // A database that is not there: InfluxDB refuses the points (404), which is said with its
    // answer and not tried again.
    void saysWhatTheServerRefused() {
        if (!m_started)
            SAVREL3_INFLUX_MISSING(m_server.why());
        const fixture::Run r =
            run({QStringLiteral("--influx"), m_server.writeUrl(QStringLiteral("missing")), m_log});
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains("refused 40 points: 404 {\"error\":\"database not found: "
                                "\\\"missing\\\"\"}"),
                 r.err.constData());
        QVERIFY2(r.err.contains("savrel3-decode: 40 points refused by InfluxDB"),
                 r.err.constData());
        QCOMPARE(r.err.count("refused 40 points"), 1);
    }
};

SAVREL3_TEST_MAIN(TestInfluxCli)
#include "tst_influxcli.moc"
