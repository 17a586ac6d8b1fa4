// What the operator lets the program share: the KISS server's [HOST:]PORT as typed, and the
// switches kept in the user's settings, all off until turned on.
#include "config/sharingchoice.h"
#include "config/usersettings.h"
#include "testmain.h"

#include <QTest>

class TestSharingChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void parsesListenAddress_data();
    void parsesListenAddress();
    void offUntilTurnedOn();
    void remembersTheChoice();
    void unreadableAddressIsTheDefault();
};

void TestSharingChoice::init() {
    QSettings settings = userProgramSettings();
    settings.clear();
}

void TestSharingChoice::parsesListenAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // ListenAddress::text(), "" when refused
    QTest::addColumn<QString>("message");  // the start of the refusal

    QTest::newRow("port only is this computer") << " 8100 "
                                                << "127.0.0.1:8100"
                                                << "";
    QTest::newRow("all interfaces") << "0.0.0.0:8001"
                                    << "0.0.0.0:8001"
                                    << "";
    QTest::newRow("localhost") << "LocalHost:65535"
                               << "localhost:65535"
                               << "";
    QTest::newRow("another computer's name")
        << "kiss.example.org:8100"
        << ""
        << "\"kiss.example.org:8100\" is not an address to listen on: [HOST:]PORT is expected, "
           "HOST an IP address or localhost";
    QTest::newRow("ipv4 out of range") << "192.168.1.256:8100"
                                       << ""
                                       << "\"192.168.1.256:8100\" is not an address";
    QTest::newRow("ipv4 short") << "127.1:8100"
                                << ""
                                << "\"127.1:8100\" is not an address";
    QTest::newRow("ipv4 in brackets") << "[127.0.0.1]:8100"
                                      << ""
                                      << "\"[127.0.0.1]:8100\" is not an address";
    QTest::newRow("ipv6 in brackets") << "[::1]:1"
                                      << "[::1]:1"
                                      << "";
    QTest::newRow("port zero") << "0"
                               << ""
                               << "\"0\" is not a port: a whole number from 1 to 65535";
    QTest::newRow("port too big") << "127.0.0.1:65536"
                                  << ""
                                  << "\"65536\" is not a port: a whole number from 1 to 65535";
    QTest::newRow("port not a number") << "localhost:kiss"
                                       << ""
                                       << "\"kiss\" is not a port";
    QTest::newRow("host without port") << "localhost"
                                       << ""
                                       << "\"localhost\" is not an address to listen on: "
                                          "[HOST:]PORT is expected";
    QTest::newRow("ipv6 without brackets") << "::1:8100"
                                           << ""
                                           << "\"::1:8100\" is not an address to listen on";
    QTest::newRow("empty host") << ":8100"
                                << ""
                                << "\":8100\" is not an address to listen on";
    QTest::newRow("bad host") << "no host!:8100"
                              << ""
                              << "\"no host!:8100\" is not an address to listen on";
    QTest::newRow("empty") << ""
                           << ""
                           << "\"\" is not an address to listen on";
}

void TestSharingChoice::parsesListenAddress() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(QString, message);
    const Result<ListenAddress> parsed = parseListenAddress(text);
    if (expected.isEmpty()) {
        QVERIFY(!parsed.ok());
        QVERIFY2(parsed.error.startsWith(message), qPrintable(parsed.error));
    } else {
        QVERIFY2(parsed.ok(), qPrintable(parsed.error));
        QCOMPARE(parsed.value.text(), expected);
        QCOMPARE(parseListenAddress(parsed.value.text()).value, parsed.value);
    }
}

void TestSharingChoice::offUntilTurnedOn() {
    const SharingChoice choice = SharingChoice::last();
    QVERIFY(!choice.upload);
    QVERIFY(!choice.kissServer);
    QVERIFY(!choice.kissTimeStamps);
    QVERIFY(!choice.influx);
    QCOMPARE(choice.kissAddress.host, QStringLiteral("127.0.0.1"));
}

void TestSharingChoice::remembersTheChoice() {
    SharingChoice choice;
    choice.upload = true;
    choice.kissServer = true;
    choice.kissAddress = parseListenAddress(u"[::1]:9001").value;
    choice.kissTimeStamps = true;
    choice.remember();
    QCOMPARE(SharingChoice::last(), choice);

    choice.upload = false;
    choice.influx = true;
    choice.remember();
    QCOMPARE(SharingChoice::last(), choice);
}

void TestSharingChoice::unreadableAddressIsTheDefault() {
    {
        QSettings settings = userProgramSettings();
        settings.setValue(QStringLiteral("Sharing/kissAddress"), QStringLiteral("nowhere"));
        settings.setValue(QStringLiteral("Sharing/upload"), QStringLiteral("true"));
    }
    const SharingChoice choice = SharingChoice::last();
    QCOMPARE(choice.kissAddress, ListenAddress{});
    QVERIFY(choice.upload);
}

SAVREL3_TEST_MAIN(TestSharingChoice)
#include "tst_sharingchoice.moc"
