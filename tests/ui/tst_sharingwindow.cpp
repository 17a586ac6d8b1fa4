// A live pass in the window shares what it hears behind the operator's switches: nothing while
// they are off, each beacon to a SiDS server on 127.0.0.1 when uploading is on, each frame to
// the KISS server's clients (with or without time stamp frames), each beacon to a real InfluxDB
// on 127.0.0.1, and the status line says what is shared, what waits and how many clients listen.
#include "testmain.h"

#include "windowharness.h"

#include "config/settings.h"
#include "config/sharingchoice.h"
#include "config/station.h"
#include "config/usersettings.h"
#include "influxserver.h"
#include "intake/livesession.h"
#include "livefixtures.h"
#include "share/outbox.h"
#include "share/sids.h"
#include "sidsserver.h"
#include "ui/settingsdialog.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

using Frame = fixture::BeaconFrame;
using fixture::modemStream;
using fixture::StandInModem;

ModemChoice choiceOf(const StandInModem& modem) {
    ModemChoice c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = modem.port();
    return c;
}

// Call sign, latitude, longitude and NORAD number are all set. uploadWaitsForTheStation shows that
// dropping one makes uploads wait.
StationSettings completeStation() {
    StationSettings s;
    s.callsign = QStringLiteral("DL0ABC");
    s.latitude = 51.02;
    s.longitude = -0.125;
    s.noradId = 99999;
    return s;
}

// A port nothing listens on now, for the KISS server to take.
quint16 freePort() {
    // The probe listens on a port the system picks and closes when it goes out of scope. The port
    // is free at that moment, but nothing holds it for the KISS server afterwards.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("cannot listen on 127.0.0.1");
    return probe.serverPort();
}

// The frames between FENDs, still escaped.
QList<QByteArray> framesOf(const QByteArray& stream) {
    // Splitting on the FEND byte leaves empty parts for leading, trailing or doubled FENDs, and
    // those are dropped. For example, "\xC0A\xC0\xC0B\xC0" gives "A" and "B". Escaped bytes stay
    // as they were sent.
    QList<QByteArray> frames;
    for (const QByteArray& part : stream.split('\xC0'))
        if (!part.isEmpty())
            frames << part;
    return frames;
}

struct SharingWindow : Harness {
    explicit SharingWindow(const QString& programDirectory)
        : Harness(programDirectory) {}
    // Connects to the stand-in modem as File > Connect to Modem does.
    bool connectTo(StandInModem& modem) {
        // The preset modem choice is what the Connect action uses. waitForClient reports whether
        // the window actually connected.
        dialogs->modem = choiceOf(modem);
        action("MenuFileConnect")->trigger();
        return modem.waitForClient();
    }
};

} // namespace

class TestSharingWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void nothingSharedUntilTurnedOn();
    void feedsInfluxDb();
    void uploadsEachLiveBeacon();
    void uploadWaitsForTheStation();
    void servesFramesToKissClients_data();
    void servesFramesToKissClients();
    void settingsTakeEffectDuringAPass();
    void kissAddressInUseIsSaid();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Besides the settings and the user conf.ini, removes the outbox at its default path and any files
// with the same name plus "-wal", "-shm" or "-journal". Outbox counts then start empty, and
// nothingSharedUntilTurnedOn can require that no outbox exists.
void TestSharingWindow::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QSettings settings = userProgramSettings();
    settings.clear();
    settings.sync();
    QFile::remove(userSettingsPath());
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(Outbox::defaultPath() + QLatin1StringView(suffix));
}

void TestSharingWindow::nothingSharedUntilTurnedOn() {
    // Everything set but the switches.
    QTcpServer influx; // would see a connection, were one made
    QVERIFY(influx.listen(QHostAddress::LocalHost));
    StationSettings station = completeStation();
    station.influxUrl = QStringLiteral("http://127.0.0.1:%1/write?db=x").arg(influx.serverPort());
    QVERIFY(writeStationSettings(userSettingsPath(), station).ok());

    // A followed log is a live pass as a modem's is.
    SharingWindow h(m_dir->path());
    h.dialogs->followedLog = writeLog(*m_dir, QStringLiteral("pass.kss"), 3, 100);
    h.action("MenuFileFollow")->trigger();
    QTRY_COMPARE(h.window.session().recordCount(), 3);
    QVERIFY(h.window.liveSession());
    // No feed and no server were made: no outbox either, and nothing was asked.
    QVERIFY(!QFile::exists(Outbox::defaultPath()));
    // Checked without waiting, after three records have arrived, so a feed would already have
    // tried to write.
    QVERIFY(!influx.hasPendingConnections());
    QVERIFY2(!h.statusLine().contains(QStringLiteral("InfluxDB")), qPrintable(h.statusLine()));
    QVERIFY(!h.statusLine().contains(QStringLiteral("KISS")));
    h.action("MenuFileStopLive")->trigger();
}

void TestSharingWindow::feedsInfluxDb() {
    // When no InfluxDB server can be started, the reason is passed to SAVREL3_INFLUX_MISSING.
    fixture::InfluxServer server;
    if (!server.start())
        SAVREL3_INFLUX_MISSING(server.why());
    QVERIFY(server.createDatabase(QStringLiteral("pass")));
    StationSettings station = completeStation();
    station.influxUrl = server.writeUrl(QStringLiteral("pass"));
    QVERIFY(writeStationSettings(userSettingsPath(), station).ok());
    SharingChoice choice;
    choice.influx = true;
    choice.remember();
    const std::vector<Frame> beacons = fixture::generatedBeacons(3, 8);

    // A recorder's log, followed: its beacons a second apart. (A modem's beacons in one second
    // would be one point: InfluxDB keeps one per station and time.)
    const QString log = m_dir->filePath(QStringLiteral("pass.kss"));
    QVERIFY(fixture::writeFile(log, fixture::recorderLog(beacons)));
    SharingWindow h(m_dir->path());
    h.dialogs->followedLog = log;
    h.action("MenuFileFollow")->trigger();
    QTRY_COMPARE(h.window.session().recordCount(), 3);
    // The long timeout leaves room for the writes to a real server.
    QTRY_VERIFY2_WITH_TIMEOUT(
        h.statusLine().contains(QStringLiteral("InfluxDB: 3 written, 0 waiting")),
        qPrintable(h.statusLine()), 20000);
    // One point per beacon, tagged with the station, at the beacon's reception second.
    const QJsonObject answer =
        server.query(QStringLiteral("pass"),
                     QStringLiteral("SELECT \"5V_Current\" FROM savrel3 WHERE station='DL0ABC'"));
    // Walks results[0].series[0].values. A missing piece yields an empty array, so the size check
    // fails instead of the test crashing.
    const QJsonArray values = answer.value(QStringLiteral("results"))
                                  .toArray()
                                  .at(0)
                                  .toObject()
                                  .value(QStringLiteral("series"))
                                  .toArray()
                                  .at(0)
                                  .toObject()
                                  .value(QStringLiteral("values"))
                                  .toArray();
    QCOMPARE(values.size(), 3);
    // Column 0 of each row is the time; column 1 is the selected 5V_Current value, which must
    // equal what the session holds for the same beacon.
    for (int k = 0; k < 3; ++k)
        QCOMPARE(values.at(k).toArray().at(1).toDouble(), h.window.session().value(k + 1, 3));
    h.action("MenuFileStopLive")->trigger();
}

void TestSharingWindow::uploadsEachLiveBeacon() {
    fixture::SidsServer sids;
    QVERIFY(sids.listen());
    // With the first request failing and retried, four requests must arrive in all, three of them
    // accepted.
    sids.failNext(1); // tried again a second later, and nothing is lost or sent twice
    StationSettings station = completeStation();
    station.sidsUrl = sids.url();
    QVERIFY(writeStationSettings(userSettingsPath(), station).ok());
    SharingChoice choice;
    choice.upload = true;
    choice.remember();
    const std::vector<Frame> beacons = fixture::generatedBeacons(3, 8);

    SharingWindow h(m_dir->path());
    StandInModem modem;
    QVERIFY(h.connectTo(modem));
    modem.send(modemStream(beacons));
    QTRY_COMPARE_WITH_TIMEOUT(sids.accepted().size(), 3, 20000);
    QVERIFY2(sids.problems().isEmpty(), qPrintable(sids.problems().join(u'\n')));
    QCOMPARE(sids.requests(), 4);
    for (int k = 0; k < 3; ++k) {
        const fixture::SidsForm& form = sids.accepted()[k];
        QCOMPARE(form.value(QStringLiteral("source")), QStringLiteral("DL0ABC"));
        QCOMPARE(form.value(QStringLiteral("noradID")), QStringLiteral("99999"));
        // The station's -0.125 longitude is sent as "0.125W", and 51.02 latitude as "51.020N",
        // with three decimals.
        QCOMPARE(form.value(QStringLiteral("longitude")), QStringLiteral("0.125W"));
        QCOMPARE(form.value(QStringLiteral("latitude")), QStringLiteral("51.020N"));
        // The frame without its KISS command byte.
        const auto& b = beacons[static_cast<std::size_t>(k)];
        // The expected frame is the beacon's bytes from the second on, in upper-case hex.
        QCOMPARE(form.value(QStringLiteral("frame")).toLatin1(),
                 QByteArray(reinterpret_cast<const char*>(b.data()) + 1,
                            static_cast<qsizetype>(b.size()) - 1)
                     .toHex()
                     .toUpper());
    }
    QTRY_VERIFY2(h.statusLine().contains(QStringLiteral("uploads: 3 sent, 0 waiting")),
                 qPrintable(h.statusLine()));
    // The window's archive names the station too.
    QVERIFY2(h.child<QLabel>(QStringLiteral("LabelSources"))
                 ->accessibleDescription()
                 .contains(QStringLiteral("(DL0ABC)")),
             qPrintable(h.child<QLabel>(QStringLiteral("LabelSources"))->accessibleDescription()));
    h.action("MenuFileStopLive")->trigger();
    // Acknowledged beacons wait no more.
    QCOMPARE(Outbox::open(Outbox::defaultPath()).value->counts(sidsDestination(sids.url())).value,
             (OutboxCounts{0, 3, 0}));
}

void TestSharingWindow::uploadWaitsForTheStation() {
    StationSettings station = completeStation();
    // Without a NORAD number the station is incomplete; the status line must say that uploads wait
    // and name what is missing.
    station.noradId.reset();
    QVERIFY(writeStationSettings(userSettingsPath(), station).ok());
    SharingChoice choice;
    choice.upload = true;
    choice.remember();

    SharingWindow h(m_dir->path());
    StandInModem modem;
    QVERIFY(h.connectTo(modem));
    QTRY_VERIFY2(h.statusLine().contains(QStringLiteral(
                     "uploads wait: the station's NORAD catalogue number is not set")),
                 qPrintable(h.statusLine()));
    h.action("MenuFileStopLive")->trigger();
}

void TestSharingWindow::servesFramesToKissClients_data() {
    QTest::addColumn<bool>("stamps");
    QTest::newRow("frames alone") << false;
    QTest::newRow("each behind its time stamp frame") << true;
}

void TestSharingWindow::servesFramesToKissClients() {
    QFETCH(bool, stamps);
    const quint16 port = freePort();
    SharingChoice choice;
    choice.kissServer = true;
    choice.kissAddress.port = port;
    choice.kissTimeStamps = stamps;
    choice.remember();
    const std::vector<Frame> beacons = fixture::generatedBeacons(3, 9);

    SharingWindow h(m_dir->path());
    StandInModem modem;
    QVERIFY(h.connectTo(modem));
    // A client connected before any beacon arrives must receive every frame; the status line
    // counts it as "1 client".
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(10000));
    const QString serving = QStringLiteral("KISS server on 127.0.0.1:%1, 1 client").arg(port);
    QTRY_VERIFY2(h.statusLine().contains(serving), qPrintable(h.statusLine()));

    modem.send(modemStream(beacons));
    QTRY_COMPARE(h.window.session().recordCount(), 3);
    const QList<QByteArray> sent = framesOf(modemStream(beacons));
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT(
        (received += client.readAll(), framesOf(received).size() >= sent.size() * (stamps ? 2 : 1)),
        10000);
    const QList<QByteArray> frames = framesOf(received);
    QCOMPARE(frames.size(), sent.size() * (stamps ? 2 : 1));
    for (qsizetype k = 0; k < sent.size(); ++k) {
        if (stamps) {
            // With stamps, each beacon's frame is preceded by one whose first byte is 0x09, and
            // the beacon's own frame follows unchanged.
            QCOMPARE(frames[2 * k].at(0), '\x09');
            QCOMPARE(frames[2 * k + 1], sent[k]);
        } else {
            QCOMPARE(frames[k], sent[k]);
        }
    }

    // The pass over, the server closes.
    h.action("MenuFileStopLive")->trigger();
    // Stopping the pass closes the KISS server, which drops the client, and the status line stops
    // naming it.
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!h.statusLine().contains(QStringLiteral("KISS server on")));
}

// Turning the KISS server on while a modem pass runs must start it as soon as OK is pressed,
// without reconnecting. Here setText fills the field with a bare port.
void TestSharingWindow::settingsTakeEffectDuringAPass() {
    SharingWindow h(m_dir->path());
    StandInModem modem;
    QVERIFY(h.connectTo(modem));
    QVERIFY(!h.statusLine().contains(QStringLiteral("KISS")));

    const quint16 port = freePort();
    h.action("MenuSettings")->trigger();
    auto* dialog = h.window.findChild<SettingsDialog*>(QStringLiteral("SettingsDialog"));
    QVERIFY(dialog);
    dialog->findChild<QCheckBox*>(QStringLiteral("CheckKissServer"))->setChecked(true);
    dialog->findChild<QLineEdit*>(QStringLiteral("TextKissAddress"))
        ->setText(QString::number(port));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CommandOk")), Qt::LeftButton);
    const QString serving = QStringLiteral("KISS server on 127.0.0.1:%1, 0 clients").arg(port);
    QTRY_VERIFY2(h.statusLine().contains(serving), qPrintable(h.statusLine()));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(10000));
    h.action("MenuFileStopLive")->trigger();
}

// The port is already held by another listener. The status line must give the failure with its
// address, while the pass goes on taking beacons and the message stays.
void TestSharingWindow::kissAddressInUseIsSaid() {
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    SharingChoice choice;
    choice.kissServer = true;
    choice.kissAddress.port = taken.serverPort();
    choice.remember();
    const std::vector<Frame> beacons = fixture::generatedBeacons(2, 10);

    SharingWindow h(m_dir->path());
    StandInModem modem;
    QVERIFY(h.connectTo(modem));
    const QString refused = QStringLiteral("the KISS server could not listen on 127.0.0.1:%1: ")
                                .arg(taken.serverPort());
    QTRY_VERIFY2(h.statusLine().contains(refused), qPrintable(h.statusLine()));
    // The pass goes on.
    modem.send(modemStream(beacons));
    QTRY_COMPARE(h.window.session().recordCount(), 2);
    QVERIFY2(h.statusLine().contains(refused), qPrintable(h.statusLine()));
    h.action("MenuFileStopLive")->trigger();
}

SAVREL3_TEST_MAIN(TestSharingWindow)
#include "tst_sharingwindow.moc"
