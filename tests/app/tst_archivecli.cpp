// savrel3-decode --archive run as a user runs it: files imported once, a range read back as
// the bytes savrel3-decode writes for a log of the same beacons, the pass table, and bad input
// (another program's file, a full disk, a server out of reach, a range the wrong way round).
// The PostgreSQL case runs on a server the suite starts (testsupport/postgresserver.h).

#include "archivefixtures.h"
#include "postgresserver.h"
#include "programfixtures.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace fixture::archive;
using fixture::Run;

const QString decoder = QStringLiteral(SAVREL3_DECODE_BINARY);

// Returns true only when the file opens and every byte is written, so a short write counts as a
// failure and no case starts from a partial fixture.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as the text "(missing)" rather than as empty bytes, so
// comparing it with expected output fails visibly instead of matching an empty result.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Trimming first drops the trailing newline, so the result is the last line of text and not the
// empty piece after it; the import tallies are checked this way because other lines may come
// before them on standard error.
QByteArray lastLine(const QByteArray& text) {
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.last();
}

} // namespace

class TestArchiveCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_own;    // own.kss: the station's recorder log, three passes
    QString m_export; // satnogs.txt: half of the second pass 1 s later, and beacons of its own
    Beacons m_union;  // what the archive holds after both, in query order
    // One counter serves both freshArchive and decodeLog, so no archive or expected log in a run
    // reuses a name, and no case sees another case's archive.
    int m_made = 0;

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Each call gives a new name (archive1.sqlite, archive2.sqlite, ...) in the temporary folder;
    // nothing is created until the decoder opens it.
    QString freshArchive() {
        return path(QStringLiteral("archive") + QString::number(++m_made) +
                    QStringLiteral(".sqlite"));
    }

    // The working directory is the temporary folder, so relative names in the arguments resolve
    // there.
    Run run(const QStringList& args) {
        fixture::RunSetup setup;
        setup.workingDirectory = m_dir.path();
        return fixture::runProgram(decoder, args, setup);
    }

    // What savrel3-decode writes for a log of these beacons, with the same output options.
    Run decodeLog(const Beacons& beacons, const QStringList& outputOptions) {
        const QString log =
            path(QStringLiteral("expected") + QString::number(++m_made) + QStringLiteral(".kss"));
        // If the log cannot be written, a default-constructed Run is returned instead of running
        // the decoder.
        if (!writeFile(log, fileOf(beacons, Format::Recorder)))
            return {};
        // -q keeps standard error quiet; the output options come first and the log last, as a user
        // types them.
        return run(outputOptions + QStringList{QStringLiteral("-q"), log});
    }

    // The archive `location` with both files imported once; false after a failed check.
    bool importBoth(const QString& location) {
        const Run r = run(
            {QStringLiteral("--archive"), location, QStringLiteral("--import"), m_own, m_export});
        // The tally as a worked example: 180 beacons from own.kss plus 80 from the export (60
        // re-timed ones and 20 foreign ones) is 260 read, and the union holds 200. So the line
        // must read "200 beacons added, 60 already archived": the 60 beacons one second later
        // count as already archived.
        if (r.exitCode != 0 ||
            lastLine(r.err) != QByteArray::number(qulonglong(m_union.size())) + " beacons added, " +
                                   QByteArray::number(qulonglong(180 + 80 - m_union.size())) +
                                   " already archived") {
            // Standard error is printed so that the reason for the failure shows in the test log.
            qWarning("%s", r.err.constData());
            return false;
        }
        return true;
    }

    // The range checks on an archive holding both files: table, report and summary.
    void checkRanges(const QString& location) {
        struct Case {
            QStringList range;
            TimeRange times;
        };
        // The first case has no options and no bounds. The second spells --from as a separate
        // argument, the third as --from=, so both forms are run. With day0 paired with 12:00:00,
        // day0 + 5400 is 1.5 h later, 13:30:00.
        const Case cases[] = {
            {{}, {}},
            {{QStringLiteral("--from"), QStringLiteral("2019-02-13 13:30:00")},
             {day0 + 5400, std::nullopt}},
            {{QStringLiteral("--from=2019-02-13 12:00:00"), QStringLiteral("--to"),
              QStringLiteral("2019-02-13 13:30:00")},
             {day0, day0 + 5400}},
        };
        for (const Case& c : cases) {
            const Beacons expected = inRange(m_union, c.times);
            // The same bounds are applied to the union here; the non-empty check keeps each
            // comparison from passing on two empty tables.
            QVERIFY(!expected.empty());
            const QStringList archive{QStringLiteral("--archive"), location, QStringLiteral("-q")};
            const Run table = run(archive + c.range);
            QCOMPARE(table.exitCode, 0);
            // The archive's table must equal, byte for byte, what the decoder writes for a
            // recorder log holding the same beacons.
            QCOMPARE(table.out, decodeLog(expected, {}).out);
            const QStringList report{QStringLiteral("--tlm=-"), QStringLiteral("--record"),
                                     QStringLiteral("7")};
            // The record number goes through the same report path, so it counts within the
            // selected range just as it does within a log's beacons.
            const Run tlm = run(archive + c.range + report);
            QCOMPARE(tlm.exitCode, 0);
            QCOMPARE(tlm.out, decodeLog(expected, report).out);
            const Run summary = run(archive + c.range + QStringList{QStringLiteral("--summary")});
            // The summary goes to standard output and counts only the beacons inside the range.
            QCOMPARE(summary.out, QByteArray::number(qulonglong(expected.size())) +
                                      " beacons from the archive\n");
        }
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(decoder), qPrintable(decoder));
        const Beacons own = generated(180, 3, 5);
        // The export starts as 60 of own's beacons shifted by one second; initTestCase expects
        // these to merge with their originals in the archive.
        Beacons other = shifted(slice(own, 70, 60), 1);
        // The foreign beacons start 2000 s after own's last beacon, so none of them can coincide
        // with a beacon of own.
        const Beacons foreign = generated(20, 1, 8, own.at(179).seconds.value() + 2000);
        other.insert(other.end(), foreign.begin(), foreign.end());
        m_own = path(QStringLiteral("own.kss"));
        m_export = path(QStringLiteral("satnogs.txt"));
        QVERIFY(writeFile(m_own, fileOf(own, Format::Recorder)));
        QVERIFY(writeFile(m_export, fileOf(other, Format::Satnogs)));
        m_union = expectedUnion({own, other});
        // 200 = 180 + 20: the 60 re-timed beacons add nothing. The tallies in importBoth and in
        // the other cases depend on this count.
        QCOMPARE(m_union.size(), std::size_t{200});
    }

    void importOnceReadBackAsDecoded() {
        const QString archive = freshArchive();
        QVERIFY(importBoth(archive));
        // Again: nothing new, in any order of the files.
        const Run again = run(
            {QStringLiteral("--archive"), archive, QStringLiteral("--import"), m_export, m_own});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(lastLine(again.err), QByteArray("0 beacons added, 260 already archived"));
        checkRanges(archive);
    }

    void tableBesideTheArchive() {
        const QString archive = freshArchive();
        QVERIFY(importBoth(archive));
        const Run r = run({QStringLiteral("--archive"), archive, QStringLiteral("--csv")});
        QCOMPARE(r.exitCode, 0);
        // Bare --csv writes beside the archive: archiveN.sqlite becomes archiveN.csv in the same
        // folder.
        QString besides = archive;
        besides.replace(QStringLiteral(".sqlite"), QStringLiteral(".csv"));
        QCOMPARE(readAll(besides), decodeLog(m_union, {}).out);
        // The path is announced on standard error, since standard output is not used for the table
        // here.
        QVERIFY(r.err.contains((besides + QStringLiteral(" has been written")).toUtf8()));
    }

    void passTable() {
        const QString archive = freshArchive();
        QVERIFY(importBoth(archive));
        // Worked out here: runs of beacons at most the gap apart.
        for (const int gap : {600, 20}) {
            // The expected table is built with semicolon separators and CRLF line ends, like the
            // decoder's other tables.
            QByteArray expected = "pass;start;end;beacons\r\n";
            int pass = 0;
            std::size_t first = 0;
            // The loop closes a pass whenever the next beacon is more than gap seconds later, or
            // when the list ends. Example with times 0, 10, 700 and gap 600: 10 − 0 ≤ 600
            // continues, 700 − 10 > 600 closes pass 1 (0 to 10, 2 beacons), and the end closes
            // pass 2 (700 to 700, 1 beacon). Every beacon in the union must carry seconds, and the
            // union must be in time order.
            for (std::size_t i = 1; i <= m_union.size(); ++i) {
                if (i < m_union.size() && *m_union[i].seconds - *m_union[i - 1].seconds <= gap)
                    continue;
                expected +=
                    QByteArray::number(++pass) + ';' +
                    QByteArray::fromStdString(loggen::timeStampText(*m_union[first].seconds)) +
                    ';' +
                    QByteArray::fromStdString(loggen::timeStampText(*m_union[i - 1].seconds)) +
                    ';' + QByteArray::number(qulonglong(i - first)) + "\r\n";
                first = i;
            }
            // Two gaps are run on the same archive, so the split into passes must follow --gap and
            // not a fixed value.
            const Run r = run({QStringLiteral("--archive"), archive, QStringLiteral("--passes"),
                               QStringLiteral("--gap"), QString::number(gap)});
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.out, expected);
        }
    }

    void badInput_data() {
        QTest::addColumn<QString>("made");          // what the archive is before the run
        QTest::addColumn<QStringList>("arguments"); // after --archive ARCHIVE
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // the one line on standard error holds it
        const QStringList query;
        const QStringList import{QStringLiteral("--import"), QStringLiteral("own.kss")};
        // The "text" archive holds the header line of a decoder table, a readable file that is not
        // an archive.
        QTest::newRow("a text file") << QStringLiteral("text") << query << 2
                                     << QStringLiteral(" is not a Savrel-3 beacon archive");
        QTest::newRow("an import into a text file")
            << QStringLiteral("text") << import << 2
            << QStringLiteral(" is not a Savrel-3 beacon archive");
        // The URL's host is a socket folder that does not exist inside the temporary folder, so no
        // server can answer.
        QTest::newRow("a server out of reach")
            << QStringLiteral("unreachable") << query << 2
            << QStringLiteral("could not connect to the archive postgresql:///passes?host=");
        QTest::newRow("--from after --to")
            << QStringLiteral("archive")
            << QStringList{QStringLiteral("--from"), QStringLiteral("2019-02-14 00:00:00"),
                           QStringLiteral("--to"), QStringLiteral("2019-02-13 00:00:00")}
            << 1 << QStringLiteral("--from is after --to; try 'savrel3-decode --help'");
        // This row uses the unreachable server yet expects exit status 1 and this message, so the
        // decoder must refuse --csv for a PostgreSQL archive without first failing on the
        // connection.
        QTest::newRow("a PostgreSQL archive has no folder to write beside")
            << QStringLiteral("unreachable") << QStringList{QStringLiteral("--csv")} << 1
            << QStringLiteral("a PostgreSQL archive is no file to write beside");
        // @archive is replaced in badInput by the archive's own path, so --csv names the archive
        // itself.
        QTest::newRow("the archive as the table")
            << QStringLiteral("archive") << QStringList{QStringLiteral("--csv=@archive")} << 1
            << QStringLiteral(" is an input file; it is not overwritten");
    }
    void badInput() {
        QFETCH(QString, made);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QString archive = freshArchive();
        if (made == u"text") {
            QVERIFY(writeFile(archive, "time;Battery Voltage;\r\n"));
        } else if (made == u"archive") {
            QVERIFY(importBoth(archive));
        } else {
            // No file is made; the location is only a URL.
            archive = QStringLiteral("postgresql:///passes?host=") + path(QStringLiteral("none"));
        }
        // The archive's bytes are taken before the run, so the final check can show that a refused
        // run changes nothing. An unreachable server has no file to read.
        const QByteArray before = made == u"unreachable" ? QByteArray() : readAll(archive);
        arguments.replaceInStrings(QStringLiteral("@archive"), archive);
        const Run r = run(QStringList{QStringLiteral("--archive"), archive} + arguments);
        QCOMPARE(r.exitCode, exitCode);
        // Exactly one line on standard error: the error itself, with no progress and no tally.
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(QString::fromUtf8(r.err).contains(error), r.err.constData());
        QCOMPARE(r.out, QByteArray());
        if (made != u"unreachable")
            QCOMPARE(readAll(archive), before);
    }

    // A file size limit stands in for a full disk (as root, permissions do not).
    void fullDiskImportsNothing() {
        const QString archive = freshArchive();
        QVERIFY(importBoth(archive));
        const QString big = path(QStringLiteral("big.kss"));
        // The 5000 beacons start one day (86400 s) after day0, so all of them are new and the
        // import has to write.
        QVERIFY(writeFile(big, fileOf(generated(5000, 5, 9, day0 + 86400), Format::Recorder)));
        fixture::RunSetup setup;
        setup.workingDirectory = m_dir.path();
        // 512-byte blocks: 256 KiB, less than the import needs.
        const Run r = fixture::runProgram(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("ulimit -f 512 && trap '' XFSZ && exec \"$0\" -q --archive \"$1\" "
                            "--import \"$2\""),
             decoder, archive, big},
            setup);
        // Exit status 3 marks a failure to write, as in the decoder's other output errors.
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains(": nothing was imported: "), r.err.constData());
        const Run summary =
            run({QStringLiteral("--archive"), archive, QStringLiteral("--summary")});
        // The archive still holds exactly the 200 beacons from before, so the failed import left
        // none of the big log's beacons behind.
        QCOMPARE(summary.out, QByteArray("200 beacons from the archive\n"));
    }

    void unreadableFileIsTold() {
        const QString archive = freshArchive();
        const Run r = run({QStringLiteral("--archive"), archive, QStringLiteral("--import"), m_own,
                           path(QStringLiteral("missing.kss"))});
        // A missing input gives exit status 2, yet the readable file is still imported into the
        // new archive: all 180 of own.kss are added.
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("could not read "));
        QCOMPARE(lastLine(r.err), QByteArray("180 beacons added, 0 already archived"));
    }

    void postgresql() {
        fixture::PostgresServer server;
        // Without a server the case is skipped with the reason the fixture gives, rather than
        // failing.
        if (!server.start())
            QSKIP(qPrintable(server.why()));
        const QString location = server.url(server.createDatabase(QStringLiteral("passes")));
        QVERIFY(importBoth(location));
        const Run again =
            run({QStringLiteral("--archive"), location, QStringLiteral("--import"), m_own});
        QCOMPARE(lastLine(again.err), QByteArray("0 beacons added, 180 already archived"));
        checkRanges(location);
    }
};

SAVREL3_TEST_MAIN(TestArchiveCli)
#include "tst_archivecli.moc"
