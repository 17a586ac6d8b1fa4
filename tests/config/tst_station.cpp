// The station's settings: each value as typed, read from conf.ini over defaults, and written
// back without disturbing the file's other lines.
#include "config/station.h"
#include "testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool place(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestStation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesValues_data();
    void parsesValues();
    void refusedUrlHidesItsSecret_data();
    void refusedUrlHidesItsSecret();
    void readsKeysOverDefaults();
    void badValueKeepsTheOneBefore();
    void writesInPlaceKeepingOtherLines();
    void missingForUpload();
};

void TestStation::parsesValues_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // the value as text, "" when refused

    QTest::newRow("latitude") << "lat"
                              << " 51.02 "
                              << "51.02";
    QTest::newRow("latitude south edge") << "lat"
                                         << "-90"
                                         << "-90";
    QTest::newRow("latitude over 90") << "lat"
                                      << "90.001"
                                      << "";
    QTest::newRow("latitude not a number") << "lat"
                                           << "51,02"
                                           << "";
    QTest::newRow("latitude nan") << "lat"
                                  << "nan"
                                  << "";
    QTest::newRow("longitude west") << "lon"
                                    << "-0.125"
                                    << "-0.125";
    QTest::newRow("longitude over 180") << "lon"
                                        << "180.5"
                                        << "";
    QTest::newRow("norad") << "norad"
                           << "99999"
                           << "99999";
    QTest::newRow("norad zero") << "norad"
                                << "0"
                                << "";
    QTest::newRow("norad signed") << "norad"
                                  << "+5"
                                  << "";
    QTest::newRow("norad text") << "norad"
                                << "SAVREL"
                                << "";
    QTest::newRow("call sign upper-cased") << "call"
                                           << "dl0abc-1"
                                           << "DL0ABC-1";
    QTest::newRow("call sign with blank") << "call"
                                          << "DL0 ABC"
                                          << "";
    QTest::newRow("url https") << "url"
                               << "https://db.example.org/api/telemetry/"
                               << "https://db.example.org/api/telemetry/";
    QTest::newRow("url ftp") << "url"
                             << "ftp://db.example.org/"
                             << "";
    QTest::newRow("url without host") << "url"
                                      << "http:///x"
                                      << "";
    QTest::newRow("url a path") << "url"
                                << "/tmp/x"
                                << "";
}

void TestStation::parsesValues() {
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QString got;
    QString error;
    if (kind == u"lat") {
        const Result<double> r = parseLatitude(text);
        got = r.ok() ? QString::number(r.value) : QString();
        error = r.error;
    } else if (kind == u"lon") {
        const Result<double> r = parseLongitude(text);
        got = r.ok() ? QString::number(r.value) : QString();
        error = r.error;
    } else if (kind == u"norad") {
        const Result<int> r = parseNoradId(text);
        got = r.ok() ? QString::number(r.value) : QString();
        error = r.error;
    } else if (kind == u"call") {
        const Result<QString> r = parseCallsign(text);
        got = r.value;
        error = r.error;
    } else {
        const Result<QUrl> r = parseServerUrl(text);
        got = r.ok() ? r.value.toString() : QString();
        error = r.error;
    }
    QCOMPARE(got, expected);
    // A refusal always says why, naming what was typed.
    QCOMPARE(error.isEmpty(), !expected.isEmpty());
    if (!error.isEmpty())
        QVERIFY2(error.contains(text.trimmed()), qPrintable(error));
}

void TestStation::refusedUrlHidesItsSecret_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("password") << "ftp://op:s3cret@db.example.org/write?db=a";
    QTest::newRow("token") << "influx://db.example.org/api/v2/write?org=o&token=s3cret";
    QTest::newRow("p") << "udp://db.example.org/write?db=a&u=op&p=s3cret";
    QTest::newRow("unreadable") << "http://op:s3cret@[db.example.org/";
}

void TestStation::refusedUrlHidesItsSecret() {
    QFETCH(QString, text);
    const Result<QUrl> refused = parseServerUrl(text);
    QVERIFY(!refused.ok());
    QVERIFY2(!refused.error.contains(QStringLiteral("s3cret")), qPrintable(refused.error));
    QVERIFY2(refused.error.contains(QStringLiteral("db.example.org")), qPrintable(refused.error));
}

void TestStation::readsKeysOverDefaults() {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("program.ini"));
    const QString user = dir.filePath(QStringLiteral("user.ini"));
    QVERIFY(place(program, "# program\nSTATION_CALLSIGN=DL0PRG\nNORAD_ID=99999\n"
                           "INFLUX_URL=http://127.0.0.1:8086/write?db=s\nIMAGE_PATH=x\n"));
    QVERIFY(place(user, "station_callsign = dl0usr\r\nSTATION_LATITUDE=51.02\r\n"
                        "STATION_LONGITUDE=-0.125\r\nINFLUX_URL=\r\nSIDS_URL\r\n"));

    const StationRead read = readStationSettings({program, user});
    QVERIFY(read.problems.isEmpty());
    QCOMPARE(read.settings.callsign, QStringLiteral("DL0USR"));
    QCOMPARE(read.settings.latitude, std::optional<double>(51.02));
    QCOMPARE(read.settings.longitude, std::optional<double>(-0.125));
    QCOMPARE(read.settings.noradId, std::optional<int>(99999));
    QCOMPARE(read.settings.sidsUrl, defaultSidsUrl());
    QVERIFY(read.settings.influxUrl.isEmpty()); // the user's empty value clears it
}

void TestStation::badValueKeepsTheOneBefore() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("conf.ini"));
    QVERIFY(place(ini, "STATION_LATITUDE=12.5\nSTATION_LATITUDE=95\nSIDS_URL=file:///etc/x\n"));

    const StationRead read = readStationSettings({ini});
    QCOMPARE(read.settings.latitude, std::optional<double>(12.5));
    QCOMPARE(read.settings.sidsUrl, defaultSidsUrl());
    QCOMPARE(read.problems.size(), 2);
    QVERIFY2(read.problems[0].contains(QStringLiteral("line 2: STATION_LATITUDE")),
             qPrintable(read.problems[0]));
    QVERIFY2(read.problems[1].contains(QStringLiteral("line 3: SIDS_URL")),
             qPrintable(read.problems[1]));
}

void TestStation::writesInPlaceKeepingOtherLines() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("sub/conf.ini"));
    StationSettings station;
    station.callsign = QStringLiteral("DL0ABC");
    station.latitude = 51.02;
    station.longitude = -0.125;
    station.noradId = 99999;
    station.influxUrl = QStringLiteral("http://127.0.0.1:8086/write?db=s");

    // Made with its folder when missing; reads back the same.
    QVERIFY(writeStationSettings(ini, station).ok());
    QCOMPARE(readStationSettings({ini}).settings, station);

    // Other lines, comments and their order stay; a key present is changed where it stands.
    QVERIFY(place(ini, "# mine\nIMAGE_PATH=shots\nnorad_id = 1\nSCREENSHOT=NO\n"));
    station.noradId = 43017;
    QVERIFY(writeStationSettings(ini, station).ok());
    const QByteArray written = contentOf(ini);
    QVERIFY2(written.startsWith("# mine\nIMAGE_PATH=shots\nNORAD_ID=43017\nSCREENSHOT=NO\n"
                                "STATION_CALLSIGN=DL0ABC\n"),
             written.constData());
    QCOMPARE(readStationSettings({ini}).settings, station);
}

void TestStation::missingForUpload() {
    StationSettings station;
    QCOMPARE(::missingForUpload(station),
             QStringLiteral("the station's call sign, latitude, longitude, NORAD catalogue "
                            "number are not set"));
    station.callsign = QStringLiteral("DL0ABC");
    station.latitude = 1;
    station.longitude = 2;
    QCOMPARE(::missingForUpload(station),
             QStringLiteral("the station's NORAD catalogue number is not set"));
    station.noradId = 1;
    QVERIFY(::missingForUpload(station).isEmpty());
}

SAVREL3_TEST_MAIN(TestStation)
#include "tst_station.moc"
