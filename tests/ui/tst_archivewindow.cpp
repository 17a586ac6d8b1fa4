// The window's part of the archive: File > Open Archive... with each quick choice and a pass
// of the list (the records shown are the archived ones, in order), during a live pass too;
// Import into Archive... with its progress and summary; an archive that is refused or busy is
// told and changes nothing; the label of the sources that heard the beacon shown; and a live
// pass in the real window, killed with SIGKILL, is in the archive up to its last second.
#include "filesizelimit.h"
#include "testmain.h"

#include "windowharness.h"

#include "archive/archive.h"
#include "archive/archiveimport.h"
#include "archive/archivelocation.h"
#include "archive/livearchiver.h"
#include "archivefixtures.h"
#include "intake/livesession.h"
#include "livefixtures.h"
#include "ui/archivecommands.h"
#include "ui/livecontroller.h"
#include "ui/trendchart.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTreeWidget>

#include <csignal>

#include <signal.h>

namespace {

using namespace fixture::archive;

QString programFolder() {
    return QCoreApplication::applicationDirPath();
}

QByteArray frameOf(BeaconBytes b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

QByteArray frameOf(const loggen::Beacon& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

QString timeText(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Whether the window's batch is exactly `expected`, in order, bytes and times.
bool showsExactly(TelemetrySession& session, const Beacons& expected, QString& why) {
    if (session.recordCount() != static_cast<int>(expected.size())) {
        why = QStringLiteral("%1 records, %2 expected")
                  .arg(session.recordCount())
                  .arg(expected.size());
        return false;
    }
    for (int k = 1; k <= session.recordCount(); ++k) {
        const Heard& h = expected[static_cast<std::size_t>(k - 1)];
        if (frameOf(session.beacon(k)) != frameOf(h.bytes) ||
            session.rxTime(k) != (h.seconds ? timeText(*h.seconds) : QString())) {
            why = QStringLiteral("record %1 differs").arg(k);
            return false;
        }
    }
    return true;
}

// Passes as the archive makes them (600 s gap), worked out from the beacons.
std::vector<std::pair<std::int64_t, std::int64_t>> passesOf(const Beacons& sorted) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const Heard& h : sorted) {
        if (!h.seconds)
            continue;
        if (out.empty() || *h.seconds - out.back().second > 600)
            out.emplace_back(*h.seconds, *h.seconds);
        out.back().second = *h.seconds;
    }
    return out;
}

} // namespace

class TestArchiveWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_made = 0;

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        if (!fixture::writeFile(path, bytes))
            qFatal("cannot write a fixture file");
        return path;
    }
    // A new archive location in a folder of its own (not made yet).
    QString freshLocation() {
        return m_dir.filePath(QStringLiteral("case%1/archive.sqlite").arg(++m_made));
    }
    // Imports files into the archive at `location`, as the command line does.
    static bool imported(const QString& location, const QStringList& files) {
        makeArchiveFolder(location);
        Result<std::unique_ptr<Archive>> archive = Archive::open(location);
        if (!archive.ok())
            return false;
        TelemetrySession session(QLocale::c());
        return importFiles(*archive.value, session, files).archived.ok();
    }

private Q_SLOTS:
    // The window's archive is in the user's data folder.
    void defaultArchiveIsInTheDataFolder() {
        QCOMPARE(defaultArchivePath(), qEnvironmentVariable("XDG_DATA_HOME") +
                                           QStringLiteral("/savrel3-decoder/archive.sqlite"));
        Harness h(programFolder());
        QCOMPARE(h.window.archive().location(), defaultArchivePath());
        QCOMPARE(h.window.live().archiver().location(), defaultArchivePath());
        // Shown without the mnemonic's "&", as every entry of the menu.
        QCOMPARE(h.action("MenuFileOpenArchive")->text().remove(u'&'),
                 QStringLiteral("Open Archive..."));
        QCOMPARE(h.action("MenuFileImportArchive")->text().remove(u'&'),
                 QStringLiteral("Import into Archive..."));
    }

    // Each quick choice and a pass chosen from the list: the batch is exactly the archived
    // beacons of that range, in the archive's order, shown as a loaded batch, and the status
    // line names the archive and the range.
    void openArchiveChoices_data() {
        QTest::addColumn<QString>("choice");
        QTest::newRow("everything") << QStringLiteral("everything");
        QTest::newRow("last 24 hours") << QStringLiteral("last 24 hours");
        QTest::newRow("last pass") << QStringLiteral("last pass");
        QTest::newRow("first pass of the list") << QStringLiteral("list");
        QTest::newRow("range by hand") << QStringLiteral("hand");
    }
    void openArchiveChoices() {
        QFETCH(QString, choice);
        const QString location = freshLocation();
        // Two passes on the first day, two more two days later; the second file repeats
        // beacons of the first.
        const Beacons early = generated(40, 2, 61);
        const Beacons late = shifted(generated(30, 2, 62), 2 * 86400);
        const QString a =
            write(QStringLiteral("early%1.kss").arg(m_made), fileOf(early, Format::Recorder));
        const QString b = write(QStringLiteral("late%1.csv").arg(m_made),
                                fileOf(Beacons(late.begin(), late.end()), Format::Satnogs));
        const QString c = write(QStringLiteral("again%1.kss").arg(m_made),
                                fileOf(slice(early, 0, 10), Format::Recorder));
        QVERIFY(imported(location, {a, b, c}));
        const Beacons all = expectedUnion({early, late, slice(early, 0, 10)});
        const auto passes = passesOf(all);
        QVERIFY(passes.size() >= 2);
        const std::int64_t now = *all.back().seconds + 3600;

        TimeRange range;
        QString shown = QStringLiteral("everything");
        Harness h(programFolder());
        h.window.archive().setLocation(location);
        h.dialogs->archiveNow = QDateTime::fromSecsSinceEpoch(now, Qt::UTC);
        int listed = 0;
        h.dialogs->archiveRange = [&](ArchiveDialog& d) {
            listed = d.passList()->topLevelItemCount();
            if (choice == u"everything") {
                d.everything()->click();
            } else if (choice == u"last 24 hours") {
                d.lastDay()->click();
            } else if (choice == u"last pass") {
                d.lastPass()->click();
            } else if (choice == u"list") {
                d.passList()->setCurrentItem(d.passList()->topLevelItem(0));
            } else {
                d.from()->setDateTime(QDateTime::fromSecsSinceEpoch(day0 + 600, Qt::UTC));
                d.to()->setDateTime(QDateTime::fromSecsSinceEpoch(now, Qt::UTC));
            }
            return d.canOpen();
        };
        if (choice == u"last 24 hours")
            range = {now - 86400, now + 1};
        else if (choice == u"last pass")
            range = {passes.back().first, passes.back().second + 1};
        else if (choice == u"list")
            range = {passes.front().first, passes.front().second + 1};
        else if (choice == u"hand")
            range = {day0 + 600, now};
        if (range.bounded())
            shown = timeText(*range.from) + QStringLiteral(" to ") + timeText(*range.to);

        h.action("MenuFileOpenArchive")->trigger();
        QCOMPARE(listed, static_cast<int>(passes.size()));
        const Beacons expected = inRange(all, range);
        QVERIFY(!expected.empty());
        QString why;
        QVERIFY2(showsExactly(h.window.session(), expected, why), qPrintable(why));
        QCOMPARE(h.statusLine(),
                 QStringLiteral("%1, %2: %3 beacons").arg(location, shown).arg(expected.size()));
        // Shown as a loaded batch: the chart, the counter and "5V Current".
        QCOMPARE(h.window.selectedParameter(), 3);
        QCOMPARE(h.window.chart().drawnPoints().size(), static_cast<qsizetype>(expected.size()));
        QVERIFY(h.window.shownRecord() >= 1);
        // The table is named after the archive, as the command line names it.
        h.action("WriteCSVFile")->trigger();
        QCOMPARE(h.statusLine(), location.chopped(7) + QStringLiteral(".csv has been written"));
    }

    // A cancelled dialog changes nothing; during a live pass, opening the archive ends the
    // pass only once a range was chosen, and the pass's beacons are archived by then.
    void openArchiveDuringALivePass() {
        const std::vector<fixture::BeaconFrame> beacons = fixture::generatedBeacons(5, 63);
        fixture::StandInModem modem;
        Harness h(programFolder());
        const QString location = h.window.live().archiver().location();
        ModemChoice c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = modem.port();
        h.dialogs->modem = c;
        h.action("MenuFileConnect")->trigger();
        QVERIFY(modem.waitForClient());
        modem.send(fixture::modemStream(beacons));
        QTRY_COMPARE(h.window.session().recordCount(), 5);
        const LiveSession* running = h.window.liveSession();

        h.dialogs->archiveRange = [](ArchiveDialog&) { return false; };
        h.action("MenuFileOpenArchive")->trigger();
        QVERIFY(h.window.liveSession() == running);
        QCOMPARE(h.window.session().recordCount(), 5);

        h.dialogs->archiveRange = [](ArchiveDialog& d) {
            d.everything()->click();
            return true;
        };
        h.action("MenuFileOpenArchive")->trigger();
        QVERIFY(!h.window.liveSession());
        QVERIFY2(h.window.session().recordCount() >= 5,
                 qPrintable(QString::number(h.window.session().recordCount())));
        // The pass's beacons are the archive's newest.
        const int n = h.window.session().recordCount();
        for (int i = 0; i < 5; ++i)
            QCOMPARE(frameOf(h.window.session().beacon(n - 4 + i)),
                     frameOf(beacons[static_cast<std::size_t>(i)]));
        h.navigator()->setValue(n);
        QCOMPARE(h.child<QLabel>(QStringLiteral("LabelSources"))->text(),
                 QStringLiteral("Heard by: ") + modem.address());
        QVERIFY(h.statusLine().startsWith(location + QStringLiteral(", everything: ")));

        // A cancelled Open Kissfile reads a batch's files again; this one has none, and stays.
        h.open(std::nullopt);
        QCOMPARE(h.window.session().recordCount(), n);
        QCOMPARE(h.window.chart().drawnPoints().size(), static_cast<qsizetype>(n));
    }

    // Import into Archive...: progress while the files are read, then "N beacons added, M
    // already archived" in a message and on the status line; the window's batch stays.
    void importShowsProgressAndSummary() {
        const QString location = freshLocation();
        const Beacons first = generated(60, 2, 64);
        const Beacons second = shifted(generated(30, 1, 65), 86400);
        const QString a = write(QStringLiteral("import-a.kss"), fileOf(first, Format::Recorder));
        const QString b = write(QStringLiteral("import-b.csv"), fileOf(second, Format::Satnogs));
        const QString again =
            write(QStringLiteral("import-c.kss"), fileOf(slice(first, 10, 20), Format::Recorder));
        Harness h(programFolder());
        h.window.archive().setLocation(location);
        h.open(QStringList{writeLog(m_dir, QStringLiteral("shown.kss"), 4, 100)});
        QCOMPARE(h.window.session().recordCount(), 4);

        QSignalSpy progress(&h.window.archive(), &ArchiveCommands::importProgressed);
        h.dialogs->importFiles = QStringList{a, b};
        h.action("MenuFileImportArchive")->trigger();
        QCOMPARE(h.dialogs->messages.size(), 1);
        QCOMPARE(h.dialogs->messages.last(),
                 QStringLiteral("90 beacons added, 0 already archived"));
        QCOMPARE(h.statusLine(), h.dialogs->messages.last());
        QVERIFY(progress.size() >= 3);
        QVERIFY(progress.first().at(0).toInt() < progress.last().at(0).toInt());
        QCOMPARE(progress.last().at(0).toInt(), progress.last().at(1).toInt());
        QCOMPARE(h.window.session().recordCount(), 4);

        h.dialogs->importFiles = QStringList{again, a};
        h.action("MenuFileImportArchive")->trigger();
        QCOMPARE(h.dialogs->messages.last(),
                 QStringLiteral("0 beacons added, 80 already archived"));

        // A file that cannot be read is named; the others are still imported.
        h.dialogs->importFiles = QStringList{m_dir.filePath(QStringLiteral("missing.kss")), again};
        h.action("MenuFileImportArchive")->trigger();
        QVERIFY2(h.dialogs->messages.last().startsWith(
                     QStringLiteral("0 beacons added, 20 already archived; could not read ") +
                     m_dir.filePath(QStringLiteral("missing.kss"))),
                 qPrintable(h.dialogs->messages.last()));

        // A cancelled dialog imports nothing and says nothing.
        h.dialogs->importFiles = std::nullopt;
        h.action("MenuFileImportArchive")->trigger();
        QCOMPARE(h.dialogs->messages.size(), 3);
    }

    // An archive the program refuses (a text file where it should be), one another program is
    // writing, a disk that fills during an import: a message says why, nothing in the archive
    // and nothing on screen changes.
    void troubleIsToldAndChangesNothing_data() {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("said");
        const QString notOurs = QStringLiteral(" is not a Savrel-3 beacon archive");
        const QString busy = QStringLiteral(
            ": nothing was imported: the archive is being written by another program");
        const QString text = QStringLiteral("text");
        const QString open = QStringLiteral("open");
        const QString import = QStringLiteral("import");
        QTest::newRow("text file: open") << text << open << notOurs;
        QTest::newRow("text file: import") << text << import << notOurs;
        QTest::newRow("another program writing: import")
            << QStringLiteral("busy") << import << busy;
        QTest::newRow("full disk: import")
            << QStringLiteral("full") << import << QStringLiteral(": nothing was imported: ");
    }
    void troubleIsToldAndChangesNothing() {
        QFETCH(QString, trouble);
        QFETCH(QString, command);
        QFETCH(QString, said);
        const QString location = freshLocation();
        const QString log =
            write(QStringLiteral("trouble%1.kss").arg(m_made),
                  fileOf(generated(trouble == u"full" ? 5000 : 10, 1, 66), Format::Recorder));
        const QString connection = QStringLiteral("writer%1").arg(m_made);
        std::optional<QSqlQuery> hold;
        if (trouble == u"text") {
            QVERIFY(QDir().mkpath(QFileInfo(location).absolutePath()));
            QVERIFY(fixture::writeFile(location, "2019-02-13 12:00:00|not an archive\r\n"));
        } else if (trouble == u"full") {
            QVERIFY(imported(location, {write(QStringLiteral("small%1.kss").arg(m_made),
                                              fileOf(generated(20, 1, 71), Format::Recorder))}));
        } else {
            QVERIFY(imported(location, {}));
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            other.setDatabaseName(location);
            QVERIFY(other.open());
            hold.emplace(other);
            QVERIFY(hold->exec(QStringLiteral("BEGIN IMMEDIATE")));
        }
        const QByteArray before = fixture::readFile(location);
        {
            Harness h(programFolder());
            h.window.archive().setLocation(location);
            h.open(QStringList{writeLog(m_dir, QStringLiteral("kept.kss"), 4, 100)});
            const QString shown = h.valueBox(3)->text();
            h.dialogs->archiveRange = [](ArchiveDialog& d) {
                d.everything()->click();
                return true;
            };
            h.dialogs->importFiles = QStringList{log};
            {
                std::optional<fixture::FileSizeLimit> disk;
                if (trouble == u"full") {
                    disk.emplace(static_cast<rlim_t>(fixture::readFile(location).size()) +
                                 64 * 1024);
                    QVERIFY(disk->isSet());
                }
                h.action(command == u"open" ? "MenuFileOpenArchive" : "MenuFileImportArchive")
                    ->trigger();
            }
            QCOMPARE(h.dialogs->messages.size(), 1);
            QVERIFY2(trouble == u"full" ? h.dialogs->messages.first().contains(said)
                                        : h.dialogs->messages.first().endsWith(said),
                     qPrintable(h.dialogs->messages.first()));
            QCOMPARE(h.statusLine(), h.dialogs->messages.first());
            QCOMPARE(h.window.session().recordCount(), 4);
            QCOMPARE(h.valueBox(3)->text(), shown);
        }
        if (hold) {
            QVERIFY(hold->exec(QStringLiteral("ROLLBACK")));
            hold.reset();
            QSqlDatabase::database(connection, false).close();
        }
        QSqlDatabase::removeDatabase(connection);
        QCOMPARE(fixture::readFile(location), before);
        if (trouble == u"full") {
            // Nothing of the import: the archive still holds its 20 beacons alone.
            Result<std::unique_ptr<Archive>> archive = Archive::open(location);
            QVERIFY2(archive.ok(), qPrintable(archive.error));
            TelemetrySession session(QLocale::c());
            QCOMPARE(archive.value->readInto(session, {}).value, std::uint64_t{20});
        }
    }

    // The label under the bottom row names where the beacon shown came from: every source of
    // an archived beacon, the file of a batch of files, the source of a live beacon.
    void sourcesOfTheBeaconShown() {
        const QString location = freshLocation();
        const Beacons heard = generated(6, 1, 67);
        const QString a = write(QStringLiteral("heard-a.kss"), fileOf(heard, Format::Recorder));
        const QString b =
            write(QStringLiteral("heard-b.kss"), fileOf(slice(heard, 3, 3), Format::Recorder));
        QVERIFY(imported(location, {a, b}));
        Harness h(programFolder());
        h.window.archive().setLocation(location);
        auto* label = h.child<QLabel>(QStringLiteral("LabelSources"));

        // A batch of files: the file of each beacon.
        h.open(QStringList{a, b});
        QCOMPARE(h.window.session().recordCount(), 9);
        h.navigator()->setValue(2);
        QCOMPARE(label->text(), QStringLiteral("From: heard-a.kss"));
        h.navigator()->setValue(8);
        QCOMPARE(label->text(), QStringLiteral("From: heard-b.kss"));
        QCOMPARE(label->toolTip(), b);

        // The archive: the beacons of b were archived from a before, so both heard them.
        h.dialogs->archiveRange = [](ArchiveDialog& d) {
            d.everything()->click();
            return true;
        };
        h.action("MenuFileOpenArchive")->trigger();
        QCOMPARE(h.window.session().recordCount(), 6);
        h.navigator()->setValue(1);
        QCOMPARE(label->text(), QStringLiteral("Heard by: heard-a.kss"));
        h.navigator()->setValue(5);
        QCOMPARE(label->text(), QStringLiteral("Heard by: heard-a.kss, heard-b.kss"));
        QCOMPARE(label->toolTip(), a + u'\n' + b);

        // A live pass: its source.
        fixture::StandInModem modem;
        ModemChoice c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = modem.port();
        h.dialogs->modem = c;
        h.action("MenuFileConnect")->trigger();
        QCOMPARE(label->text(), QString());
        QVERIFY(modem.waitForClient());
        modem.send(fixture::modemStream(fixture::generatedBeacons(2, 68)));
        QTRY_COMPARE(h.window.session().recordCount(), 2);
        QTRY_COMPARE(label->text(), QStringLiteral("Heard by: ") + modem.address());
        h.action("MenuFileStopLive")->trigger();
    }

    // A live pass whose archive refuses (a text file where the window's archive should be):
    // the pass goes on, recorded and shown; the status line says the beacons wait for the
    // archive, and once the archive takes them they are all there.
    void refusedArchiveKeepsTheLivePass() {
        QTemporaryDir dataHome;
        const QByteArray before = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", before); });
        const QString location = defaultArchivePath();
        QVERIFY(QDir().mkpath(QFileInfo(location).absolutePath()));
        QVERIFY(fixture::writeFile(location, "not an archive\n"));

        const std::vector<fixture::BeaconFrame> beacons = fixture::generatedBeacons(6, 70);
        fixture::StandInModem modem;
        Harness h(programFolder());
        ModemChoice c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = modem.port();
        h.dialogs->modem = c;
        h.action("MenuFileConnect")->trigger();
        QVERIFY(modem.waitForClient());
        modem.send(fixture::modemStream({beacons.begin(), beacons.begin() + 3}));
        QTRY_COMPARE(h.window.session().recordCount(), 3);
        const QString waiting = QStringLiteral(" beacons not archived yet (tried again each "
                                               "second): ") +
                                location + QStringLiteral(" is not a Savrel-3 beacon archive");
        QTRY_VERIFY2_WITH_TIMEOUT(h.statusLine().contains(waiting), qPrintable(h.statusLine()),
                                  5000);
        QVERIFY2(h.statusLine().contains(QStringLiteral(", recording to ")),
                 qPrintable(h.statusLine()));
        QVERIFY(h.dialogs->messages.isEmpty());
        modem.send(fixture::modemStream({beacons.begin() + 3, beacons.end()}));
        QTRY_COMPARE(h.window.session().recordCount(), 6);
        QCOMPARE(fixture::readFile(location), QByteArray("not an archive\n"));

        QVERIFY(QFile::remove(location));
        QTRY_VERIFY2_WITH_TIMEOUT(!h.statusLine().contains(QStringLiteral("not archived")),
                                  qPrintable(h.statusLine()), 5000);
        h.action("MenuFileStopLive")->trigger();
        Result<std::unique_ptr<Archive>> archive = Archive::open(location);
        QVERIFY2(archive.ok(), qPrintable(archive.error));
        TelemetrySession session(QLocale::c());
        QCOMPARE(archive.value->readInto(session, {}).value, std::uint64_t{6});
        for (int k = 1; k <= 6; ++k)
            QCOMPARE(frameOf(session.beacon(k)), frameOf(beacons[static_cast<std::size_t>(k - 1)]));
    }

    // The done-when of the window's archive: the real window, as its own process, takes a
    // pass from a modem and is killed with SIGKILL; every beacon that arrived more than about
    // a second and a half before is in its archive, with its bytes and the live source.
    void killedWindowKeepsItsPass() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString data = home.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("config"))));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        const std::vector<fixture::BeaconFrame> beacons = fixture::generatedBeacons(30, 69);
        fixture::StandInModem modem;
        QProcess window;
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.start(QStringLiteral(SAVREL3_LIVE_WINDOW_DRIVER), {QString::number(modem.port())});
        QVERIFY(window.waitForStarted(10000));
        const qint64 pid = window.processId();
        const auto stop = qScopeGuard([&] {
            if (window.state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                window.waitForFinished(10000);
            }
        });
        QByteArray out;
        const auto arrived = [&] {
            out += window.readAllStandardOutput();
            const QList<QByteArray> lines = out.trimmed().split('\n');
            return lines.last().startsWith("beacons ") ? lines.last().mid(8).toInt() : 0;
        };
        QVERIFY(modem.waitForClient());

        // Sent well before the kill: these must all be archived.
        modem.send(fixture::modemStream({beacons.begin(), beacons.begin() + 20}));
        QTRY_COMPARE_WITH_TIMEOUT(arrived(), 20, 10000);
        QTest::qWait(1600);
        // Sent just before it: they may or may not be.
        modem.send(fixture::modemStream({beacons.begin() + 20, beacons.end()}));
        QTRY_COMPARE_WITH_TIMEOUT(arrived(), 30, 10000);
        QVERIFY(::kill(static_cast<pid_t>(pid), SIGKILL) == 0);
        QVERIFY(window.waitForFinished(10000));
        QCOMPARE(window.exitStatus(), QProcess::CrashExit);

        const QString location = data + QStringLiteral("/savrel3-decoder/archive.sqlite");
        Result<std::unique_ptr<Archive>> archive = Archive::open(location);
        QVERIFY2(archive.ok(), qPrintable(archive.error));
        TelemetrySession session(QLocale::c());
        std::vector<std::int64_t> ids;
        const Result<std::uint64_t> read = archive.value->readInto(session, {}, &ids);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QVERIFY2(read.value >= 20 && read.value <= 30, qPrintable(QString::number(read.value)));
        const ArchiveSource heard{ArchiveSource::Kind::Live, modem.address(), QString()};
        for (int k = 1; k <= session.recordCount(); ++k) {
            QCOMPARE(frameOf(session.beacon(k)), frameOf(beacons[static_cast<std::size_t>(k - 1)]));
            QVERIFY(!session.rxTime(k).isEmpty());
            QCOMPARE(archive.value->sourcesOf(ids[static_cast<std::size_t>(k - 1)]).value,
                     QList<ArchiveSource>{heard});
        }
    }
};

SAVREL3_TEST_MAIN(TestArchiveWindow)
#include "tst_archivewindow.moc"
