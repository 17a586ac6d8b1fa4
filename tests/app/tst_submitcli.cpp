// savrel3-decode --submit run as a user runs it, against the test SiDS server on 127.0.0.1:
// each beacon of the files (or of an archive range) received once with the right fields, and
// not again when the command is run again; a rejection kept and not retried; a server that
// fails or is down, with nothing lost; --dry-run; the station from conf.ini and the command
// line; and bad values. Every run has its own data and configuration folders, so its own
// outbox.

#include "livefixtures.h"
#include "programfixtures.h"
#include "programinfo.h"
#include "share/outbox.h"
#include "sidsserver.h"
#include "testmain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Path of the program under test, fixed when the suite is built; every run below starts this
// binary with its own arguments and environment.
const QString decoder = QStringLiteral(SAVREL3_DECODE_BINARY);
using fixture::SidsForm;

// Reception time of the first timed beacon in pass.kss. Each later beacon is one second later, so
// beacon i is expected at firstSecond + i.
constexpr std::int64_t firstSecond = 1550061297; // 2019-02-13 12:34:57

// Turns a brace list of UTF-8 literals into a QStringList, so argument lists can be written as
// plain C strings.
QStringList strings(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// Station options shared by most runs. The forms must carry them as "51.020N" and "0.125W": three
// decimals, and a hemisphere letter in place of the sign.
const QStringList station = strings(
    {"--station", "DL0ABC", "--latitude", "51.02", "--longitude", "-0.125", "--norad", "99999"});

// Last line of a program's output; trimming first keeps a trailing newline from making an empty
// last line. Empty or blank text gives an empty line.
QByteArray lastLine(const QByteArray& text) {
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.last();
}

// Frame field as the server receives it: the 74 bytes that follow byte 0, as upper-case hex (148
// characters). The beacon must hold at least 75 bytes.
QString frameHex(const fixture::BeaconFrame& beacon) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(beacon.data()) + 1, 74).toHex().toUpper());
}

// Timestamp field for a whole second in UTC; the milliseconds are always written as ".000".
QString timestampOf(std::int64_t second) {
    return QDateTime::fromSecsSinceEpoch(second, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.000Z"));
}

} // namespace

// Each test starts its own test server and its own home, so no outbox, conf.ini or request count
// carries over from one test to the next.
class TestSubmitCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::vector<fixture::BeaconFrame> m_beacons; // the five with a reception time
    // Log written once in initTestCase and read by most runs: one untimed beacon, then the five in
    // m_beacons.
    QString m_log;
    // Number of homes made so far; it names each new home and also each archive file, so neither
    // repeats within a suite run.
    int m_homes = 0;

    // Fresh data and configuration folders: an outbox and a conf.ini of its own.
    QProcessEnvironment freshHome() {
        // Starts from the real environment and overrides only the XDG folders, so the program's
        // outbox and conf.ini land under this test's own folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Successive calls give home1, home2, …, each new and empty.
        const QString home = m_dir.filePath(QStringLiteral("home%1").arg(++m_homes));
        QDir().mkpath(home + QStringLiteral("/data"));
        // The configuration folder is made in advance so a test can write conf.ini before the
        // program runs.
        QDir().mkpath(home + QStringLiteral("/config/savrel3-decoder"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        return env;
    }
    // Where the program keeps its outbox for a given environment; tests check that it was not
    // created when nothing should be queued.
    static QString outboxOf(const QProcessEnvironment& env) {
        return env.value(QStringLiteral("XDG_DATA_HOME")) +
               QStringLiteral("/savrel3-decoder/outbox.sqlite");
    }
    static QString confOf(const QProcessEnvironment& env) {
        return env.value(QStringLiteral("XDG_CONFIG_HOME")) +
               QStringLiteral("/savrel3-decoder/conf.ini");
    }

    // Each accepted form is one of the five beacons, each exactly once, all fields right.
    static QString checkReceived(const QList<SidsForm>& forms,
                                 const std::vector<fixture::BeaconFrame>& beacons,
                                 std::int64_t first,
                                 const QString& callsign = QStringLiteral("DL0ABC")) {
        // A count mismatch is reported before any field is compared.
        if (forms.size() != static_cast<qsizetype>(beacons.size()))
            return QStringLiteral("%1 forms for %2 beacons").arg(forms.size()).arg(beacons.size());
        // Forms are matched by position, so the server must have accepted them in beacon order.
        // For example, forms[2] must carry timestamp first + 2 and the frame of beacons[2].
        for (std::size_t i = 0; i < beacons.size(); ++i) {
            const SidsForm& form = forms[static_cast<qsizetype>(i)];
            SidsForm expected;
            expected[QStringLiteral("noradID")] = QStringLiteral("99999");
            expected[QStringLiteral("source")] = callsign;
            expected[QStringLiteral("timestamp")] = timestampOf(first + static_cast<int>(i));
            expected[QStringLiteral("frame")] = frameHex(beacons[i]);
            expected[QStringLiteral("locator")] = QStringLiteral("longLat");
            expected[QStringLiteral("longitude")] = QStringLiteral("0.125W");
            expected[QStringLiteral("latitude")] = QStringLiteral("51.020N");
            // Version field is the program's own version string, copied byte for byte.
            expected[QStringLiteral("version")] = QString::fromLatin1(
                programVersion.data(), static_cast<qsizetype>(programVersion.size()));
            // Whole-map comparison: a missing, extra or different field fails. The message lists
            // the form's values.
            if (form != expected)
                return QStringLiteral("form %1: %2")
                    .arg(i)
                    .arg(QStringList(form.values()).join(u' '));
        }
        // Empty string means every form matched.
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // A beacon before any time stamp, then five a second apart.
        const std::vector<fixture::BeaconFrame> all = fixture::generatedBeacons(6, 26);
        m_beacons.assign(all.begin() + 1, all.end());
        m_log = m_dir.filePath(QStringLiteral("pass.kss"));
        QVERIFY(fixture::writeFile(m_log, fixture::modemStream({all.front()}) +
                                              fixture::recorderLog(m_beacons, firstSecond)));
    }

    void filesAreSubmittedOnceAndNotAgain() {
        fixture::SidsServer server;
        QVERIFY(server.listen());
        const QProcessEnvironment env = freshHome();
        const QStringList args = QStringList{QStringLiteral("--submit=") + server.url()} + station;

        // First run with --submit and no other output option: the five timed beacons go up, and
        // the untimed one is counted but not sent.
        const fixture::ServedRun first =
            fixture::runServing(decoder, args + QStringList{m_log}, env);
        QVERIFY2(first.exitCode == 0, first.err.constData());
        QCOMPARE(first.out, QByteArray()); // no table unless asked for
        QCOMPARE(server.problems(), QStringList());
        const QString received = checkReceived(server.accepted(), m_beacons, firstSecond);
        QVERIFY2(received.isEmpty(), qPrintable(received));
        QCOMPARE(lastLine(first.err),
                 "uploads to " + server.url().toUtf8() +
                     ": 5 sent, 0 waiting, 0 rejected, 1 without reception time");

        // The same command again, with the summary on standard output: nothing is sent.
        const fixture::ServedRun again = fixture::runServing(
            decoder, args + QStringList{QStringLiteral("--summary"), m_log}, env);
        QVERIFY2(again.exitCode == 0, again.err.constData());
        // Still five requests: the second run found every beacon already in the outbox and sent
        // nothing.
        QCOMPARE(server.requests(), 5);
        // With --summary the report moves to standard output, and the five are counted as already
        // in the outbox rather than as sent.
        QCOMPARE(again.out, "6 beacons from 1 files\nuploads to " + server.url().toUtf8() +
                                ": 0 sent, 0 waiting, 0 rejected, 1 without reception time, 5 "
                                "already in the outbox\n");
    }

    void rejectedIsNotRetried() {
        fixture::SidsServer server;
        QVERIFY(server.listen());
        // Only the first request gets HTTP 400 with this body; every later one is accepted.
        server.rejectNext(1, "{\"non_field_errors\": [\"duplicate frame\"]}");
        const QProcessEnvironment env = freshHome();
        const QStringList args =
            QStringList{QStringLiteral("--submit=") + server.url(), QStringLiteral("-q")} +
            station + QStringList{m_log};
        const fixture::ServedRun first = fixture::runServing(decoder, args, env);
        // A rejection makes the run end with status 3, even though the other four beacons were
        // sent.
        QCOMPARE(first.exitCode, 3);
        QVERIFY2(first.err.contains(QByteArray(
                     "the beacon of 2019-02-13 12:34:57 was rejected by " + server.url().toUtf8() +
                     " and is not sent again: HTTP 400 Bad Request: "
                     "{\"non_field_errors\": [\"duplicate frame\"]}")),
                 first.err.constData());
        // Five requests: the rejected first beacon plus the four accepted ones, which are checked
        // starting at firstSecond + 1.
        QCOMPARE(server.requests(), 5);
        const QString received = checkReceived(
            server.accepted(), {m_beacons.begin() + 1, m_beacons.end()}, firstSecond + 1);
        QVERIFY2(received.isEmpty(), qPrintable(received));

        // Same command again: the rejected beacon stays in the outbox as rejected, so there is no
        // new request, no message under -q, and status 0.
        const fixture::ServedRun again = fixture::runServing(decoder, args, env);
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.err, QByteArray());
        QCOMPARE(server.requests(), 5);
    }

    void dryRunPrintsAndSendsNothing() {
        fixture::SidsServer server;
        QVERIFY(server.listen());
        const QProcessEnvironment env = freshHome();
        const fixture::ServedRun r = fixture::runServing(
            decoder,
            QStringList{QStringLiteral("--submit=") + server.url(), QStringLiteral("--dry-run")} +
                station + QStringList{m_log},
            env);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        // Dry run contacts no one and never creates an outbox file.
        QCOMPARE(server.requests(), 0);
        QVERIFY(!QFile::exists(outboxOf(env)));
        // One line per timed beacon, each "POST <url> " followed by the encoded form, which
        // formFields parses for the same check as accepted forms.
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 5);
        QList<SidsForm> forms;
        for (const QByteArray& line : lines) {
            const QByteArray prefix = "POST " + server.url().toUtf8() + ' ';
            QVERIFY2(line.startsWith(prefix), line.constData());
            forms << fixture::formFields(line.mid(prefix.size()));
        }
        const QString printed = checkReceived(forms, m_beacons, firstSecond);
        QVERIFY2(printed.isEmpty(), qPrintable(printed));
        QCOMPARE(lastLine(r.err), QByteArray("5 requests printed, nothing sent; 1 beacons without "
                                             "reception time"));
    }

    void stationFromConfIniUnderTheOptions() {
        fixture::SidsServer server;
        QVERIFY(server.listen());
        const QProcessEnvironment env = freshHome();
        // conf.ini supplies every station value and the server URL. The IMAGE_PATH line is also
        // present in the file.
        QVERIFY(fixture::writeFile(confOf(env), "IMAGE_PATH = /nowhere\n"
                                                "STATION_CALLSIGN = PA0XYZ\n"
                                                "STATION_LATITUDE = 51.02\n"
                                                "STATION_LONGITUDE = -0.125\n"
                                                "NORAD_ID = 99999\n"
                                                "SIDS_URL = " +
                                                    server.url().toUtf8() + "\n"));
        // A bare --submit takes its URL from SIDS_URL. The form must carry DL0ABC, so the
        // lower-case --station given on the command line wins over the file's PA0XYZ.
        const fixture::ServedRun r = fixture::runServing(
            decoder, strings({"--submit", "--station", "dl0abc"}) + QStringList{m_log}, env);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QString received = checkReceived(server.accepted(), m_beacons, firstSecond);
        QVERIFY2(received.isEmpty(), qPrintable(received));
    }

    void refusedBeforeAnythingIsSent_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // Port 9 is never contacted: each row must fail while the arguments are checked, before
        // any upload.
        QTest::newRow("no station")
            << strings({"--submit=http://127.0.0.1:9/api/telemetry/", "--station", "DL0ABC"})
            << QStringLiteral(
                   "savrel3-decode: --submit: the station's latitude, longitude, NORAD catalogue "
                   "number are not set: give --station CALL, --latitude DEG, --longitude DEG and "
                   "--norad N, or set them in ");
        QTest::newRow("a server that is not http")
            << QStringList{QStringLiteral("--submit=file:///etc/passwd")} + station
            << QStringLiteral("savrel3-decode: --submit: \"file:///etc/passwd\" is not an "
                              "http:// or https:// URL; try 'savrel3-decode --help'");
        QTest::newRow("a latitude outside +-90")
            << strings({"--submit", "--latitude", "-90.5"})
            << QStringLiteral("savrel3-decode: --latitude: \"-90.5\" is not a latitude");
        QTest::newRow("a NORAD number that is not a number")
            << strings({"--submit", "--norad", "4301x"})
            << QStringLiteral("savrel3-decode: --norad: \"4301x\" is not a NORAD catalogue number");
    }
    void refusedBeforeAnythingIsSent() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const QProcessEnvironment env = freshHome();
        const fixture::ServedRun r =
            fixture::runServing(decoder, arguments + QStringList{m_log}, env);
        // Every row exits with 1, writes exactly one line to standard error ending with the help
        // hint, prints nothing on standard output, and leaves no outbox behind.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.startsWith(error.toUtf8()), r.err.constData());
        QVERIFY2(r.err.endsWith("; try 'savrel3-decode --help'\n"), r.err.constData());
        QVERIFY(!QFile::exists(outboxOf(env)));
    }

    void failingServerIsTriedAgain() {
        fixture::SidsServer server;
        QVERIFY(server.listen());
        // First two requests answer HTTP 500, and every later one succeeds.
        server.failNext(2);
        const QProcessEnvironment env = freshHome();
        const fixture::ServedRun r = fixture::runServing(
            decoder,
            QStringList{QStringLiteral("--submit=") + server.url()} + station + QStringList{m_log},
            env);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        // Waits grow from 1 s after the first failure to 2 s after the second; the whole outbox
        // stays waiting meanwhile.
        QVERIFY2(r.err.contains(QByteArray(server.url().toUtf8() +
                                           ": HTTP 500 Internal Server Error; trying again in 1 "
                                           "s (5 waiting in the outbox)\n")),
                 r.err.constData());
        QVERIFY2(r.err.contains("; trying again in 2 s (5 waiting in the outbox)\n"),
                 r.err.constData());
        // Seven requests: the two failed attempts plus one accepted request per beacon.
        QCOMPARE(server.requests(), 7);
        const QString received = checkReceived(server.accepted(), m_beacons, firstSecond);
        QVERIFY2(received.isEmpty(), qPrintable(received));
    }

    // A server that is down: the run tries again until SIGTERM, says what waits, and the next
    // run, with the server back, sends it all once.
    void stoppedWhileTheServerIsDownLosesNothing() {
        fixture::SidsServer server;
        QVERIFY(server.listen());
        // Ten minutes of refused connections, far longer than the test takes, so only SIGTERM ends
        // the run.
        server.refuseFor(600000);
        const QProcessEnvironment env = freshHome();
        const QStringList args =
            QStringList{QStringLiteral("--submit=") + server.url()} + station + QStringList{m_log};
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(decoder, args);
        QVERIFY(process.waitForStarted(10000));
        QByteArray err;
        // Waits until the program has failed to connect and announced a retry, so the beacons are
        // certainly queued before it is stopped.
        QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).contains("trying again"),
                                 20000);
        QVERIFY2(err.contains("Connection refused"), err.constData());
        QVERIFY(::kill(static_cast<pid_t>(process.processId()), SIGTERM) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 20000);
        err += process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // SIGTERM gives a normal exit with status 3, because beacons are still waiting.
        QCOMPARE(process.exitCode(), 3);
        QVERIFY2(err.contains(QByteArray("uploads to " + server.url().toUtf8() +
                                         ": 0 sent, 5 waiting, 0 rejected, 1 without reception "
                                         "time\n")),
                 err.constData());
        QVERIFY2(lastLine(err) == "savrel3-decode: 5 beacons wait in the outbox for " +
                                      server.url().toUtf8() +
                                      " (stopped; the same command sends them later)",
                 err.constData());

        // Server accepts connections again; the rerun with the same arguments must deliver all
        // five exactly once.
        QVERIFY(server.resume());
        const fixture::ServedRun again = fixture::runServing(decoder, args, env);
        QVERIFY2(again.exitCode == 0, again.err.constData());
        const QString received = checkReceived(server.accepted(), m_beacons, firstSecond);
        QVERIFY2(received.isEmpty(), qPrintable(received));
    }

    // A live pass whose outbox cannot grow (a full disk, here a file size limit the shell sets
    // for the program alone): every row is still written, the operator is told once, and the
    // run ends with exit status 3.
    void liveOutboxThatCannotBeWrittenLetsThePassGoOn() {
        const QProcessEnvironment env = freshHome();
        {
            // The outbox exists; it is its growth that fails.
            QVERIFY(QDir().mkpath(QFileInfo(outboxOf(env)).absolutePath()));
            // Outbox is created here, before the size limit applies, so the program opens an
            // existing file and fails only when it grows.
            const auto made = Outbox::open(outboxOf(env));
            QVERIFY2(made.ok(), qPrintable(made.error));
        }
        fixture::StandInModem modem;
        QProcess process;
        process.setProcessEnvironment(env);
        // 72 blocks of 512 bytes: room for the outbox's shared index, not for its beacons.
        process.start(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"),
                                  QStringLiteral("trap '' XFSZ; ulimit -f 72; exec \"$0\" \"$@\""),
                                  decoder, QStringLiteral("--kiss"), modem.address(),
                                  QStringLiteral("--count"), QStringLiteral("60"),
                                  // Nobody listens there: nothing is marked sent meanwhile.
                                  QStringLiteral("--submit=http://127.0.0.1:9/api/telemetry/")} +
                          station);
        QVERIFY(process.waitForStarted(10000));
        QVERIFY(modem.waitForClient());
        // Sixty beacons (seed 3), sent in three parts of twenty, 200 ms apart, so the outbox write
        // is tried three separate times.
        const std::vector<fixture::BeaconFrame> beacons = fixture::generatedBeacons(60, 3);
        // In three parts, each its own try to write the outbox.
        for (std::size_t part = 0; part < 3; ++part) {
            modem.send(fixture::modemStream({beacons.begin() + static_cast<long>(part * 20),
                                             beacons.begin() + static_cast<long>(part * 20 + 20)}));
            QTest::qWait(200);
        }
        QByteArray out;
        // 61 lines on standard output: the 60 beacons are all still printed, though the outbox
        // could not take them.
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).count('\n') == 61, 30000);
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).contains("trying again"),
                                 20000);
        QVERIFY(::kill(static_cast<pid_t>(process.processId()), SIGTERM) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 20000);
        err += process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 3);
        // Warning must appear once, not once per failing part.
        QVERIFY2(err.count("the beacons are still decoded, not uploaded") == 1, err.constData());
        QVERIFY2(err.contains("could not be written: "), err.constData());
        QVERIFY2(err.contains("60 beacons from 127.0.0.1:"), err.constData());
        QVERIFY2(lastLine(err).contains("beacons wait in the outbox"), err.constData());
    }

    void archiveRangeIsSentWithItsTimes() {
        fixture::SidsServer server;
        QVERIFY(server.listen());
        const QProcessEnvironment env = freshHome();
        // Archive is named after the current home number, so each suite run's archive is new.
        const QString archive = m_dir.filePath(QStringLiteral("range%1.sqlite").arg(m_homes));
        const fixture::ServedRun imported = fixture::runServing(
            decoder,
            strings({"--archive"}) + QStringList{archive, QStringLiteral("--import"), m_log}, env);
        QVERIFY2(imported.exitCode == 0, imported.err.constData());
        // Range from 12:34:58 to 12:35:00 selects beacons 1 and 2 (firstSecond + 1 and + 2), not
        // beacon 3 at 12:35:00, so --to ends the range before its own second.
        const fixture::ServedRun r = fixture::runServing(
            decoder,
            QStringList{QStringLiteral("--archive"), archive, QStringLiteral("--from"),
                        QStringLiteral("2019-02-13 12:34:58"), QStringLiteral("--to"),
                        QStringLiteral("2019-02-13 12:35:00"),
                        QStringLiteral("--submit=") + server.url()} +
                station,
            env);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QString received = checkReceived(
            server.accepted(), {m_beacons.begin() + 1, m_beacons.begin() + 3}, firstSecond + 1);
        QVERIFY2(received.isEmpty(), qPrintable(received));
        // Archive rows all carry a reception time, so none are counted as without one.
        QCOMPARE(lastLine(r.err), "uploads to " + server.url().toUtf8() +
                                      ": 2 sent, 0 waiting, 0 rejected, 0 without reception time");
    }
};

SAVREL3_TEST_MAIN(TestSubmitCli)
#include "tst_submitcli.moc"
