// Reading conf.ini: which lines count, how key and value are cut, and what they change.
#include "config/settings.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSettings : public QObject {
    Q_OBJECT

private:
    static Settings defaults() { return {QStringLiteral("/prog/"), true}; }

private Q_SLOTS:
    void readsLines_data();
    void readsLines();
    void missingFileKeepsDefaults();
    void unreadableFileKeepsDefaults();
};

void TestSettings::readsLines_data() {
    QTest::addColumn<QByteArray>("content");
    // "@" stands for the folder of conf.ini, "|" for the platform's separator.
    QTest::addColumn<QString>("imagePath");
    QTest::addColumn<bool>("showButton");

    const QString dflt = QStringLiteral("/prog/");
    QTest::newRow("empty file") << QByteArray() << dflt << true;
    QTest::newRow("key any case, value keeps its case")
        << QByteArray("image_path = /Data/Shots/\n") << QStringLiteral("/Data/Shots/") << true;
    QTest::newRow("Screenshot=yes") << QByteArray("Screenshot=yes\n") << dflt << true;
    QTest::newRow("SCREENSHOT=NO") << QByteArray("SCREENSHOT=NO\n") << dflt << false;
    QTest::newRow("SCREENSHOT= empty") << QByteArray("SCREENSHOT=\n") << dflt << false;
    QTest::newRow("blanks around key and value")
        << QByteArray("  screenshot   =   YeS  ") << dflt << true;
    QTest::newRow("tab kept in value") << QByteArray("SCREENSHOT=YES\t\n") << dflt << false;
    QTest::newRow("tab kept in key") << QByteArray("\tSCREENSHOT=NO\n") << dflt << true;
    QTest::newRow("tab kept in folder")
        << QByteArray("IMAGE_PATH=/shots/\t\n") << QStringLiteral("/shots/\t|") << true;
    QTest::newRow("only the first = separates")
        << QByteArray("IMAGE_PATH=/A=B/\n") << QStringLiteral("/A=B/") << true;
    QTest::newRow("key without = changes nothing")
        << QByteArray("IMAGE_PATH\nSCREENSHOT\n") << dflt << true;
    QTest::newRow("comment in column 1") << QByteArray("#SCREENSHOT=NO\n") << dflt << true;
    QTest::newRow("indented # is no comment, skipped for want of =")
        << QByteArray("  # note\nSCREENSHOT=NO\n") << dflt << false;
    QTest::newRow("# after column 1 is part of the value")
        << QByteArray("IMAGE_PATH=/data/run#2/\n") << QStringLiteral("/data/run#2/") << true;
    QTest::newRow("empty lines and comments between")
        << QByteArray("\n# folder\n\nIMAGE_PATH=/x/\n\n# button\nSCREENSHOT=no\n")
        << QStringLiteral("/x/") << false;
    QTest::newRow("later folder wins") << QByteArray("IMAGE_PATH=/first/\nIMAGE_PATH=/second/\n")
                                       << QStringLiteral("/second/") << true;
    QTest::newRow("later button line wins, shown")
        << QByteArray("SCREENSHOT=NO\nSCREENSHOT=YES\n") << dflt << true;
    QTest::newRow("later button line wins, hidden")
        << QByteArray("SCREENSHOT=YES\nscreenshot=off\n") << dflt << false;
    QTest::newRow("folder without separator gets one")
        << QByteArray("IMAGE_PATH=/Shots\n") << QStringLiteral("/Shots|") << true;
    QTest::newRow("relative folder beside conf.ini")
        << QByteArray("IMAGE_PATH=Shots/\n") << QStringLiteral("@/Shots/") << true;
    QTest::newRow("empty folder means the default")
        << QByteArray("IMAGE_PATH=/x/\nIMAGE_PATH=\n") << dflt << true;
    QTest::newRow("other keys skipped")
        << QByteArray("IMAGE=/x/\nPATH=/y/\nSCREENSHOTS=NO\n") << dflt << true;
    QTest::newRow("CR LF line ends")
        << QByteArray("IMAGE_PATH=/x/\r\nSCREENSHOT=NO\r\n") << QStringLiteral("/x/") << false;
    QTest::newRow("byte order mark before the first key")
        << QByteArray("\xEF\xBB\xBFSCREENSHOT=NO\n") << dflt << false;
    QTest::newRow("last line without line end")
        << QByteArray("SCREENSHOT=YES\nSCREENSHOT=NO") << dflt << false;
    QTest::newRow("non-ASCII folder") << QByteArray("IMAGE_PATH=/Bilder/\xC3\xA4/\n")
                                      << QStringLiteral("/Bilder/\u00E4/") << true;
}

void TestSettings::readsLines() {
    QFETCH(QByteArray, content);
    QFETCH(QString, imagePath);
    QFETCH(bool, showButton);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("conf.ini"));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();

    imagePath.replace(QLatin1Char('|'), QDir::separator());
    imagePath.replace(QLatin1Char('@'), dir.path());
    const Settings got = ReadSettings(ini, defaults());
    QCOMPARE(got.imagePath, imagePath);
    QCOMPARE(got.showSnapshotButton, showButton);
}

void TestSettings::missingFileKeepsDefaults() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Settings hidden{QStringLiteral("/prog/"), false};
    const Settings got = ReadSettings(dir.filePath(QStringLiteral("conf.ini")), hidden);
    QCOMPARE(got.imagePath, hidden.imagePath);
    QCOMPARE(got.showSnapshotButton, false);
}

void TestSettings::unreadableFileKeepsDefaults() {
    // A folder of that name opens but cannot be read, whoever runs the test.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("conf.ini")));
    const Settings got = ReadSettings(dir.filePath(QStringLiteral("conf.ini")), defaults());
    QCOMPARE(got.imagePath, defaults().imagePath);
    QCOMPARE(got.showSnapshotButton, true);
}

SAVREL3_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
