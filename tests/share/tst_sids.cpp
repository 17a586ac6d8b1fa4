// A beacon's SiDS form body, field by field and whole, worked out by hand; and the outbox items
// of a session's beacons, those without a reception time counted and left out.
#include "bytefixtures.h"
#include "intake/kisslogreader.h"
#include "livefixtures.h"
#include "loggenerator.h"
#include "programinfo.h"
#include "session/telemetrysession.h"
#include "share/sids.h"
#include "sidsserver.h"
#include "testmain.h"

#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <numeric>

namespace {

// 00, then 01 02 ... 4A: each byte its own offset, so the hex shows what was cut.
std::array<std::uint8_t, beaconLength> countingBeacon() {
    // The array starts zeroed and std::iota then counts up from 0 across it. Starting from a
    // std::uint8_t keeps each value a byte, so byte k holds k and any hex cut shows at once which
    // offsets were dropped.
    std::array<std::uint8_t, beaconLength> b{};
    std::iota(b.begin(), b.end(), std::uint8_t{0});
    return b;
}

// Expected values live in QString columns so the rows read as text. This helper turns them into
// the bytes that the sids functions return, so the two can be compared.
QByteArray latin1(const QString& text) {
    return text.toLatin1();
}

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name. QTest runs the
// private slots in the order they are declared.
class TestSids : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void timestamp_data();
    void timestamp();
    void place_data();
    void place();
    void frameWithoutTheKissByte();
    void body_data();
    void body();
    void itemsOfASession();
};

// Each row pairs a stamp as it is read with the ISO form expected from it. The fraction is padded
// or cut to three digits: ".5" becomes ".500" and ".789123" becomes ".789". An impossible day,
// text that is not a time, or text after the time must all give no value.
void TestSids::timestamp_data() {
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("expected"); // "" : no reception time
    QTest::newRow("seconds only") << QStringLiteral("2019-02-13 12:34:56")
                                  << QStringLiteral("2019-02-13T12:34:56.000Z");
    QTest::newRow("midnight") << QStringLiteral("2026-12-31 00:00:00")
                              << QStringLiteral("2026-12-31T00:00:00.000Z");
    QTest::newRow("tenths") << QStringLiteral("2019-02-13 12:34:56.5")
                            << QStringLiteral("2019-02-13T12:34:56.500Z");
    QTest::newRow("microseconds cut to milliseconds")
        << QStringLiteral("2019-02-13 12:34:56.789123")
        << QStringLiteral("2019-02-13T12:34:56.789Z");
    QTest::newRow("no stamp") << QString() << QString();
    QTest::newRow("no such day") << QStringLiteral("2019-02-30 12:00:00") << QString();
    QTest::newRow("not a time") << QStringLiteral("hello world, 2019") << QString();
    QTest::newRow("a text after the time")
        << QStringLiteral("2019-02-13 12:34:56 UTC") << QString();
}

void TestSids::timestamp() {
    QFETCH(QString, stamp);
    QFETCH(QString, expected);
    // The bytes go in as a string_view of the exact size. A null QString gives an empty view,
    // which is the "no stamp" row.
    const QByteArray text = stamp.toLatin1();
    const std::optional<QByteArray> got =
        sidsTimestamp(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    // Presence is compared first. The value is then read only when there is one, because
    // dereferencing an empty optional is undefined.
    QCOMPARE(got.has_value(), !expected.isEmpty());
    if (got)
        QCOMPARE(*got, latin1(expected));
}

// The same degrees go to both the longitude and the latitude formatter, so one row checks both
// letter pairs. The sign picks W/S and the magnitude is rounded to three decimals: -12.4996 gives
// 12.500W. In the -0.0004 row the letter follows the rounded 0.000, not the negative input, so it
// is E/N. sidsLatitude is also given -180 and writes 180.000S, so these rows fix the format, not a
// range.
void TestSids::place_data() {
    QTest::addColumn<double>("degrees");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<QString>("latitude");
    QTest::newRow("east, north") << 3.7 << QStringLiteral("3.700E") << QStringLiteral("3.700N");
    QTest::newRow("west, south") << -0.125 << QStringLiteral("0.125W") << QStringLiteral("0.125S");
    QTest::newRow("rounded to three decimals")
        << 51.0204 << QStringLiteral("51.020E") << QStringLiteral("51.020N");
    QTest::newRow("rounded up") << -12.4996 << QStringLiteral("12.500W")
                                << QStringLiteral("12.500S");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0.000E") << QStringLiteral("0.000N");
    QTest::newRow("just west of zero, rounding to zero")
        << -0.0004 << QStringLiteral("0.000E") << QStringLiteral("0.000N");
    QTest::newRow("the date line")
        << -180.0 << QStringLiteral("180.000W") << QStringLiteral("180.000S");
}

void TestSids::place() {
    QFETCH(double, degrees);
    QFETCH(QString, longitude);
    QFETCH(QString, latitude);
    QCOMPARE(sidsLongitude(degrees), latin1(longitude));
    QCOMPARE(sidsLatitude(degrees), latin1(latitude));
}

// sidsFrameHex leaves out the first byte, the 00, so 74 bytes remain. That gives 148 uppercase hex
// digits, starting at 01 and ending at 4A.
void TestSids::frameWithoutTheKissByte() {
    const auto beacon = countingBeacon();
    const QByteArray hex = sidsFrameHex(beacon);
    QCOMPARE(hex.size(), 148);
    QVERIFY(hex.startsWith("0102030405060708090A0B0C0D0E0F10"));
    QVERIFY(hex.endsWith("3F404142434445464748494A"));
}

// The expected body is a form-encoded string with its fields in a fixed order: noradID, source,
// timestamp, frame, locator=longLat, longitude, latitude, version. ':' is sent as %3A and '/' as
// %2F, as in PY2XYZ%2FP.
void TestSids::body_data() {
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<int>("norad");
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<QString>("expected"); // with VERSION for the program's version

    // The hex of the counting beacon without its first byte, the same as in
    // frameWithoutTheKissByte.
    const QString frame = QStringLiteral(
        "0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627"
        "28292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748494A");
    QTest::newRow("north-east station")
        << QStringLiteral("DL0ABC") << 51.02 << 3.7 << 99999
        << QStringLiteral("2019-02-13T12:34:56.000Z")
        << QStringLiteral(
               "noradID=99999&source=DL0ABC&timestamp=2019-02-13T12%3A34%3A56.000Z&frame=") +
               frame +
               QStringLiteral("&locator=longLat&longitude=3.700E&latitude=51.020N&version=VERSION");
    QTest::newRow("south-west station, a portable call sign")
        << QStringLiteral("PY2XYZ/P") << -12.5 << -0.125 << 43017
        << QStringLiteral("2026-12-14T02:03:04.500Z")
        << QStringLiteral("noradID=43017&source=PY2XYZ%2FP&timestamp=2026-12-14T02%3A03%3A04.500Z&"
                          "frame=") +
               frame +
               QStringLiteral("&locator=longLat&longitude=0.125W&latitude=12.500S&version=VERSION");
}

// The station is built field by field. sidsBody gets the timestamp already in ISO form and only
// encodes it. The worked rows give 51.02 as 51.020N and -0.125 as 0.125W.
void TestSids::body() {
    QFETCH(QString, callsign);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(int, norad);
    QFETCH(QString, timestamp);
    QFETCH(QString, expected);
    StationSettings station;
    station.callsign = callsign;
    station.latitude = latitude;
    station.longitude = longitude;
    station.noradId = norad;
    const QByteArray body = sidsBody(station, countingBeacon(), timestamp.toLatin1());
    // replace changes the temporary QByteArray in place. programVersion supplies data and size,
    // and the size is cast to qsizetype for the QByteArray constructor.
    QCOMPARE(body, latin1(expected).replace(
                       "VERSION", QByteArray(programVersion.data(),
                                             static_cast<qsizetype>(programVersion.size()))));
    // And as the test server reads and checks it.
    QCOMPARE(fixture::sidsFormProblem(fixture::formFields(body)), QString());
}

// The last argument of each stamp is a whole-second time. The checks show base+1 as 12:34:57, so
// the stamps give 57, 58 and 59 seconds.
void TestSids::itemsOfASession() {
    // A beacon before any time stamp, then three behind stamps a second apart.
    const std::vector<fixture::BeaconFrame> beacons = fixture::generatedBeacons(4, 7);
    std::vector<std::uint8_t> log;
    loggen::appendFrame(log, beacons[0].data(), beacons[0].size());
    for (std::size_t i = 1; i < beacons.size(); ++i) {
        loggen::appendTimeStamp(log, 1550061296 + static_cast<std::int64_t>(i));
        loggen::appendFrame(log, beacons[i].data(), beacons[i].size());
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pass.kss"));
    QVERIFY(fixture::writeFile(path, fixture::bytesOf(log)));
    TelemetrySession session(QLocale::c());
    // The reader keeps all four frames as records, including the first one, which has no stamp.
    QVERIFY(KissLogReader(session).ReadKissLog(path).ok());
    QCOMPARE(session.recordCount(), 4);

    StationSettings station;
    station.callsign = QStringLiteral("DL0ABC");
    station.latitude = 51.02;
    station.longitude = 3.7;
    station.noradId = 99999;
    // Records 1 to 4 are taken, counting from 1 and inclusive. Record 1 has no time, so it is
    // counted in withoutTime and left out. items[0..2] therefore come from records 2..4, which is
    // why record is i + 2.
    const SidsItems items = sidsItems(session, 1, 4, station);
    QCOMPARE(items.withoutTime, std::uint64_t{1});
    QCOMPARE(items.items.size(), std::size_t{3});
    for (std::size_t i = 0; i < 3; ++i) {
        const fixture::SidsForm form = fixture::formFields(items.items[i].payload);
        QCOMPARE(form.value(QStringLiteral("timestamp")),
                 QStringLiteral("2019-02-13T12:34:%1.000Z").arg(57 + i));
        // The frame field is bytes 1 to 74 of the beacon as uppercase hex, which skips the first
        // byte.
        QCOMPARE(form.value(QStringLiteral("frame")),
                 QString::fromLatin1(
                     QByteArray(reinterpret_cast<const char*>(beacons[i + 1].data()) + 1, 74)
                         .toHex()
                         .toUpper()));
        // The body as sidsBody makes it, byte for byte.
        const int record = static_cast<int>(i) + 2;
        // When a record has no time, value_or("") gives sidsBody an empty stamp. That never
        // happens here, because records 2 to 4 all have one.
        QCOMPARE(items.items[i].payload,
                 sidsBody(station, session.beacon(record),
                          sidsTimestamp(session.timeStampBytes(record)).value_or("")));
        // The key: the frame and the time as read, so the same reception is the same item.
        QCOMPARE(items.items[i].key,
                 QByteArray(reinterpret_cast<const char*>(beacons[i + 1].data()), 75) +
                     QByteArray("2019-02-13 12:34:") +
                     QByteArray::number(57 + static_cast<int>(i)));
    }
    // sidsDestination only puts "sids " before the URL. Nothing is contacted at port 1.
    QCOMPARE(sidsDestination(QStringLiteral("http://127.0.0.1:1/api/telemetry/")),
             QStringLiteral("sids http://127.0.0.1:1/api/telemetry/"));
}

SAVREL3_TEST_MAIN(TestSids)
#include "tst_sids.moc"
