// Reading conf.ini: which lines count, how key and value are cut, and what they change; the
// user's own conf.ini over the program's; where snapshots go by default.
#include "config/settings.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Writes `content` to `path`; a null content writes nothing, "<folder>" makes a folder of that
// name (opens, but cannot be read, whoever runs the test).
bool place(const QString& path, const QByteArray& content) {
    if (content.isNull())
        return true;
    if (content == "<folder>")
        return QDir().mkpath(path);
    QFile file(path);
    // Fails on a short write as well as on a failed open, so a half-written fixture stops the test
    // at the caller's QVERIFY.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Checks ReadSettings against conf.ini files written into temporary folders, plus the helpers that
// give the user's conf.ini path and the default snapshot folder.
class TestSettings : public QObject {
    Q_OBJECT

private:
    // The baseline for every row is folder /prog/ with the button shown, so a row expecting these
    // means its lines changed nothing.
    static Settings defaults() { return {QStringLiteral("/prog/"), true}; }

private Q_SLOTS:
    void readsLines_data();
    void readsLines();
    void missingFileKeepsDefaults();
    void unreadableFileKeepsDefaults();
    void userFileOverProgramFile_data();
    void userFileOverProgramFile();
    void userFileIsInTheConfigurationFolder();
    void defaultSnapshotFolder_data();
    void defaultSnapshotFolder();
};

void TestSettings::readsLines_data() {
    QTest::addColumn<QByteArray>("content");
    // "@" stands for the folder of conf.ini, "|" for the platform's separator.
    QTest::addColumn<QString>("imagePath");
    QTest::addColumn<bool>("showButton");

    const QString dflt = QStringLiteral("/prog/");
    QTest::newRow("empty file") << QByteArray() << dflt << true;
    // Keys match in any case. Spaces around the key and the value are trimmed, but tabs are not,
    // and the value keeps its case.
    QTest::newRow("key any case, value keeps its case")
        << QByteArray("image_path = /Data/Shots/\n") << QStringLiteral("/Data/Shots/") << true;
    // Only a value of yes, in any case, shows the button. NO, an empty value, YES with a trailing
    // tab, and off all hide it.
    QTest::newRow("Screenshot=yes") << QByteArray("Screenshot=yes\n") << dflt << true;
    QTest::newRow("SCREENSHOT=NO") << QByteArray("SCREENSHOT=NO\n") << dflt << false;
    QTest::newRow("SCREENSHOT= empty") << QByteArray("SCREENSHOT=\n") << dflt << false;
    QTest::newRow("blanks around key and value")
        << QByteArray("  screenshot   =   YeS  ") << dflt << true;
    // The tab stays in the value, which is then no longer yes.
    QTest::newRow("tab kept in value") << QByteArray("SCREENSHOT=YES\t\n") << dflt << false;
    // With the tab kept, the key is no longer SCREENSHOT, so the line is ignored and the default
    // true stands.
    QTest::newRow("tab kept in key") << QByteArray("\tSCREENSHOT=NO\n") << dflt << true;
    // The tab is kept in the folder as well. Because the folder then ends in a tab rather than a
    // separator, a separator is appended.
    QTest::newRow("tab kept in folder")
        << QByteArray("IMAGE_PATH=/shots/\t\n") << QStringLiteral("/shots/\t|") << true;
    // Only the first = splits the line, so the value keeps any later one.
    QTest::newRow("only the first = separates")
        << QByteArray("IMAGE_PATH=/A=B/\n") << QStringLiteral("/A=B/") << true;
    QTest::newRow("key without = changes nothing")
        << QByteArray("IMAGE_PATH\nSCREENSHOT\n") << dflt << true;
    // Only a # in the very first column makes a comment line.
    QTest::newRow("comment in column 1") << QByteArray("#SCREENSHOT=NO\n") << dflt << true;
    QTest::newRow("indented # is no comment, skipped for want of =")
        << QByteArray("  # note\nSCREENSHOT=NO\n") << dflt << false;
    QTest::newRow("# after column 1 is part of the value")
        << QByteArray("IMAGE_PATH=/data/run#2/\n") << QStringLiteral("/data/run#2/") << true;
    QTest::newRow("empty lines and comments between")
        << QByteArray("\n# folder\n\nIMAGE_PATH=/x/\n\n# button\nSCREENSHOT=no\n")
        << QStringLiteral("/x/") << false;
    // Lines are applied in order, so the last line naming a key decides its value.
    QTest::newRow("later folder wins") << QByteArray("IMAGE_PATH=/first/\nIMAGE_PATH=/second/\n")
                                       << QStringLiteral("/second/") << true;
    QTest::newRow("later button line wins, shown")
        << QByteArray("SCREENSHOT=NO\nSCREENSHOT=YES\n") << dflt << true;
    QTest::newRow("later button line wins, hidden")
        << QByteArray("SCREENSHOT=YES\nscreenshot=off\n") << dflt << false;
    // A folder that does not end in a separator gets the platform's separator appended.
    QTest::newRow("folder without separator gets one")
        << QByteArray("IMAGE_PATH=/Shots\n") << QStringLiteral("/Shots|") << true;
    // A relative folder is joined to the folder that holds conf.ini.
    QTest::newRow("relative folder beside conf.ini")
        << QByteArray("IMAGE_PATH=Shots/\n") << QStringLiteral("@/Shots/") << true;
    // An empty IMAGE_PATH puts the default back, even after an earlier line set /x/.
    QTest::newRow("empty folder means the default")
        << QByteArray("IMAGE_PATH=/x/\nIMAGE_PATH=\n") << dflt << true;
    // Keys must match whole, so IMAGE, PATH and SCREENSHOTS are not read.
    QTest::newRow("other keys skipped")
        << QByteArray("IMAGE=/x/\nPATH=/y/\nSCREENSHOTS=NO\n") << dflt << true;
    // The carriage return goes with the line end, so the values are exactly /x/ and NO.
    QTest::newRow("CR LF line ends")
        << QByteArray("IMAGE_PATH=/x/\r\nSCREENSHOT=NO\r\n") << QStringLiteral("/x/") << false;
    // The mark is skipped, so the first key is still recognised.
    QTest::newRow("byte order mark before the first key")
        << QByteArray("\xEF\xBB\xBFSCREENSHOT=NO\n") << dflt << false;
    QTest::newRow("last line without line end")
        << QByteArray("SCREENSHOT=YES\nSCREENSHOT=NO") << dflt << false;
    // The file is read as UTF-8, so the two bytes C3 A4 become the single character in the
    // expected folder.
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

    // The separator placeholder is replaced first, so characters in the temporary path inserted
    // afterwards are never rewritten.
    imagePath.replace(QLatin1Char('|'), QDir::separator());
    imagePath.replace(QLatin1Char('@'), dir.path());
    const Settings got = ReadSettings(ini, defaults());
    QCOMPARE(got.imagePath, imagePath);
    QCOMPARE(got.showSnapshotButton, showButton);
}

void TestSettings::missingFileKeepsDefaults() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Defaults with the button hidden show that a missing file keeps what the caller passed rather
    // than resetting it to true.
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

void TestSettings::userFileOverProgramFile_data() {
    QTest::addColumn<QByteArray>("programFile"); // null: no file
    QTest::addColumn<QByteArray>("userFile");    // null: no file, "<folder>": unreadable
    // "@P" stands for the program file's folder, "@U" for the user file's, "|" for the
    // platform's separator.
    QTest::addColumn<QString>("imagePath");
    QTest::addColumn<bool>("showButton");

    const QString dflt = QStringLiteral("/prog/");
    // Files are read in list order, program file first, and each key is taken from the last file
    // that sets it.
    QTest::newRow("no file at all") << QByteArray() << QByteArray() << dflt << true;
    QTest::newRow("program file only") << QByteArray("IMAGE_PATH=/a/\nSCREENSHOT=NO\n")
                                       << QByteArray() << QStringLiteral("/a/") << false;
    QTest::newRow("user file only") << QByteArray() << QByteArray("IMAGE_PATH=/b/\nSCREENSHOT=NO\n")
                                    << QStringLiteral("/b/") << false;
    QTest::newRow("both files, user wins")
        << QByteArray("IMAGE_PATH=/a/\nSCREENSHOT=NO\n")
        << QByteArray("IMAGE_PATH=/b/\nSCREENSHOT=YES\n") << QStringLiteral("/b/") << true;
    // A key set only in the program file survives a user file that does not mention it.
    QTest::newRow("both files, each key from where it is set")
        << QByteArray("IMAGE_PATH=/a/\n") << QByteArray("SCREENSHOT=NO\n") << QStringLiteral("/a/")
        << false;
    // An unreadable user file is skipped without undoing the program file's values.
    QTest::newRow("unreadable user file keeps the program file's")
        << QByteArray("IMAGE_PATH=/a/\nSCREENSHOT=NO\n") << QByteArray("<folder>")
        << QStringLiteral("/a/") << false;
    // A relative folder is resolved against the folder of the file that sets it. Here the program
    // file's shots has no trailing separator, so one is appended.
    QTest::newRow("relative folder of the program file beside it")
        << QByteArray("IMAGE_PATH=shots\n") << QByteArray("SCREENSHOT=YES\n")
        << QStringLiteral("@P/shots|") << true;
    QTest::newRow("relative folder of the user file beside it")
        << QByteArray("IMAGE_PATH=/a/\n") << QByteArray("IMAGE_PATH=shots/\n")
        << QStringLiteral("@U/shots/") << true;
    // An empty folder in the later file restores the default instead of keeping the earlier file's
    // /a/.
    QTest::newRow("empty folder in the user file means the default")
        << QByteArray("IMAGE_PATH=/a/\n") << QByteArray("IMAGE_PATH=\n") << dflt << true;
}

void TestSettings::userFileOverProgramFile() {
    QFETCH(QByteArray, programFile);
    QFETCH(QByteArray, userFile);
    QFETCH(QString, imagePath);
    QFETCH(bool, showButton);

    QTemporaryDir program;
    QTemporaryDir user;
    QVERIFY(program.isValid() && user.isValid());
    const QString programIni = program.filePath(QStringLiteral("conf.ini"));
    const QString userIni = user.filePath(QStringLiteral("conf.ini"));
    // place returns true for null content, so rows without a file still pass this check.
    QVERIFY(place(programIni, programFile));
    QVERIFY(place(userIni, userFile));

    imagePath.replace(QLatin1Char('|'), QDir::separator());
    imagePath.replace(QStringLiteral("@P"), program.path());
    imagePath.replace(QStringLiteral("@U"), user.path());
    const Settings got = ReadSettings(QStringList{programIni, userIni}, defaults());
    QCOMPARE(got.imagePath, imagePath);
    QCOMPARE(got.showSnapshotButton, showButton);
}

void TestSettings::userFileIsInTheConfigurationFolder() {
    // The test main points XDG_CONFIG_HOME at a temporary folder.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!config.isEmpty());
    // Makes sure the test never reads or overwrites the real user's conf.ini under ~/.config.
    QVERIFY(!config.startsWith(QDir::homePath() + QStringLiteral("/.config")));
    QCOMPARE(userSettingsPath(), config + QStringLiteral("/savrel3-decoder/conf.ini"));
    // The Pictures folder of the tests is theirs too, so no window test makes ~/Pictures.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QCOMPARE(QFileInfo(pictures).absolutePath(), QFileInfo(config).absolutePath());
}

void TestSettings::defaultSnapshotFolder_data() {
    QTest::addColumn<QString>("program"); // "writable", "missing", "read-only"
    QTest::addColumn<bool>("inPictures");
    QTest::newRow("program folder writable") << QStringLiteral("writable") << false;
    QTest::newRow("program folder missing") << QStringLiteral("missing") << true;
    QTest::newRow("program folder read-only") << QStringLiteral("read-only") << true;
}

void TestSettings::defaultSnapshotFolder() {
    QFETCH(QString, program);
    QFETCH(bool, inPictures);
    if (program == QLatin1String("read-only") && ::geteuid() == 0)
        QSKIP("running as root: root may write into any folder");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString programFolder = dir.filePath(QStringLiteral("bin"));
    const QString pictures = dir.filePath(QStringLiteral("home/Pictures"));
    // A missing program folder is never created. A read-only one is created, then left with read
    // and execute bits only for its owner.
    if (program != QLatin1String("missing"))
        QVERIFY(QDir().mkpath(programFolder));
    if (program == QLatin1String("read-only"))
        QVERIFY(
            QFile::setPermissions(programFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    // The leading :: picks the free function, which the slot of the same name would otherwise
    // hide.
    const QString got = ::defaultSnapshotFolder(programFolder, pictures);
    // Write permission is restored before the comparison, because a failing QCOMPARE returns at
    // once and QTemporaryDir must still be able to remove the folder.
    QFile::setPermissions(programFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A writable program folder is kept, and a missing or read-only one falls back to the Pictures
    // folder. Either way, one separator is appended.
    QCOMPARE(got, (inPictures ? pictures : programFolder) + QDir::separator());
}

SAVREL3_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
