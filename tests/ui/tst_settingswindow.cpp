// Tools > Settings...: the station as the two conf.ini files say it, values refused as they are
// typed with the reason, uploading refused without the station, and OK writing the user's
// conf.ini in place and the switches into the program's settings; Cancel writes nothing.
#include "testmain.h"

#include "windowharness.h"

#include "config/settings.h"
#include "config/sharingchoice.h"
#include "config/station.h"
#include "config/usersettings.h"
#include "ui/settingsdialog.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

// Returns an empty QByteArray when the file cannot be opened. A missing user conf.ini therefore
// reads as empty content, and a comparison against a non-empty "before" then fails.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so a user conf.ini can be placed where no folder exists yet.
// WriteOnly truncates any earlier content. The result is false when the open fails or fewer bytes
// than given were written, and callers wrap it in QVERIFY.
bool place(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The dialog as the menu entry opens it, and its controls by name.
struct OpenDialog {
    // Finds the dialog by object name among the main window's children. qFatal stops the whole run
    // instead of failing one case, because every later step dereferences dialog.
    explicit OpenDialog(Harness& h) {
        h.action("MenuSettings")->trigger();
        dialog = h.window.findChild<SettingsDialog*>(QStringLiteral("SettingsDialog"));
        if (!dialog)
            qFatal("Settings... opened no dialog");
    }
    // findChild searches the dialog's children recursively by object name. A missing control is
    // fatal for the same reason as a missing dialog: each caller uses the pointer at once.
    template <typename T> T* child(const char* name) {
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s in the Settings dialog", name);
        return w;
    }
    QLineEdit* field(const char* name) { return child<QLineEdit>(name); }
    QCheckBox* check(const char* name) { return child<QCheckBox>(name); }
    // Types over the field's text, as the operator would.
    void type(const char* name, const QString& text) {
        // Uses key events rather than setText, so the dialog reacts to every edit as it would to
        // typing. For a field holding "DL0ABC" and the text "95", the field goes empty after
        // Delete, then reads "9", then "95".
        QLineEdit* edit = field(name);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    // An empty label text means the dialog sees no problem; every check for acceptance compares
    // against isEmpty().
    QString problem() { return child<QLabel>("SettingsProblem")->text(); }
    void ok() { QTest::mouseClick(child<QPushButton>("CommandOk"), Qt::LeftButton); }
    void cancel() { QTest::mouseClick(child<QPushButton>("CommandCancel"), Qt::LeftButton); }

    // QPointer becomes null once the dialog is destroyed. The QTRY_VERIFY(d.dialog.isNull())
    // checks after OK and Cancel rely on this.
    QPointer<SettingsDialog> dialog;
};

} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void menuEntryOpensTheDialog();
    void loadsWhatConfIniSays();
    void refusesBadValues_data();
    void refusesBadValues();
    void refusesUploadWithoutStation();
    void writesConfIniKeepingOtherLines();
    void cancelWritesNothing();
    void unwritableConfIniSavesNothing();

private:
    QString programDir() { return m_dir->path(); }

    // Replaced in init before each test function; the old QTemporaryDir deletes its folder when
    // the unique_ptr drops it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Gives each test a fresh program folder and clears the program's QSettings, so
// SharingChoice::last() starts equal to a default SharingChoice. The user conf.ini is removed both
// as a folder (unwritableConfIniSavesNothing leaves one there) and as a file.
void TestSettingsWindow::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QSettings settings = userProgramSettings();
    settings.clear();
    settings.sync();
    const QString user = userSettingsPath();
    QDir(user).removeRecursively();
    QFile::remove(user);
}

// The window holds a three-record log before the dialog opens, so the test can show that opening
// and cancelling leave the session and the shown record untouched.
void TestSettingsWindow::menuEntryOpensTheDialog() {
    Harness h(programDir());
    h.open(QStringList{writeLog(*m_dir, QStringLiteral("pass.kss"), 3, 100)});
    QCOMPARE(h.window.session().recordCount(), 3);
    const int shown = h.window.shownRecord();
    QAction* entry = h.action("MenuSettings");
    QCOMPARE(entry->text(), QStringLiteral("&Settings..."));
    OpenDialog d(h);
    QVERIFY(d.dialog->isVisible());
    // Window-modal: the dialog blocks input to the main window it belongs to.
    QCOMPARE(d.dialog->windowModality(), Qt::WindowModal);
    // Once more while it is open: the same dialog, not a second one.
    entry->trigger();
    // findChildren counts every SettingsDialog under the window; triggering the entry again must
    // not add a second one.
    QCOMPARE(h.window.findChildren<SettingsDialog*>().size(), 1);
    QVERIFY(!d.check("CheckUpload")->isChecked());
    QVERIFY(d.problem().isEmpty());
    d.cancel();
    // Polls until the QPointer clears, since the dialog may be destroyed only once events have
    // been processed.
    QTRY_VERIFY(d.dialog.isNull());
    // The batch shown before is still there.
    QCOMPARE(h.window.session().recordCount(), 3);
    QCOMPARE(h.window.shownRecord(), shown);
}

void TestSettingsWindow::loadsWhatConfIniSays() {
    // The program's file sets what the user's does not; the user's wins where both do.
    QVERIFY(place(QDir(programDir()).filePath(QStringLiteral("conf.ini")),
                  "STATION_CALLSIGN=dl0abc\nSTATION_LATITUDE=10\nNORAD_ID=99999\n"
                  "SIDS_URL=http://127.0.0.1:8000/api/telemetry/\n"));
    // The user's file uses a lower-case key, spaces around "=" and a comment line. Its latitude
    // 51.02 must win over the program's 10. The program's lower-case "dl0abc" must show as
    // "DL0ABC", and NORAD_ID and SIDS_URL, set only in the program's file, must show too.
    QVERIFY(place(userSettingsPath(), "# mine\nstation_latitude = 51.02\nSTATION_LONGITUDE=-0.125\n"
                                      "INFLUX_URL=http://127.0.0.1:8086/write?db=x\n"));
    // Stored through remember() before the window exists, so the dialog must load it. Upload and
    // time stamps stay off, while the KISS server and InfluxDB switches are on.
    SharingChoice remembered;
    remembered.kissServer = true;
    remembered.kissAddress = parseListenAddress(u"0.0.0.0:9001").value;
    remembered.influx = true;
    remembered.remember();

    Harness h(programDir());
    OpenDialog d(h);
    QCOMPARE(d.field("TextCallsign")->text(), QStringLiteral("DL0ABC"));
    QCOMPARE(d.field("TextLatitude")->text(), QStringLiteral("51.02"));
    QCOMPARE(d.field("TextLongitude")->text(), QStringLiteral("-0.125"));
    QCOMPARE(d.field("TextNorad")->text(), QStringLiteral("99999"));
    QCOMPARE(d.field("TextSidsUrl")->text(),
             QStringLiteral("http://127.0.0.1:8000/api/telemetry/"));
    QCOMPARE(d.field("TextInfluxUrl")->text(), QStringLiteral("http://127.0.0.1:8086/write?db=x"));
    QVERIFY(!d.check("CheckUpload")->isChecked());
    QVERIFY(d.check("CheckKissServer")->isChecked());
    QCOMPARE(d.field("TextKissAddress")->text(), QStringLiteral("0.0.0.0:9001"));
    QVERIFY(!d.check("CheckKissTimeStamps")->isChecked());
    QVERIFY(d.check("CheckInflux")->isChecked());
    QVERIFY(d.problem().isEmpty());
    // sharing() must rebuild the whole choice from the controls, listen address included.
    QCOMPARE(d.dialog->sharing(), remembered);

    // The default button puts the SatNOGS server back.
    QTest::mouseClick(d.child<QPushButton>("CommandSidsDefault"), Qt::LeftButton);
    QCOMPARE(d.field("TextSidsUrl")->text(), defaultSidsUrl());
    d.cancel();
}

// Each row gives the field's object name, text to type, the full problem text expected, and a
// replacement the dialog accepts. An empty replacement shows that an empty NORAD or SiDS field is
// allowed.
void TestSettingsWindow::refusesBadValues_data() {
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("right"); // typed instead, it is taken

    // -90 sits on the boundary and is accepted; 95 lies outside it.
    QTest::newRow("latitude over 90")
        << QByteArray("TextLatitude") << "95"
        << "Latitude: 95 is not a latitude: it must lie between -90 and 90"
        << "-90";
    // A comma decimal with a hemisphere letter is refused; only the plain decimal "3.7" is taken.
    QTest::newRow("longitude not a number")
        << QByteArray("TextLongitude") << "3,7E"
        << "Longitude: \"3,7E\" is not a longitude: decimal degrees are expected"
        << "3.7";
    QTest::newRow("norad not a number")
        << QByteArray("TextNorad") << "SAVREL"
        << "NORAD catalogue number: \"SAVREL\" is not a NORAD catalogue number: a whole number "
           "from 1 is expected"
        << "";
    // The replacement "dl0abc/p" is lower case with a slash, and is still accepted.
    QTest::newRow("call sign with a blank")
        << QByteArray("TextCallsign") << "DL0 ABC"
        << "Call sign: \"DL0 ABC\" is not a call sign: letters, digits, \"-\" and \"/\" are "
           "expected"
        << "dl0abc/p";
    QTest::newRow("sids not http")
        << QByteArray("TextSidsUrl") << "ftp://127.0.0.1/telemetry/"
        << "SiDS server: \"ftp://127.0.0.1/telemetry/\" is not a server's address: an http:// or "
           "https:// URL is expected"
        << "";
    // 65536 is one past the largest port. The replacement uses the bracketed IPv6 form at the
    // largest port, 65535.
    QTest::newRow("kiss port too big")
        << QByteArray("TextKissAddress") << "127.0.0.1:65536"
        << "KISS server: \"65536\" is not a port: a whole number from 1 to 65535 is expected"
        << "[::1]:65535";
}

// The KISS switch is turned on so that any save would show up: SharingChoice::last() would then
// differ from a default choice.
void TestSettingsWindow::refusesBadValues() {
    QFETCH(QByteArray, field);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, right);
    const QByteArray before = "# mine\nSTATION_CALLSIGN=DL0ABC\n";
    QVERIFY(place(userSettingsPath(), before));

    Harness h(programDir());
    OpenDialog d(h);
    d.check("CheckKissServer")->setChecked(true);
    d.type(field.constData(), typed);
    // Said as it is typed, beside the field too.
    QCOMPARE(d.problem(), message);
    // section(": ", 1) drops the field's label and keeps the rest. "Latitude: 95 is not a
    // latitude: it must lie between -90 and 90" leaves "95 is not a latitude: it must lie between
    // -90 and 90" for the tooltip.
    QCOMPARE(d.field(field.constData())->toolTip(), message.section(QStringLiteral(": "), 1));
    // A refused OK must keep the dialog open with the same problem, leave the user conf.ini byte
    // for byte as placed, and store no switches.
    d.ok();
    QVERIFY(d.dialog);
    QVERIFY(d.dialog->isVisible());
    QCOMPARE(d.problem(), message);
    QCOMPARE(contentOf(userSettingsPath()), before);
    QCOMPARE(SharingChoice::last(), SharingChoice{});

    // Put right, it is taken.
    d.type(field.constData(), right);
    QVERIFY2(d.problem().isEmpty(), qPrintable(d.problem()));
    d.ok();
    QTRY_VERIFY(d.dialog.isNull());
    QVERIFY(SharingChoice::last().kissServer);
}

// No user conf.ini exists here, since init removed it. Only call sign and latitude are given, so
// turning upload on must name the two station values still missing, and OK must create no file.
void TestSettingsWindow::refusesUploadWithoutStation() {
    Harness h(programDir());
    OpenDialog d(h);
    d.type("TextCallsign", QStringLiteral("DL0ABC"));
    d.type("TextLatitude", QStringLiteral("51.02"));
    d.check("CheckUpload")->setChecked(true);
    // Building the expected text from station() also checks that the dialog's station reflects the
    // typed fields. The literal comparison then pins the wording and the order of the missing
    // items.
    const QString missing =
        QStringLiteral("Uploading cannot be turned on: ") + missingForUpload(d.dialog->station());
    QCOMPARE(missing, QStringLiteral("Uploading cannot be turned on: the station's longitude, "
                                     "NORAD catalogue number are not set"));
    QCOMPARE(d.problem(), missing);
    d.ok();
    QVERIFY(d.dialog && d.dialog->isVisible());
    QVERIFY(!QFile::exists(userSettingsPath()));
    QVERIFY(!SharingChoice::last().upload);

    d.type("TextLongitude", QStringLiteral("3.7"));
    d.type("TextNorad", QStringLiteral("99999"));
    QVERIFY(d.problem().isEmpty());
    d.ok();
    QTRY_VERIFY(d.dialog.isNull());
    QVERIFY(SharingChoice::last().upload);
}

// The user's file holds a comment, keys the dialog does not own and a lower-case callsign key.
// Saving must rewrite the callsign line where it stands with the canonical key, keep the other
// lines in order, and append the remaining keys after them.
void TestSettingsWindow::writesConfIniKeepingOtherLines() {
    QVERIFY(place(QDir(programDir()).filePath(QStringLiteral("conf.ini")),
                  "SIDS_URL=http://127.0.0.1:8000/api/telemetry/\n"));
    QVERIFY(place(userSettingsPath(), "# my snapshots\nIMAGE_PATH=shots\nstation_callsign = OLD\n"
                                      "SCREENSHOT=no\n"));

    Harness h(programDir());
    OpenDialog d(h);
    d.type("TextCallsign", QStringLiteral("dl0abc-1"));
    d.type("TextLatitude", QStringLiteral("-12.5"));
    d.type("TextLongitude", QStringLiteral("3.7"));
    d.type("TextNorad", QStringLiteral("99999"));
    // The default button leaves SIDS_URL empty in the user's file. An empty SIDS_URL must then
    // read back as the default, even though the program's conf.ini names another server.
    QTest::mouseClick(d.child<QPushButton>("CommandSidsDefault"), Qt::LeftButton);
    d.type("TextInfluxUrl", QStringLiteral("http://127.0.0.1:8086/write?db=savrel3"));
    d.check("CheckUpload")->setChecked(true);
    d.check("CheckKissServer")->setChecked(true);
    d.type("TextKissAddress", QStringLiteral("9001"));
    d.check("CheckKissTimeStamps")->setChecked(true);
    d.check("CheckInflux")->setChecked(true);
    QVERIFY2(d.problem().isEmpty(), qPrintable(d.problem()));
    d.ok();
    QTRY_VERIFY(d.dialog.isNull());

    // The other lines as they were; SIDS_URL empty: back to the default over the program's.
    QCOMPARE(contentOf(userSettingsPath()),
             QByteArray("# my snapshots\nIMAGE_PATH=shots\nSTATION_CALLSIGN=DL0ABC-1\n"
                        "SCREENSHOT=no\nSTATION_LATITUDE=-12.5\nSTATION_LONGITUDE=3.7\n"
                        "NORAD_ID=99999\nSIDS_URL=\n"
                        "INFLUX_URL=http://127.0.0.1:8086/write?db=savrel3\n"));
    // Reads the program's file first and the user's second, the order in which the user's values
    // win.
    const StationRead read = readStationSettings(
        {QDir(programDir()).filePath(QStringLiteral("conf.ini")), userSettingsPath()});
    QVERIFY(read.problems.isEmpty());
    QCOMPARE(read.settings.sidsUrl, defaultSidsUrl());
    QCOMPARE(read.settings.noradId, std::optional<int>(99999));

    SharingChoice expected;
    expected.upload = true;
    expected.kissServer = true;
    expected.kissAddress = parseListenAddress(u"127.0.0.1:9001").value;
    expected.kissTimeStamps = true;
    expected.influx = true;
    QCOMPARE(SharingChoice::last(), expected);

    // Opened again, it shows what was saved.
    OpenDialog again(h);
    QCOMPARE(again.field("TextCallsign")->text(), QStringLiteral("DL0ABC-1"));
    QCOMPARE(again.dialog->sharing(), expected);
    again.cancel();
}

// With InfluxDB turned on but no URL, the dialog shows a problem, yet Cancel still closes it.
// Nothing is written: the file stays as placed and no "Sharing" group appears in the program's
// settings.
void TestSettingsWindow::cancelWritesNothing() {
    const QByteArray before = "IMAGE_PATH=shots\nSTATION_CALLSIGN=OLD\n";
    QVERIFY(place(userSettingsPath(), before));
    Harness h(programDir());
    OpenDialog d(h);
    d.type("TextCallsign", QStringLiteral("NEW"));
    d.type("TextLatitude", QStringLiteral("1"));
    d.check("CheckKissServer")->setChecked(true);
    d.check("CheckInflux")->setChecked(true);
    QCOMPARE(d.problem(), QStringLiteral("The InfluxDB feed cannot be turned on: the InfluxDB URL "
                                         "is not set"));
    d.cancel();
    QTRY_VERIFY(d.dialog.isNull());
    QCOMPARE(contentOf(userSettingsPath()), before);
    QCOMPARE(SharingChoice::last(), SharingChoice{});
    // Checks the settings store directly, so even an empty group written on Cancel would be
    // caught.
    QVERIFY(!userProgramSettings().childGroups().contains(QStringLiteral("Sharing")));
}

void TestSettingsWindow::unwritableConfIniSavesNothing() {
    // A folder where the user's conf.ini should be: it cannot be read nor replaced (also not
    // by root, whom permissions would not stop).
    QVERIFY(QDir().mkpath(userSettingsPath()));
    Harness h(programDir());
    OpenDialog d(h);
    d.type("TextCallsign", QStringLiteral("DL0ABC"));
    d.check("CheckKissServer")->setChecked(true);
    d.ok();
    // OK is refused with a message naming the path in native separators. The switches are not
    // stored either, so SharingChoice::last() stays default.
    QVERIFY(d.dialog && d.dialog->isVisible());
    QVERIFY2(d.problem().startsWith(QStringLiteral("Nothing was saved: ") +
                                    QDir::toNativeSeparators(userSettingsPath()) +
                                    QStringLiteral(" cannot be written: ")),
             qPrintable(d.problem()));
    QCOMPARE(SharingChoice::last(), SharingChoice{});
    d.cancel();
    // The folder survives the Cancel; the next init removes it with removeRecursively.
    QVERIFY(QFileInfo(userSettingsPath()).isDir());
}

SAVREL3_TEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
