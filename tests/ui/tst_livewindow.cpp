// The window while it works for a while: a long batch shows its progress, keeps the window
// responsive and can be stopped; a live session (a stand-in modem on 127.0.0.1, a log being
// written) extends the navigator and the chart as beacons come, follows the newest beacon only
// while the user is on the last record, and is recorded and ended through the File menu.
#include "filesizelimit.h"
#include "testmain.h"

#include "windowharness.h"

#include "intake/kisslogreader.h"
#include "intake/livesession.h"
#include "livefixtures.h"
#include "ui/livecontroller.h"
#include "ui/trendchart.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

namespace {

using Frame = fixture::BeaconFrame;
using fixture::modemStream;
using fixture::StandInModem;

std::vector<Frame> makeBeacons(int n, std::uint64_t seed = 4) {
    return fixture::generatedBeacons(n, seed);
}

// What the Connect to Modem dialog is told to choose for the stand-in.
ModemChoice choiceOf(const StandInModem& modem) {
    ModemChoice c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = modem.port();
    return c;
}

struct LiveWindow : Harness {
    explicit LiveWindow(const QString& programDirectory)
        : Harness(programDirectory) {}
    QString statusLine() { return child<QLineEdit>(QStringLiteral("Text4"))->text(); }
    QProgressBar* progress() { return child<QProgressBar>(QStringLiteral("ProgressBar1")); }
    void connectTo(const StandInModem& modem) {
        dialogs->modem = choiceOf(modem);
        action("MenuFileConnect")->trigger();
    }
};

QString programFolder() {
    return QCoreApplication::applicationDirPath();
}

// A pass from the stand-in modem or from a log being followed, whose beacons the test hands
// over a few at a time.
struct LivePass {
    LivePass(LiveWindow& window, bool fromModem, const QString& followed)
        : h(window)
        , modem(fromModem)
        , log(followed) {}
    bool start() {
        if (modem) {
            h.connectTo(stand);
            return stand.waitForClient();
        }
        h.dialogs->followedLog = log;
        if (!fixture::writeFile(log, {}))
            return false;
        h.action("MenuFileFollow")->trigger();
        return h.window.liveSession() != nullptr;
    }
    void send(const std::vector<Frame>& beacons) {
        if (modem) {
            stand.send(modemStream(beacons));
            return;
        }
        QFile out(log);
        if (!out.open(QIODevice::Append) ||
            out.write(fixture::recorderLog(beacons, 1700000000 + sent)) < 0)
            qFatal("cannot append to the followed log");
        sent += static_cast<int>(beacons.size());
    }

    LiveWindow& h;
    bool modem;
    QString log;
    StandInModem stand;
    int sent = 0;
};

std::vector<Frame> slice(const std::vector<Frame>& beacons, int from, int to) {
    return {beacons.begin() + from, beacons.begin() + to};
}

} // namespace

class TestLiveWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() {
        // A reader that stops early leaves the feeding thread writing into a closed pipe.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // A batch read from a pipe that is fed slowly: after about half a second a progress bar
    // shows over the status line, the window goes on taking commands, the previous batch's
    // chart and counter are gone, and "Stop Loading" ends the reading with what was read.
    void longBatchShowsProgressAndStops_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("read to the end") << false;
        QTest::newRow("stopped") << true;
    }
    void longBatchShowsProgressAndStops() {
        QFETCH(bool, stop);
        LiveWindow h(programFolder());
        h.open(QStringList{writeLog(m_dir, QStringLiteral("before.kss"), 12, 100)});
        QVERIFY(!h.window.chart().drawnPoints().isEmpty());

        const QString fifo = m_dir.filePath(QStringLiteral("slow%1.kss").arg(stop));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        loggen::LogOptions options;
        options.beacons = 3000;
        const std::vector<std::uint8_t> log = loggen::generateLog(options);
        std::atomic<bool> release{false};
        std::thread writer([&] {
            QFile out(fifo);
            if (!out.open(QIODevice::WriteOnly))
                return;
            // A few bytes every 10 ms until the test has seen what it looks for (at most
            // 20 s), then the rest at once.
            QElapsedTimer fed;
            fed.start();
            std::size_t at = 0;
            while (at < log.size() / 2 && !release && fed.elapsed() < 20000) {
                const std::size_t n = std::min<std::size_t>(500, log.size() / 2 - at);
                if (out.write(reinterpret_cast<const char*>(log.data() + at),
                              static_cast<qint64>(n)) < 0)
                    return;
                out.flush();
                at += n;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            out.write(reinterpret_cast<const char*>(log.data() + at),
                      static_cast<qint64>(log.size() - at));
        });

        bool sawProgress = false;
        bool chartCleared = false;
        bool counterCleared = false;
        bool stopOffered = false;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
            if (!h.progress()->isVisible())
                return;
            sawProgress = true;
            chartCleared = h.window.chart().drawnPoints().isEmpty();
            counterCleared = h.counter().isEmpty();
            stopOffered = h.action("MenuFileStopLoading")->isEnabled();
            probe.stop();
            if (stop)
                h.action("MenuFileStopLoading")->trigger();
            release = true;
        });
        probe.start();
        h.open(QStringList{fifo}); // returns when the batch is done
        writer.join();

        QVERIFY(sawProgress);
        QVERIFY(chartCleared);
        QVERIFY(counterCleared);
        QVERIFY(stopOffered);
        QVERIFY(!h.progress()->isVisible());
        QVERIFY(!h.action("MenuFileStopLoading")->isEnabled());
        const int records = h.window.session().recordCount();
        if (stop) {
            QVERIFY2(records > 0 && records < 3000, qPrintable(QString::number(records)));
            QCOMPARE(h.statusLine(),
                     QStringLiteral("loading stopped: %1 beacons read").arg(records));
        } else {
            QCOMPARE(records, 3000);
        }
        // What was read is shown as a loaded batch.
        QCOMPARE(h.counter(), QStringLiteral("#1 / %1").arg(records));
        QCOMPARE(h.window.chart().drawnPoints().size() > 0, true);
    }

    // Beacons over TCP extend the navigator and the chart; the panel follows the newest while
    // the user is on the last record, and stays where the user put it otherwise.
    void modemBeaconsExtendTheBatch() {
        const std::vector<Frame> beacons = makeBeacons(205);
        StandInModem modem;
        LiveWindow h(programFolder());
        h.connectTo(modem);
        QTRY_VERIFY(modem.client);
        QVERIFY(h.action("MenuFileStopLive")->isEnabled());
        // Recorded although no log was chosen (unrecordedModemPassIsRecorded).
        QTRY_COMPARE(h.statusLine(), modem.address() +
                                         QStringLiteral(" connected, 0 beacons, recording to ") +
                                         QFileInfo(h.window.session().inputPath()).fileName());

        modem.send(modemStream({beacons[0], beacons[1], beacons[2]}));
        QTRY_COMPARE(h.counter(), QStringLiteral("#3 / 3"));
        QCOMPARE(h.window.shownRecord(), 3);
        QCOMPARE(h.window.selectedParameter(), 3);
        QCOMPARE(h.window.chart().drawnPoints().size(), 3);
        const QRegularExpression status(
            QRegularExpression::escape(modem.address()) +
            QStringLiteral(" connected, 3 beacons, last \\d\\d:\\d\\d:\\d\\d UTC"));
        QVERIFY2(status.match(h.statusLine()).hasMatch(), qPrintable(h.statusLine()));

        // The user goes back to record 1: new beacons leave it there.
        h.navigator()->setValue(1);
        modem.send(modemStream({beacons[3], beacons[4]}));
        QTRY_COMPARE(h.counter(), QStringLiteral("#1 / 5"));
        QCOMPARE(h.window.shownRecord(), 1);
        QTRY_COMPARE(h.window.chart().drawnPoints().size(), 5);

        // Back on the last record: the panel follows again. Two hundred beacons at once redraw
        // the chart a few times, not two hundred.
        h.navigator()->setValue(5);
        const int draws = h.window.chart().drawCount();
        modem.send(modemStream(std::vector<Frame>(beacons.begin() + 5, beacons.end())));
        QTRY_COMPARE(h.counter(), QStringLiteral("#205 / 205"));
        QCOMPARE(h.window.shownRecord(), 205);
        QTRY_COMPARE(h.window.chart().drawnPoints().size(), 205);
        QVERIFY2(h.window.chart().drawCount() - draws <= 5,
                 qPrintable(QString::number(h.window.chart().drawCount() - draws)));

        // The modem goes away: the window tries again, and says so.
        modem.client->disconnectFromHost();
        QTRY_VERIFY2(h.statusLine().startsWith(QStringLiteral("reconnecting in ")),
                     qPrintable(h.statusLine()));
        QVERIFY(h.statusLine().endsWith(QStringLiteral(": connection closed by the modem") +
                                        QStringLiteral(", recording to ") +
                                        QFileInfo(h.window.session().inputPath()).fileName()));
        h.action("MenuFileStopLive")->trigger();
        QVERIFY(!h.window.liveSession());
        QVERIFY(!h.action("MenuFileStopLive")->isEnabled());
        QCOMPARE(h.window.session().recordCount(), 205);
    }

    // "Record Live Session..." appends what is received to a log that reads back to the same
    // records and times; opening files ends the session first.
    void recordingAndOpeningFilesEndsLive() {
        QTemporaryDir dir;
        const QString recording = dir.filePath(QStringLiteral("pass.kss"));
        const std::vector<Frame> beacons = makeBeacons(4, 9);
        StandInModem modem;
        LiveWindow h(programFolder());
        h.dialogs->recording = recording;
        h.action("MenuFileRecord")->trigger();
        QVERIFY(h.statusLine().contains(QStringLiteral("the next live session is recorded to ")));
        h.connectTo(modem);
        QTRY_VERIFY(modem.client);
        QTRY_VERIFY(h.statusLine().contains(QStringLiteral(" connected")));
        QVERIFY(h.statusLine().endsWith(QStringLiteral(", recording to pass.kss")));
        modem.send(modemStream(beacons));
        QTRY_COMPARE(h.window.session().recordCount(), 4);
        // The exports are named after the recording.
        QCOMPARE(h.window.session().inputPath(), recording);

        const QString file = writeLog(m_dir, QStringLiteral("later.kss"), 5, 100);
        h.open(QStringList{file});
        QVERIFY(!h.window.liveSession());
        QCOMPARE(h.window.session().recordCount(), 5);
        QCOMPARE(h.counter(), QStringLiteral("#4 / 5")); // the position lasts across batches

        TelemetrySession back(QLocale::c());
        QVERIFY(KissLogReader(back).ReadKissLog(recording).ok());
        QCOMPARE(back.recordCount(), 4);
        for (int k = 1; k <= 4; ++k) {
            const BeaconBytes b = back.beacon(k);
            QVERIFY(
                std::equal(b.begin(), b.end(), beacons[static_cast<std::size_t>(k - 1)].begin()));
        }
    }

    // Ctrl+O and Cancel during a pass: the pass goes on, panel, chart and counter keep its
    // records, and later beacons still come in.
    void cancelledOpenKeepsThePass_data() {
        QTest::addColumn<bool>("modem");
        QTest::newRow("modem") << true;
        QTest::newRow("followed log") << false;
    }
    void cancelledOpenKeepsThePass() {
        QFETCH(bool, modem);
        QTemporaryDir dir;
        const std::vector<Frame> beacons = makeBeacons(8, 11);
        LiveWindow h(programFolder());
        LivePass pass(h, modem, dir.filePath(QStringLiteral("today.kss")));
        QVERIFY(pass.start());
        pass.send(slice(beacons, 0, 5));
        QTRY_COMPARE(h.counter(), QStringLiteral("#5 / 5"));
        QTRY_COMPARE(h.window.chart().drawnPoints().size(), 5);
        const LiveSession* running = h.window.liveSession();
        const QString shown = h.valueBox(3)->text();

        h.open(std::nullopt);
        QCOMPARE(h.dialogs->asked, 1);
        QVERIFY(h.window.liveSession() == running);
        QVERIFY(h.action("MenuFileStopLive")->isEnabled());
        QCOMPARE(h.window.session().recordCount(), 5);
        QCOMPARE(h.counter(), QStringLiteral("#5 / 5"));
        QCOMPARE(h.window.chart().drawnPoints().size(), 5);
        QCOMPARE(h.valueBox(3)->text(), shown);

        pass.send(slice(beacons, 5, 8));
        QTRY_COMPARE(h.counter(), QStringLiteral("#8 / 8"));
        QTRY_COMPARE(h.window.chart().drawnPoints().size(), 8);
        QVERIFY(h.window.liveSession() == running);
    }

    // Files chosen in the dialog, from Open Recent or dropped on the window end the pass (its
    // recording complete) and become the batch.
    void chosenFilesEndThePass_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("open") << QStringLiteral("open");
        QTest::newRow("open recent") << QStringLiteral("recent");
        QTest::newRow("drop") << QStringLiteral("drop");
    }
    void chosenFilesEndThePass() {
        QFETCH(QString, command);
        QTemporaryDir dir;
        const QString recording = dir.filePath(QStringLiteral("pass.kss"));
        const std::vector<Frame> beacons = makeBeacons(4, 12);
        const QString file = writeLog(dir, QStringLiteral("later.kss"), 5, 100);
        LiveWindow h(programFolder());
        h.open(QStringList{file}); // a batch Open Recent can give again
        h.dialogs->recording = recording;
        h.action("MenuFileRecord")->trigger();
        LivePass pass(h, true, QString());
        QVERIFY(pass.start());
        pass.send(beacons);
        QTRY_COMPARE(h.window.session().recordCount(), 4);

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        if (command == QLatin1String("open"))
            h.open(QStringList{file});
        else if (command == QLatin1String("recent"))
            h.window.openRecentBatch(1);
        else
            QVERIFY(h.drop(mime).dropped);
        QTRY_VERIFY(!h.window.liveSession());
        QTRY_COMPARE(h.window.session().batchList(), QStringList{file});
        QTRY_COMPARE(h.counter(), QStringLiteral("#4 / 5"));
        QCOMPARE(h.window.session().recordCount(), 5);

        TelemetrySession back(QLocale::c());
        QVERIFY(KissLogReader(back).ReadKissLog(recording).ok());
        QCOMPARE(back.recordCount(), 4);
    }

    // A pass nobody chose a log for is recorded in the data folder under its UTC start time;
    // a name taken already gets a number, and no file is ever written over.
    void passLogNames_data() {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("name");
        QTest::newRow("free") << QStringList{} << QStringLiteral("20261213-140257.kss");
        QTest::newRow("taken") << QStringList{QStringLiteral("20261213-140257.kss")}
                               << QStringLiteral("20261213-140257-2.kss");
        QTest::newRow("taken twice") << QStringList{QStringLiteral("20261213-140257.kss"),
                                                    QStringLiteral("20261213-140257-2.kss")}
                                     << QStringLiteral("20261213-140257-3.kss");
        QTest::newRow("other second taken") << QStringList{QStringLiteral("20261213-140256.kss")}
                                            << QStringLiteral("20261213-140257.kss");
    }
    void passLogNames() {
        QFETCH(QStringList, taken);
        QFETCH(QString, name);
        QTemporaryDir dir;
        for (const QString& file : taken)
            QVERIFY(fixture::writeFile(dir.filePath(file), "kept"));
        // 15:02:57 in UTC+1 is 14:02:57 UTC.
        const QDateTime start(QDate(2026, 12, 13), QTime(15, 2, 57), Qt::OffsetFromUTC, 3600);
        QCOMPARE(newPassLogPath(dir.path(), start), dir.filePath(name));
        for (const QString& file : taken)
            QCOMPARE(fixture::readFile(dir.filePath(file)), QByteArray("kept"));
        QVERIFY(passLogFolder().endsWith(QStringLiteral("/savrel3-decoder/passes")));
        QVERIFY(passLogFolder().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    }

    // Connect to Modem without a recording chosen: the pass is recorded all the same, said in
    // the status line, and its exports and snapshot are named after the recording. A log
    // chosen mid-pass takes the beacons from then on; those before are in the first one.
    void unrecordedModemPassIsRecorded() {
        QTemporaryDir dir;
        const std::vector<Frame> beacons = makeBeacons(8, 13);
        StandInModem modem;
        LiveWindow h(programFolder());
        h.connectTo(modem);
        QVERIFY(modem.waitForClient());
        const QString recording = h.window.session().inputPath();
        QCOMPARE(QFileInfo(recording).absolutePath(), passLogFolder());
        const QString name = QFileInfo(recording).fileName();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}(-\\d+)?\\.kss$"))
                     .match(name)
                     .hasMatch(),
                 qPrintable(name));
        QTRY_VERIFY2(h.statusLine().endsWith(QStringLiteral(", recording to ") + name),
                     qPrintable(h.statusLine()));

        modem.send(modemStream(slice(beacons, 0, 5)));
        QTRY_COMPARE(h.window.session().recordCount(), 5);
        const QString stem = recording.chopped(4);
        // The report before the live status (reportsStayBeforeTheLiveStatus).
        auto report = [&] { return h.statusLine().section(QStringLiteral(" \u2014 "), 0, 0); };
        h.action("WriteCSVFile")->trigger();
        QCOMPARE(report(), stem + QStringLiteral(".csv has been written"));
        h.action("WriteTLMFile")->trigger();
        QCOMPARE(report(), stem + QStringLiteral(".tlm has been written"));
        h.child<QPushButton>(QStringLiteral("Command1"))->click();
        QVERIFY2(report().contains(QFileInfo(stem).fileName()) &&
                     report().endsWith(QStringLiteral(" saved")),
                 qPrintable(h.statusLine()));

        const QString chosen = dir.filePath(QStringLiteral("chosen.kss"));
        h.dialogs->recording = chosen;
        h.action("MenuFileRecord")->trigger();
        QTRY_VERIFY2(h.statusLine().endsWith(QStringLiteral(", recording to chosen.kss")),
                     qPrintable(h.statusLine()));
        QCOMPARE(h.window.session().inputPath(), chosen);
        modem.send(modemStream(slice(beacons, 5, 8)));
        QTRY_COMPARE(h.window.session().recordCount(), 8);
        h.action("MenuFileStopLive")->trigger();

        for (const auto& [log, first, count] :
             {std::tuple{recording, 0, 5}, std::tuple{chosen, 5, 3}}) {
            TelemetrySession back(QLocale::c());
            QVERIFY(KissLogReader(back).ReadKissLog(log).ok());
            QCOMPARE(back.recordCount(), count);
            for (int k = 1; k <= count; ++k) {
                const BeaconBytes b = back.beacon(k);
                QVERIFY(std::equal(b.begin(), b.end(),
                                   beacons[static_cast<std::size_t>(first + k - 1)].begin()));
            }
        }
    }

    // A log chosen with Record Live Session is the next session's only: after that modem pass
    // a followed log is not recorded at all, and another modem pass gets a log of its own.
    void recordingChoiceEndsWithItsSession_data() {
        QTest::addColumn<bool>("nextFromModem");
        QTest::newRow("then a followed log") << false;
        QTest::newRow("then another modem pass") << true;
    }
    void recordingChoiceEndsWithItsSession() {
        QFETCH(bool, nextFromModem);
        QTemporaryDir dir;
        const std::vector<Frame> beacons = makeBeacons(6, 14);
        const QString existing = dir.filePath(QStringLiteral("existing.kss"));
        QVERIFY(fixture::writeFile(existing, fixture::recorderLog(slice(beacons, 0, 2))));
        LiveWindow h(programFolder());
        h.dialogs->recording = existing;
        h.action("MenuFileRecord")->trigger();
        {
            LivePass first(h, true, QString());
            QVERIFY(first.start());
            first.send(slice(beacons, 2, 4));
            QTRY_COMPARE(h.window.session().recordCount(), 2);
            h.action("MenuFileStopLive")->trigger();
        }
        const QByteArray recorded = fixture::readFile(existing);
        TelemetrySession back(QLocale::c());
        QVERIFY(KissLogReader(back).ReadKissLog(existing).ok());
        QCOMPARE(back.recordCount(), 4);

        const QStringList passesBefore = QDir(passLogFolder()).entryList(QDir::Files);
        LivePass next(h, nextFromModem, dir.filePath(QStringLiteral("other.kss")));
        QVERIFY(next.start());
        next.send(slice(beacons, 4, 6));
        QTRY_COMPARE(h.window.session().recordCount(), 2);
        QVERIFY2(!h.statusLine().contains(QStringLiteral("existing.kss")),
                 qPrintable(h.statusLine()));
        h.action("MenuFileStopLive")->trigger();
        QCOMPARE(fixture::readFile(existing), recorded);
        const QStringList passesAfter = QDir(passLogFolder()).entryList(QDir::Files);
        QCOMPARE(passesAfter.size(), passesBefore.size() + (nextFromModem ? 1 : 0));
    }

    // A refusal or failure during a pass stays on the status line, before the live status
    // that changes with every beacon, until the user's next command; screen readers are told
    // of it as of every report.
    void reportsStayBeforeTheLiveStatus_data() {
        QTest::addColumn<bool>("modem");
        QTest::addColumn<QString>("command");
        QTest::newRow("table that cannot be written") << true << QStringLiteral("csv");
        QTest::newRow("recording onto the followed log") << false << QStringLiteral("record");
        QTest::newRow("chart onto the followed log") << false << QStringLiteral("chart");
    }
    void reportsStayBeforeTheLiveStatus() {
        QFETCH(bool, modem);
        QFETCH(QString, command);
        QTemporaryDir dir;
        const std::vector<Frame> beacons = makeBeacons(5, 15);
        LiveWindow h(programFolder());
        LivePass pass(h, modem, dir.filePath(QStringLiteral("today.kss")));
        QVERIFY(pass.start());
        pass.send(slice(beacons, 0, 2));
        QTRY_COMPARE(h.window.session().recordCount(), 2);
        const QString input = QDir::toNativeSeparators(h.window.session().inputPath());
        auto* line = h.child<QLineEdit>(QStringLiteral("Text4"));
        QSignalSpy changes(line, &QLineEdit::textChanged);

        QString report;
        if (command == QLatin1String("csv")) {
            const QString table = input.chopped(4) + QStringLiteral(".csv");
            QVERIFY(QDir().mkpath(table)); // a folder where the table goes
            h.action("WriteCSVFile")->trigger();
            report = table + QStringLiteral(" could not be written: ");
        } else if (command == QLatin1String("record")) {
            h.dialogs->recording = input;
            h.action("MenuFileRecord")->trigger();
            report = input + QStringLiteral(" is an input file; it is not overwritten");
        } else {
            h.dialogs->chartFiles.push_back(input);
            h.window.saveChartAs();
            report = input + QStringLiteral(" is an input file; it is not overwritten");
        }
        const QString separator = QStringLiteral(" \u2014 ");
        QVERIFY2(h.statusLine().startsWith(report), qPrintable(h.statusLine()));
        QVERIFY2(h.statusLine().contains(separator + pass.h.window.liveSession()->statusText()),
                 qPrintable(h.statusLine()));
        QVERIFY(!changes.isEmpty());
        QCOMPARE(changes.last().at(0).toString(), h.statusLine());
        const QString held = h.statusLine().section(separator, 0, 0);

        // The live status moves on; the report stays.
        pass.send(slice(beacons, 2, 5));
        QTRY_VERIFY2(h.statusLine().contains(QStringLiteral(" 5 beacons")),
                     qPrintable(h.statusLine()));
        QVERIFY2(h.statusLine().startsWith(held + separator), qPrintable(h.statusLine()));

        // The user's next command takes its place.
        h.action("MenuFileStopLive")->trigger();
        QVERIFY2(!h.statusLine().contains(report), qPrintable(h.statusLine()));
        QVERIFY2(h.statusLine().contains(QStringLiteral(" stopped")), qPrintable(h.statusLine()));
    }

    // A recording that cannot be made, or fails halfway (a full disk: here a file size limit),
    // is said in the status line, and "recording to" / "recorded to" are never said of it;
    // the beacons are still decoded.
    void failedRecordingIsNeverClaimed_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("chosen log is a folder") << QStringLiteral("folder");
        QTest::newRow("data folder cannot be made") << QStringLiteral("automatic");
        QTest::newRow("fails mid-pass") << QStringLiteral("mid-pass");
    }
    void failedRecordingIsNeverClaimed() {
        QFETCH(QString, failure);
        QTemporaryDir dir;
        const std::vector<Frame> beacons = makeBeacons(5, 16);
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QString blocked = dir.filePath(QStringLiteral("data"));
        QString recording = dir.filePath(QStringLiteral("pass.kss"));
        LiveWindow h(programFolder());
        if (failure == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(recording));
        } else if (failure == QLatin1String("automatic")) {
            // A file where the data folder's "savrel3-decoder" should be.
            QVERIFY(QDir().mkpath(blocked));
            QVERIFY(fixture::writeFile(blocked + QStringLiteral("/savrel3-decoder"), "a file"));
            qputenv("XDG_DATA_HOME", QFile::encodeName(blocked));
            recording.clear();
        }
        const auto restoreDataHome = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });
        if (!recording.isEmpty()) {
            h.dialogs->recording = recording;
            h.action("MenuFileRecord")->trigger();
        }
        StandInModem modem;
        h.connectTo(modem);
        QVERIFY(modem.waitForClient());
        if (recording.isEmpty())
            recording = h.window.session().inputPath();

        const QString problem =
            QDir::toNativeSeparators(recording) + QStringLiteral(" could not be written: ");
        if (failure == QLatin1String("mid-pass")) {
            // Room for the first beacon only; the process is told of the limit by EFBIG.
            modem.send(modemStream(slice(beacons, 0, 1)));
            QTRY_COMPARE(h.window.session().recordCount(), 1);
            QVERIFY(h.statusLine().endsWith(QStringLiteral(", recording to pass.kss")));
            const fixture::FileSizeLimit disk(
                static_cast<rlim_t>(QFileInfo(recording).size() + 10));
            QVERIFY(disk.isSet());
            modem.send(modemStream(slice(beacons, 1, 2)));
            QTRY_COMPARE(h.window.session().recordCount(), 2);
        } else {
            modem.send(modemStream(slice(beacons, 0, 2)));
            QTRY_COMPARE(h.window.session().recordCount(), 2);
        }
        QTRY_VERIFY2(h.statusLine().contains(problem), qPrintable(h.statusLine()));
        modem.send(modemStream(slice(beacons, 2, 5)));
        QTRY_VERIFY2(h.statusLine().contains(QStringLiteral(" 5 beacons")),
                     qPrintable(h.statusLine()));
        QVERIFY2(h.statusLine().contains(problem), qPrintable(h.statusLine()));
        QVERIFY2(!h.statusLine().contains(QStringLiteral("recording to")),
                 qPrintable(h.statusLine()));

        h.action("MenuFileStopLive")->trigger();
        QVERIFY2(h.statusLine().contains(QStringLiteral(" stopped")), qPrintable(h.statusLine()));
        QVERIFY2(h.statusLine().contains(problem), qPrintable(h.statusLine()));
        QVERIFY2(!h.statusLine().contains(QStringLiteral("recorded to")),
                 qPrintable(h.statusLine()));
        QCOMPARE(h.window.session().recordCount(), 5);
    }

    // Follow Log on a FIFO nobody writes to yet: the window goes on (the log is not waited for
    // in open()), and what a writer then sends arrives. Should the open wait after all, a
    // watchdog opens the FIFO for writing after 10 s, so the test fails instead of hanging.
    void followedFifoKeepsTheWindowGoing() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("radio.kss"));
        const QByteArray name = QFile::encodeName(fifo);
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;
        std::atomic<bool> released{false};
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> held(lock);
            if (wake.wait_for(held, std::chrono::seconds(10), [&] { return done; }))
                return;
            released = true; // before the open that would let the window go on
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        });
        auto endWatchdog = [&] {
            if (!watchdog.joinable())
                return;
            {
                const std::lock_guard<std::mutex> held(lock);
                done = true;
            }
            wake.notify_all();
            watchdog.join();
        };
        const auto guard = qScopeGuard(endWatchdog);

        LiveWindow h(programFolder());
        h.dialogs->followedLog = fifo;
        h.action("MenuFileFollow")->trigger();
        endWatchdog();
        QVERIFY2(!released, "Follow Log waited in open() for a writer");
        QVERIFY(h.window.liveSession());
        bool ran = false;
        QTimer::singleShot(0, &h.window, [&] { ran = true; });
        QTRY_VERIFY(ran);

        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const QByteArray log = fixture::recorderLog(makeBeacons(3, 17));
        const bool written = ::write(fd, log.constData(), static_cast<std::size_t>(log.size())) ==
                             static_cast<ssize_t>(log.size());
        ::close(fd);
        QVERIFY(written);
        QTRY_COMPARE(h.window.session().recordCount(), 3);
        h.action("MenuFileStopLive")->trigger();
        QVERIFY(!h.window.liveSession());
    }

    // "Follow Log...": what the log holds, then what the recorder appends.
    void followingALog() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("today.kss"));
        fixture::KissLog first;
        first.timeStamp("2019-02-13 12:00:01").beacon(fixture::Beacon().raw16(3, 101));
        QVERIFY(first.writeTo(path));
        LiveWindow h(programFolder());
        h.dialogs->followedLog = path;
        h.action("MenuFileFollow")->trigger();
        QTRY_COMPARE(h.counter(), QStringLiteral("#1 / 1"));
        QCOMPARE(h.valueBox(3)->text(), QStringLiteral("101"));
        QCOMPARE(h.window.session().inputPath(), path);

        fixture::KissLog more;
        more.timeStamp("2019-02-13 12:00:02").beacon(fixture::Beacon().raw16(3, 102));
        QFile log(path);
        QVERIFY(log.open(QIODevice::Append));
        log.write(more.bytes());
        log.close();
        QTRY_COMPARE(h.counter(), QStringLiteral("#2 / 2"));
        QCOMPARE(h.valueBox(3)->text(), QStringLiteral("102"));
        QCOMPARE(h.child<QLabel>(QStringLiteral("Label6"))->text(),
                 QStringLiteral("2019-02-13 12:00:02"));
        QVERIFY2(h.statusLine().contains(QStringLiteral(" followed, 2 beacons, last 12:00:02")),
                 qPrintable(h.statusLine()));
        h.action("MenuFileStopLive")->trigger();
        QVERIFY(!h.window.liveSession());
    }
};

SAVREL3_TEST_MAIN(TestLiveWindow)
#include "tst_livewindow.moc"
