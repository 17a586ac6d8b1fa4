// savrel3-decode run as a user runs it: a separate process with arguments, standard output
// and standard error, checked against what the window's exporters write for the same batch.

#include "bytefixtures.h"
#include "fixturelog.h"
#include "output/csvexport.h"
#include "output/tlmreport.h"
#include "programfixtures.h"
#include "programinfo.h"
#include "testmain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using fixture::optionsIn;
using fixture::readFile;
using fixture::Run;

// The decoder's path is fixed at build time; initTestCase checks that the file exists before any
// case runs it.
const QString decoder = QStringLiteral(SAVREL3_DECODE_BINARY);

} // namespace

class TestDecodeCli : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_a; // A.kss: one beacon
    QString m_b; // b.kss: two beacons; last in name order
    // The bytes of b.kss as written. exitStatus compares the file with them after every row to
    // show that no input is ever written.
    QByteArray m_bBytes;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The environment and the standard output file are handed to the fixture as given; cases use
    // them to set locale variables and to send standard output to /dev/full.
    Run run(const QStringList& args, const QProcessEnvironment& env = {},
            const QString& stdoutFile = {}) {
        fixture::RunSetup setup;
        setup.workingDirectory = m_dir.path();
        setup.environment = env;
        setup.standardOutputFile = stdoutFile;
        return fixture::runProgram(decoder, args, setup);
    }

    // The session is written through the same CSV exporter the window uses, into memory. On a
    // failed export the text "<failed>" is returned, so the comparison fails.
    static QByteArray csvOf(const TelemetrySession& session) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        return writeCsv(session, buffer).ok() ? buffer.data() : QByteArray("<failed>");
    }
    // Same as csvOf, but for the report of one record, counted from 1.
    static QByteArray tlmOf(const TelemetrySession& session, int record) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        return writeTlm(session, record, buffer).ok() ? buffer.data() : QByteArray("<failed>");
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(decoder), qPrintable(decoder));
        m_a = path(QStringLiteral("A.kss"));
        m_b = path(QStringLiteral("b.kss"));
        fixture::KissLog a;
        // A.kss holds one beacon at 11:00:00 with 7000 at offset 0, which the table shows as 7 in
        // its first value column. b.kss holds two beacons; the first has 7350 at offset 0, which
        // the report shows as 7.35 V.
        a.timeStamp("2019-02-13 11:00:00").beacon(fixture::Beacon().raw16(0, 7000).flags(0x80));
        fixture::KissLog b;
        b.timeStamp("2019-02-13 12:34:56")
            .beacon(fixture::Beacon().raw16(0, 7350).raw16(4, 2400).obcSeconds(1550069568U))
            .beacon(fixture::Beacon().raw16(0, 7400));
        QVERIFY(a.writeTo(m_a));
        QVERIFY(b.writeTo(m_b));
        m_bBytes = b.bytes();
    }

    // Only files in the top folder are removed; the sub folder made by exitStatus and its contents
    // stay.
    void cleanup() {
        // Outputs of one case must not satisfy the next.
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            if (!name.endsWith(QLatin1String(".kss")))
                QFile::remove(path(name));
    }

    void tableOnStandardOutputIsTheWindowsTable() {
        // In byte order 'A' sorts before 'b', so the files are taken in that order whatever order
        // they are given in; loadBatch is given the same order.
        const Run r = run({m_b, m_a}); // given out of order: read as A.kss, b.kss
        QCOMPARE(r.exitCode, 0);
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {m_a, m_b});
        // 3 records: one from A.kss and two from b.kss.
        QCOMPARE(session.recordCount(), 3);
        QCOMPARE(r.out, csvOf(session));
        QVERIFY(r.out.split('\n').at(1).startsWith("2019-02-13 11:00:00;7;"));
        // Progress and the summary go to standard error only.
        QVERIFY2(r.err.contains("3 beacons from 2 files\n"), r.err.constData());
        QVERIFY2(r.err.contains((m_b + QStringLiteral(": 2 beacons")).toUtf8()), r.err.constData());
        QVERIFY(!r.out.contains("beacons"));
        // With the table on standard output, no .csv file may appear in the folder.
        QVERIFY(QDir(m_dir.path()).entryList({QStringLiteral("*.csv")}).isEmpty());
    }

    void quietKeepsStandardErrorEmpty() {
        const Run r = run({QStringLiteral("-q"), m_b});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QByteArray());
        QVERIFY(r.out.startsWith("time;Battery Voltage;"));
    }

    // Relative names resolve against the working directory. Outputs go beside b.kss, the last file
    // in name order, even though it is given first; no A.csv may appear.
    void exportsBesideTheLastFile() {
        // Relative names, as typed in the folder of the logs.
        const Run r =
            run({QStringLiteral("--csv"), QStringLiteral("--tlm"), QStringLiteral("--record"),
                 QStringLiteral("2"), QStringLiteral("b.kss"), QStringLiteral("A.kss")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray());
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {m_a, m_b});
        QCOMPARE(readFile(path(QStringLiteral("b.csv"))), csvOf(session));
        QCOMPARE(readFile(path(QStringLiteral("b.tlm"))), tlmOf(session, 2));
        // Record 2 is b.kss's first beacon, since A.kss's beacon is record 1; its 7350 appears as
        // 7.35 V.
        QVERIFY(
            readFile(path(QStringLiteral("b.tlm"))).contains("Battery Voltage     : 7.35 V\r\n"));
        QVERIFY(r.err.contains(
            (path(QStringLiteral("b.csv")) + QStringLiteral(" has been written")).toUtf8()));
        QVERIFY(!QFile::exists(path(QStringLiteral("A.csv"))));
    }

    void exportsToNamedPaths() {
        const QString table = path(QStringLiteral("table.txt"));
        // --csv=PATH writes the table to that file and --tlm=- sends the report to standard
        // output. Without --record the report matches record 1.
        const Run r = run({QStringLiteral("--csv=") + table, QStringLiteral("--tlm=-"), m_b});
        QCOMPARE(r.exitCode, 0);
        TelemetrySession session(QLocale::c());
        fixture::loadBatch(session, {m_b});
        QCOMPARE(readFile(table), csvOf(session));
        QCOMPARE(r.out, tlmOf(session, 1));
    }

    void summaryOnly() {
        const Run r = run({QStringLiteral("--summary"), m_a, m_b});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("3 beacons from 2 files\n"));
        QVERIFY(!r.err.contains("beacons from"));
        // Only A.kss and b.kss remain in the folder, so --summary wrote no file. The sub folder is
        // not counted, since only files are listed.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(), 2);
    }

    void numbersFollowTheLocale_data() {
        QTest::addColumn<QString>("lcAll"); // "-": unset
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QByteArray>("voltage");
        // The first two rows set LC_ALL and LANG against each other, so LC_ALL must win in both
        // directions. The last two rows show LANG deciding alone.
        QTest::newRow("LC_ALL=C") << QStringLiteral("C") << QStringLiteral("de_DE.UTF-8")
                                  << QByteArray(";7.35;");
        QTest::newRow("LC_ALL German")
            << QStringLiteral("de_DE.UTF-8") << QStringLiteral("C") << QByteArray(";7,35;");
        QTest::newRow("LANG German")
            << QStringLiteral("-") << QStringLiteral("de_DE.UTF-8") << QByteArray(";7,35;");
        QTest::newRow("LANG English")
            << QStringLiteral("-") << QStringLiteral("en_US.UTF-8") << QByteArray(";7.35;");
    }
    void numbersFollowTheLocale() {
        QFETCH(QString, lcAll);
        QFETCH(QString, lang);
        QFETCH(QByteArray, voltage);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Inherited locale variables are removed so that the host's settings cannot decide the
        // result; LC_NUMERIC would otherwise override LANG for numbers.
        for (const char* name : {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LANG", "LANGUAGE"})
            env.remove(QString::fromLatin1(name));
        if (lcAll != QLatin1String("-"))
            env.insert(QStringLiteral("LC_ALL"), lcAll);
        env.insert(QStringLiteral("LANG"), lang);
        const Run r = run({QStringLiteral("-q"), m_b}, env);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.split('\n').value(1).contains(voltage), r.out.constData());
    }

    void exitStatus_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message"); // part of standard error
        const QString b = QStringLiteral("b.kss");
        auto s = [](const char* text) { return QString::fromUtf8(text); };
        // Exit status 1 rows are usage errors: exitStatus expects nothing on standard output and a
        // pointer to --help.
        QTest::newRow("no file") << QStringList{} << 1 << s("no log file given");
        QTest::newRow("unknown option") << QStringList{s("--bogus"), b} << 1 << s("--bogus");
        QTest::newRow("record 0") << QStringList{s("--tlm"), s("--record"), s("0"), b} << 1
                                  << s("no record number");
        QTest::newRow("record text")
            << QStringList{s("--tlm"), s("--record=two"), b} << 1 << s("no record number");
        QTest::newRow("record missing")
            << QStringList{b, s("--tlm"), s("--record")} << 1 << s("needs a record number");
        // b.kss holds two records, so 3 is out of range.
        QTest::newRow("record beyond")
            << QStringList{s("--tlm"), s("--record=3"), b} << 1 << s("the batch has 2 records");
        QTest::newRow("record without report")
            << QStringList{s("--record=1"), b} << 1 << s("add --tlm");
        QTest::newRow("empty path") << QStringList{s("--csv="), b} << 1 << s("the path is empty");
        QTest::newRow("summary and table")
            << QStringList{s("--summary"), s("--csv"), b} << 1 << s("--summary");
        QTest::newRow("both to stdout")
            << QStringList{s("--csv=-"), s("--tlm=-"), b} << 1 << s("both go to standard output");
        // --csv=b.kss names an input, which the decoder refuses to overwrite.
        QTest::newRow("overwrite input")
            << QStringList{s("--csv=b.kss"), b} << 1 << s("is an input file");
        // Exit status 2 rows name one unreadable input beside b.kss; the readable file must still
        // give its table.
        QTest::newRow("unreadable input")
            << QStringList{s("gone.kss"), b} << 2 << s("could not read ");
        QTest::newRow("input is a folder") << QStringList{s("sub"), b} << 2 << s("could not read ");
        // Exit status 3 rows fail on output: the folder nowhere does not exist.
        QTest::newRow("folder missing") << QStringList{s("--csv=nowhere/t.csv"), b} << 3
                                        << s("nowhere/t.csv could not be written: ");
        // The report beside sub/x.kss would be sub/x.tlm, which exitStatus creates as a folder.
        QTest::newRow("name is a folder") << QStringList{s("--tlm"), s("sub/x.kss")} << 3
                                          << s("x.tlm could not be written: it is a folder");
        // With both an unreadable input and an unwritable output the status is 3, yet the
        // unreadable file is still reported.
        QTest::newRow("unreadable and unwritable")
            << QStringList{s("--csv=nowhere/t.csv"), s("gone.kss"), b} << 3 << s("could not read ");
    }
    void exitStatus() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // mkpath creates both sub and the folder sub/x.tlm.
        QDir(m_dir.path()).mkpath(QStringLiteral("sub/x.tlm"));
        // cleanup leaves sub's contents, so on later rows the copy fails because the file is
        // already there; its existence is accepted instead.
        QVERIFY(QFile::copy(m_b, path(QStringLiteral("sub/x.kss"))) ||
                QFile::exists(path(QStringLiteral("sub/x.kss"))));

        const Run r = run(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
        QCOMPARE(readFile(m_b), m_bBytes); // an input is never written
        if (exitCode == 1) {
            QCOMPARE(r.out, QByteArray());
            QVERIFY(r.err.contains("--help"));
        }
        if (exitCode == 2) {
            // The readable file is still decoded and its table written.
            TelemetrySession session(QLocale::c());
            fixture::loadBatch(session, {m_b});
            QCOMPARE(r.out, csvOf(session));
        }
        // After a write failure, no output may be announced as written.
        if (exitCode == 3)
            QVERIFY(!r.err.contains("has been written"));
    }

    void fullStandardOutputIsExitStatus3() {
        // Every write to /dev/full fails for lack of space, so the table cannot reach standard
        // output.
        const Run r = run({m_b}, {}, QStringLiteral("/dev/full"));
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains("standard output could not be written: "), r.err.constData());
        // The failure is reported once, not once per failed write.
        QCOMPARE(r.err.count("could not be written"), 1);

        const Run summary =
            run({QStringLiteral("--summary"), m_b}, {}, QStringLiteral("/dev/full"));
        // The summary line is standard output too and fails the same way.
        QCOMPARE(summary.exitCode, 3);
    }

    void brokenLogsAreDecodedAsFarAsTheyGo() {
        fixture::KissLog broken;
        // Leading garbage, a frame too short to be a beacon, one good beacon and a frame cut off
        // at the end of the file. Only the good beacon is expected to come through.
        broken.raw("garbage before any frame")
            .timeStamp("2019-02-13 12:00:00")
            .raw(QByteArray("\xC0\x00\x01\x02\xC0", 5)) // a short frame, no beacon
            .beacon(fixture::Beacon().raw16(0, 7350))
            .raw(QByteArray("\xC0\x00\x82\xA0", 4)); // cut off at the end of the file
        const QString file = path(QStringLiteral("broken.kss"));
        QVERIFY(broken.writeTo(file));
        QFile empty(path(QStringLiteral("empty.kss")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();

        // The empty file counts as one of the two files read but adds no beacon; damaged and empty
        // logs still end with exit status 0.
        const Run r = run({file, empty.fileName()});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.contains("1 beacons from 2 files"), r.err.constData());
        // Two CRLF line ends: the header and the single row.
        QCOMPARE(r.out.count("\r\n"), 2);
        QVERIFY(r.out.contains("\r\n2019-02-13 12:00:00;7.35;"));
    }

    // Files from other ground-station tools, named as they come: a SatNOGS export (newest
    // first, a repeat from a second station) and a gr-satellites KISS file.
    void otherToolsFiles_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("times"); // the time column of the table
        QTest::addColumn<QString>("message");   // part of standard error
        auto s = [](const char* text) { return QString::fromUtf8(text); };
        // Two beacons from gr.kiss and two distinct ones from the export make four: the repeat is
        // dropped. The rows come in time order even though the export lists the newest first.
        QTest::newRow("a SatNOGS export and a gr-satellites file")
            << QStringList{s("gr.kiss"), s("pass.csv")} << 0
            << QStringList{s("2019-02-13 12:00:25"), s("2019-02-13 12:34:56"),
                           s("2019-02-13 13:00:00"), s("2019-02-13 13:00:10")}
            << s("4 beacons from 2 files");
        QTest::newRow("lines skipped are told, also when quiet")
            << QStringList{s("-q"), s("skipped.txt")} << 0 << QStringList{s("2019-02-13 13:00:00")}
            << s("savrel3-decode: %1: 2 lines skipped, first line 2: no such date or time\n");
        // bad.csv's only line has a single hex digit, so no valid line remains: exit status 2,
        // while gr.kiss is still decoded.
        QTest::newRow("an export without a valid line")
            << QStringList{s("bad.csv"), s("gr.kiss")} << 2
            << QStringList{s("2019-02-13 12:00:25"), s("2019-02-13 12:34:56")}
            << s("could not read %1: no valid SatNOGS frame line (1 line skipped, first line 1: "
                 "odd number of hex digits)");
        // table.csv is the decoder's own output from the run below, given back as input.
        QTest::newRow("a table of ours given as input")
            << QStringList{s("table.csv"), s("gr.kiss")} << 2
            << QStringList{s("2019-02-13 12:00:25"), s("2019-02-13 12:34:56")}
            << s("could not read %1: a CSV table written by this program, not a log");
    }
    void otherToolsFiles() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, times);
        QFETCH(QString, message);
        using fixture::Beacon;
        fixture::KissLog gr; // 12:00:25.307 is 00 00 01 68 E6 BA C0 DB, escaped on the wire
        // The table expects these two stamps as 12:00:25 and 12:34:56, the times of gr.kiss's two
        // beacons in the rows below.
        gr.millisecondStamp(1550059225307)
            .beacon(Beacon().raw16(0, 7100))
            .millisecondStamp(1550061296789)
            .beacon(Beacon().raw16(0, 7200));
        QVERIFY(gr.writeTo(path(QStringLiteral("gr.kiss"))));
        fixture::SatnogsFile satnogs;
        satnogs.beacon("2019-02-13 13:00:10", Beacon().raw16(0, 7400), true)
            .beacon("2019-02-13 13:00:00", Beacon().raw16(0, 7300))
            .beacon("2019-02-13 13:00:00", Beacon().raw16(0, 7300), false, true);
        QVERIFY(satnogs.writeTo(path(QStringLiteral("pass.csv"))));
        fixture::SatnogsFile skipped;
        skipped.beacon("2019-02-13 13:00:00", Beacon().raw16(0, 7300))
            .line("2019-02-29 13:00:00|00")
            .line("2019-02-30 13:00:00|00");
        // This file is written with "\n" line ends instead of the writer's default, so both line
        // ends are read.
        QVERIFY(skipped.writeTo(path(QStringLiteral("skipped.txt")), "\n"));
        QVERIFY(fixture::SatnogsFile()
                    .line("2019-02-13 13:00:00|0")
                    .writeTo(path(QStringLiteral("bad.csv"))));
        // Each row first makes table.csv with a real run, so the last row has the decoder's own
        // table to refuse.
        const Run table = run({QStringLiteral("--csv=table.csv"), QStringLiteral("gr.kiss")});
        QCOMPARE(table.exitCode, 0);

        const Run r = run(args);
        QCOMPARE(r.exitCode, exitCode);
        // The message names the first file after an optional -q; %1 is replaced with that file's
        // full path.
        const QString file =
            path(args.at(args.first() == u"-q" ? 1 : 0)); // the file the message is about
        if (message.contains(u"%1"))
            message = message.arg(file);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
        QStringList column;
        // The time column is the text before the first ';' on each line after the header; the
        // empty piece after the final line end is skipped.
        for (const QByteArray& line : r.out.split('\n').mid(1))
            if (!line.isEmpty())
                column << QString::fromLatin1(line.left(line.indexOf(';')));
        QCOMPARE(column, times);
        // What the window reads from the same files.
        QStringList files;
        for (const QString& arg : args)
            if (arg != u"-q")
                files << path(arg);
        TelemetrySession session(QLocale::c());
        // The window's loader gets the same list, the refused file included, and must produce the
        // same table byte for byte.
        fixture::loadBatch(session, files);
        QCOMPARE(r.out, csvOf(session));
    }

    void versionAndHelp() {
        const Run version = run({QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        // The version line is the program name and programVersion, ending in a newline.
        QCOMPARE(version.out, QByteArray("savrel3-decode ") +
                                  QByteArray(programVersion.data(),
                                             static_cast<qsizetype>(programVersion.size())) +
                                  '\n');
        const Run help = run({QStringLiteral("-h")});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.startsWith("Usage: savrel3-decode [OPTION]... FILE...\n"));
        // Each option must appear in the help text in this spelling, including its argument form.
        for (const char* option :
             {"--csv[=PATH]", "--tlm[=PATH]", "--record N", "--summary", "--quiet", "--version"})
            QVERIFY2(help.out.contains(option), option);
    }

    // The installed manual page names exactly the options --help names.
    void manualPageHasTheOptionsOfHelp() {
        const Run help = run({QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        QString page = QString::fromUtf8(readFile(QStringLiteral(SAVREL3_DECODE_MANUAL_PAGE)));
        // roff writes a minus as "\-" and switches fonts with "\fB", "\fI", "\fR".
        page.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        // The pattern removes roff's font switches \fB, \fI, \fR and \fP, so the option names read
        // as in --help.
        page.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
        // Both texts go through the same option extraction, so an option only one of them names
        // makes the lists differ.
        QCOMPARE(optionsIn(page), optionsIn(QString::fromUtf8(help.out)));
    }
};

SAVREL3_TEST_MAIN(TestDecodeCli)
#include "tst_decodecli.moc"
