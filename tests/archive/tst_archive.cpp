// The beacon archive on both databases: each beacon once (the 2 s rule, files and exports that
// overlap), range queries and their order, the CSV and TLM of a range against an independent
// decoding of the same beacons from a log, the pass table, and what it refuses: another
// program's database, a newer schema, a full disk, a writer already at work.
//
// Rows marked "postgresql" run on a real server the suite starts (testsupport/postgresserver.h);
// without the server's programs they are skipped with a message.

#include "archive/archive.h"
#include "archive/archiveimport.h"
#include "archive/archivelocation.h"
#include "archive/passtable.h"
#include "archivefixtures.h"
#include "filesizelimit.h"
#include "fixturelog.h"
#include "loggenerator.h"
#include "output/csvexport.h"
#include "output/tlmreport.h"
#include "postgresserver.h"
#include "session/telemetrysession.h"
#include "testmain.h"
#include "text/stamptext.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace fixture::archive;

std::optional<std::int64_t> timeOf(const QString& text) {
    std::int64_t seconds = 0;
    if (text.isEmpty() || readStampText(text.toStdString(), seconds) != StampTextCheck::Ok)
        return std::nullopt;
    return seconds;
}

QByteArray csvOf(const TelemetrySession& session) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!writeCsv(session, buffer).ok())
        return "(not written)";
    return buffer.data();
}

QByteArray tlmOf(const TelemetrySession& session) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!writeTlm(session, 1, buffer).ok())
        return "(not written)";
    return buffer.data();
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class ArchiveTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_made = 0;
    std::unique_ptr<fixture::PostgresServer> m_server;
    bool m_serverTried = false;

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }
    QString folder() {
        const QString name = QStringLiteral("case") + QString::number(++m_made);
        QDir(m_dir.path()).mkpath(name);
        return m_dir.filePath(name) + u'/';
    }

    // A new, empty archive on the row's database: an SQLite file that does not exist yet, or a
    // new database on the suite's PostgreSQL server ("" and the test skipped when there is none).
    QString freshArchive(const QString& backend) {
        if (backend == u"sqlite")
            return folder() + QStringLiteral("archive.sqlite");
        if (!m_serverTried) {
            m_serverTried = true;
            auto server = std::make_unique<fixture::PostgresServer>();
            if (server->start())
                m_server = std::move(server);
            else
                m_serverWhy = server->why();
        }
        if (!m_server)
            return {};
        return m_server->url(
            m_server->createDatabase(QStringLiteral("archive") + QString::number(++m_made)));
    }
    QString m_serverWhy;

    static void addBackendColumn() { QTest::addColumn<QString>("backend"); }
    template <typename... Values> static void addRow(const char* name, const Values&... values) {
        for (const char* backend : {"sqlite", "postgresql"})
            ((QTest::addRow("%s: %s", backend, name) << QString::fromLatin1(backend))
             << ... << values);
    }

    std::unique_ptr<Archive> openArchive(const QString& location, const ArchiveOptions& o = {}) {
        Result<std::unique_ptr<Archive>> opened = Archive::open(location, o);
        if (!opened.ok())
            qWarning("%s", qPrintable(opened.error));
        return std::move(opened.value);
    }

    Result<ImportCounts> import(Archive& archive, const QStringList& files) {
        TelemetrySession session;
        return importFiles(archive, session, files).archived;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void cleanupTestCase() { m_server.reset(); }

    void importTwiceAddsNothing_data() {
        addBackendColumn();
        addRow("a recorder log");
    }
    void importTwiceAddsNothing() {
        QFETCH(QString, backend);
        const QString location = freshArchive(backend);
        if (location.isEmpty())
            QSKIP(qPrintable(m_serverWhy));
        const QString log =
            write(QStringLiteral("twice.kss"), fileOf(generated(300, 3, 1), Format::Recorder));
        const auto archive = openArchive(location);
        QVERIFY(archive);
        const Result<ImportCounts> first = import(*archive, {log});
        QVERIFY2(first.ok(), qPrintable(first.error));
        QCOMPARE(importSummary(first.value),
                 QStringLiteral("300 beacons added, 0 already archived"));
        const Result<ImportCounts> second = import(*archive, {log});
        QVERIFY2(second.ok(), qPrintable(second.error));
        QCOMPARE(importSummary(second.value),
                 QStringLiteral("0 beacons added, 300 already archived"));
        TelemetrySession session;
        QCOMPARE(archive->readInto(session, {}).value, std::uint64_t{300});
    }

    // The same beacons as another station's export or a second receiver's file, at times up
    // to the rule's edge.
    void overlappingFilesAddNothingTwice_data() {
        addBackendColumn();
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("shift");
        QTest::addColumn<int>("added");
        addRow("SatNOGS export, same times", int(Format::Satnogs), 0, 0);
        addRow("SatNOGS export, 2 s later", int(Format::Satnogs), 2, 0);
        addRow("gr-satellites file, 2 s earlier", int(Format::GrSatellites), -2, 0);
        addRow("SatNOGS export, 3 s later", int(Format::Satnogs), 3, 120);
    }
    void overlappingFilesAddNothingTwice() {
        QFETCH(QString, backend);
        QFETCH(int, format);
        QFETCH(int, shift);
        QFETCH(int, added);
        const QString location = freshArchive(backend);
        if (location.isEmpty())
            QSKIP(qPrintable(m_serverWhy));
        const Beacons own = generated(200, 2, 7);
        const QString dir = folder();
        const QString log = dir + QStringLiteral("own.kss");
        const QString other = dir + QStringLiteral("other.txt");
        {
            QFile f(log);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(fileOf(own, Format::Recorder));
            QFile g(other);
            QVERIFY(g.open(QIODevice::WriteOnly));
            g.write(fileOf(shifted(slice(own, 40, 120), shift), Format(format)));
        }
        const auto archive = openArchive(location);
        QVERIFY(archive);
        QVERIFY(import(*archive, {log}).ok());
        const Result<ImportCounts> overlap = import(*archive, {other});
        QVERIFY2(overlap.ok(), qPrintable(overlap.error));
        QCOMPARE(overlap.value.added, std::uint64_t(added));
        QCOMPARE(overlap.value.alreadyArchived, std::uint64_t(120 - added));
        // Once more, both together: nothing new.
        const Result<ImportCounts> again = import(*archive, {log, other});
        QVERIFY(again.ok());
        QCOMPARE(importSummary(again.value),
                 QString::number(0) + QStringLiteral(" beacons added, ") +
                     QString::number(200 + 120) + QStringLiteral(" already archived"));
    }

    // Two logs of one beacon each: the second is the same beacon or kept apart.
    void sameBeaconRule_data() {
        addBackendColumn();
        QTest::addColumn<QByteArray>("firstTime"); // "" for no time stamp at all
        QTest::addColumn<QByteArray>("secondTime");
        QTest::addColumn<bool>("sameBytes");
        QTest::addColumn<bool>("merged");
        addRow("same time", QByteArray("2019-02-13 12:00:10"), QByteArray("2019-02-13 12:00:10"),
               true, true);
        addRow("2 s later", QByteArray("2019-02-13 12:00:10"), QByteArray("2019-02-13 12:00:12"),
               true, true);
        addRow("2 s earlier across midnight", QByteArray("2019-02-14 00:00:01"),
               QByteArray("2019-02-13 23:59:59"), true, true);
        addRow("3 s later", QByteArray("2019-02-13 12:00:10"), QByteArray("2019-02-13 12:00:13"),
               true, false);
        addRow("3 s earlier", QByteArray("2019-02-13 12:00:10"), QByteArray("2019-02-13 12:00:07"),
               true, false);
        addRow("other bytes, same time", QByteArray("2019-02-13 12:00:10"),
               QByteArray("2019-02-13 12:00:10"), false, false);
        addRow("both without a time", QByteArray(), QByteArray(), true, true);
        addRow("only the second without a time", QByteArray("2019-02-13 12:00:10"), QByteArray(),
               true, false);
        addRow("a time text of another form", QByteArray("2019-02-13 12:00:10.5"),
               QByteArray("2019-02-13 12:00:10"), true, false);
        addRow("the same text of another form", QByteArray("2019-02-13 12:00:10.5"),
               QByteArray("2019-02-13 12:00:10.5"), true, true);
    }
    void sameBeaconRule() {
        QFETCH(QString, backend);
        QFETCH(QByteArray, firstTime);
        QFETCH(QByteArray, secondTime);
        QFETCH(bool, sameBytes);
        QFETCH(bool, merged);
        const QString location = freshArchive(backend);
        if (location.isEmpty())
            QSKIP(qPrintable(m_serverWhy));
        const QString dir = folder();
        const auto logOf = [](const QByteArray& time, const fixture::Beacon& b) {
            fixture::KissLog log;
            if (!time.isEmpty())
                log.timeStamp(time);
            return log.beacon(b);
        };
        const fixture::Beacon beacon = fixture::Beacon().raw16(0, 7350).obcSeconds(1550059210);
        QVERIFY(logOf(firstTime, beacon).writeTo(dir + QStringLiteral("1.kss")));
        QVERIFY(logOf(secondTime, sameBytes ? beacon : fixture::Beacon(beacon).raw16(1, 120))
                    .writeTo(dir + QStringLiteral("2.kss")));
        const auto archive = openArchive(location);
        QVERIFY(archive);
        QVERIFY(import(*archive, {dir + QStringLiteral("1.kss")}).ok());
        const Result<ImportCounts> second = import(*archive, {dir + QStringLiteral("2.kss")});
        QVERIFY2(second.ok(), qPrintable(second.error));
        QCOMPARE(second.value.added, std::uint64_t(merged ? 0 : 1));
        QCOMPARE(second.value.alreadyArchived, std::uint64_t(merged ? 1 : 0));
        TelemetrySession session;
        std::vector<std::int64_t> ids;
        QCOMPARE(archive->readInto(session, {}, &ids).value, std::uint64_t(merged ? 1 : 2));
        if (merged) {
            // The time it was first archived with, and both files as its sources.
            QCOMPARE(QByteArray(session.timeStampBytes(1).data(),
                                qsizetype(session.timeStampBytes(1).size())),
                     firstTime);
            const Result<QList<ArchiveSource>> sources = archive->sourcesOf(ids.at(0));
            QVERIFY(sources.ok());
            QCOMPARE(sources.value.size(), 2);
            QVERIFY(sources.value.at(0).name.endsWith(QStringLiteral("/1.kss")));
            QVERIFY(sources.value.at(1).name.endsWith(QStringLiteral("/2.kss")));
        }
    }

    // Beacons at known times (and two without one) and the ranges over them.
    void rangeQuery_data() {
        addBackendColumn();
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QList<int>>("expected"); // the beacons' numbers (see the test), in order
        addRow("everything", QString(), QString(), QList<int>{0, 1, 2, 3, 4, 5, 6});
        addRow("from inclusive", QStringLiteral("2019-02-13 12:00:20"), QString(),
               QList<int>{4, 5, 6});
        addRow("to exclusive", QString(), QStringLiteral("2019-02-13 12:00:20"), QList<int>{2, 3});
        addRow("both bounds", QStringLiteral("2019-02-13 12:00:10"),
               QStringLiteral("2019-02-13 12:00:21"), QList<int>{2, 3, 4, 5});
        addRow("an empty range", QStringLiteral("2019-02-13 13:00:00"),
               QStringLiteral("2019-02-13 14:00:00"), QList<int>{});
    }
    void rangeQuery() {
        QFETCH(QString, backend);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QList<int>, expected);
        const QString location = freshArchive(backend);
        if (location.isEmpty())
            QSKIP(qPrintable(m_serverWhy));
        // Beacon i has the battery voltage field 7000 + i; imported in the order 0 1 6 4 2 3 5:
        // two without a time, then 12:01:00, 12:00:20, 12:00:10 twice, and from the second file
        // 12:00:20 again, so the query's order is 0 to 6.
        const auto b = [](int i) { return fixture::Beacon().raw16(0, std::uint16_t(7000 + i)); };
        fixture::KissLog first;
        first.beacon(b(0)).beacon(b(1));
        first.timeStamp("2019-02-13 12:01:00").beacon(b(6));
        first.timeStamp("2019-02-13 12:00:20").beacon(b(4));
        first.timeStamp("2019-02-13 12:00:10").beacon(b(2)).beacon(b(3));
        fixture::KissLog second;
        second.timeStamp("2019-02-13 12:00:20").beacon(b(5));
        const QString dir = folder();
        QVERIFY(first.writeTo(dir + QStringLiteral("a.kss")));
        QVERIFY(second.writeTo(dir + QStringLiteral("b.kss")));
        const auto archive = openArchive(location);
        QVERIFY(archive);
        QVERIFY(
            import(*archive, {dir + QStringLiteral("a.kss"), dir + QStringLiteral("b.kss")}).ok());
        TelemetrySession session;
        const Result<std::uint64_t> read = archive->readInto(session, {timeOf(from), timeOf(to)});
        QVERIFY2(read.ok(), qPrintable(read.error));
        QList<int> numbers;
        for (int k = 1; k <= session.recordCount(); ++k)
            numbers.append(int(session.record(k).values[0] * 1000 + 0.5) - 7000);
        QCOMPARE(numbers, expected);
    }

    // The archive's CSV and TLM of a range are the bytes of an independent decoding of the
    // union of the imported files, without repeats, in that order.
    void rangeExportIsTheDecodedUnion_data() {
        addBackendColumn();
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        addRow("everything", QString(), QString());
        addRow("from the second pass", QStringLiteral("2019-02-13 13:00:00"), QString());
        addRow("up to the second pass", QString(), QStringLiteral("2019-02-13 13:00:00"));
        addRow("one day", QStringLiteral("2019-02-13 00:00:00"),
               QStringLiteral("2019-02-14 00:00:00"));
    }
    void rangeExportIsTheDecodedUnion() {
        QFETCH(QString, backend);
        QFETCH(QString, from);
        QFETCH(QString, to);
        const QString location = freshArchive(backend);
        if (location.isEmpty())
            QSKIP(qPrintable(m_serverWhy));
        // Own recordings (two of them without a time, at the log's start), another station's
        // export overlapping them partly at the rule's edges with beacons of its own, and a
        // second receiver's file across two days.
        const Beacons own = generated(240, 4, 3);
        Beacons first = own;
        first.insert(first.begin(), {Heard{std::nullopt, generated(2, 1, 9).at(0).bytes},
                                     Heard{std::nullopt, generated(2, 1, 9).at(1).bytes}});
        Beacons export_ = shifted(slice(own, 30, 60), 2);
        const Beacons late = shifted(slice(own, 90, 20), 3);
        export_.insert(export_.end(), late.begin(), late.end());
        const Beacons foreign = generated(50, 1, 11, day0 + 1800);
        export_.insert(export_.end(), foreign.begin(), foreign.end());
        std::stable_sort(export_.begin(), export_.end(),
                         [](const Heard& a, const Heard& b) { return *a.seconds < *b.seconds; });
        Beacons receiver = shifted(slice(own, 150, 60), -1);
        const Beacons nextDay = generated(40, 2, 13, day0 + 86400 + 3600);
        receiver.insert(receiver.end(), nextDay.begin(), nextDay.end());

        const QString dir = folder();
        QStringList files;
        files << dir + QStringLiteral("a-own.kss") << dir + QStringLiteral("b-export.txt")
              << dir + QStringLiteral("c-receiver.kss");
        const std::vector<std::pair<Beacons, Format>> contents{{first, Format::Recorder},
                                                               {export_, Format::Satnogs},
                                                               {receiver, Format::GrSatellites}};
        for (std::size_t i = 0; i < contents.size(); ++i) {
            QFile f(files.at(qsizetype(i)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(fileOf(contents[i].first, contents[i].second));
        }
        const auto archive = openArchive(location);
        QVERIFY(archive);
        const Result<ImportCounts> imported = import(*archive, files);
        QVERIFY2(imported.ok(), qPrintable(imported.error));
        const Beacons expected = expectedUnion({first, export_, receiver});
        QCOMPARE(imported.value.added, std::uint64_t(expected.size()));
        QVERIFY(import(*archive, files).value.added == 0);

        const TimeRange range{timeOf(from), timeOf(to)};
        const QString log = dir + QStringLiteral("union.kss");
        {
            QFile f(log);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(fileOf(inRange(expected, range), Format::Recorder));
        }
        TelemetrySession decoded;
        QCOMPARE(fixture::loadBatch(decoded, {log}).filesRead, 1);
        TelemetrySession archived;
        const Result<std::uint64_t> read = archive->readInto(archived, range);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QVERIFY(decoded.recordCount() > 0);
        QCOMPARE(archived.recordCount(), decoded.recordCount());
        QCOMPARE(csvOf(archived), csvOf(decoded));
        QCOMPARE(tlmOf(archived), tlmOf(decoded));
    }

    void passTable_data() {
        addBackendColumn();
        QTest::addColumn<QString>("from");
        QTest::addColumn<qlonglong>("gap");
        QTest::addColumn<QByteArray>("table");
        addRow("default gap", QString(), qlonglong(defaultPassGapSeconds),
               QByteArray("pass;start;end;beacons\r\n"
                          "1;2019-02-13 12:16:40;2019-02-13 12:17:00;3\r\n"
                          "2;2019-02-13 12:33:20;2019-02-13 12:33:25;2\r\n"
                          "3;2019-02-13 12:45:00;2019-02-13 12:45:00;1\r\n"));
        addRow("a long gap", QString(), qlonglong(1000),
               QByteArray("pass;start;end;beacons\r\n"
                          "1;2019-02-13 12:16:40;2019-02-13 12:45:00;6\r\n"));
        addRow("a short gap", QString(), qlonglong(9),
               QByteArray("pass;start;end;beacons\r\n"
                          "1;2019-02-13 12:16:40;2019-02-13 12:16:40;1\r\n"
                          "2;2019-02-13 12:16:50;2019-02-13 12:16:50;1\r\n"
                          "3;2019-02-13 12:17:00;2019-02-13 12:17:00;1\r\n"
                          "4;2019-02-13 12:33:20;2019-02-13 12:33:25;2\r\n"
                          "5;2019-02-13 12:45:00;2019-02-13 12:45:00;1\r\n"));
        addRow("from a time", QStringLiteral("2019-02-13 12:30:00"),
               qlonglong(defaultPassGapSeconds),
               QByteArray("pass;start;end;beacons\r\n"
                          "1;2019-02-13 12:33:20;2019-02-13 12:33:25;2\r\n"
                          "2;2019-02-13 12:45:00;2019-02-13 12:45:00;1\r\n"));
    }
    void passTable() {
        QFETCH(QString, backend);
        QFETCH(QString, from);
        QFETCH(qlonglong, gap);
        QFETCH(QByteArray, table);
        const QString location = freshArchive(backend);
        if (location.isEmpty())
            QSKIP(qPrintable(m_serverWhy));
        // 1000, 1010, 1020 s after 12:00; 2000, 2005; 2700; and one without a time.
        Beacons beacons{{std::nullopt, generated(1, 1, 5).at(0).bytes}};
        const Beacons timed = generated(6, 1, 21);
        const std::int64_t at[] = {1000, 1010, 1020, 2000, 2005, 2700};
        for (std::size_t i = 0; i < timed.size(); ++i)
            beacons.push_back({day0 + at[i], timed[i].bytes});
        const QString log =
            write(QStringLiteral("passes") + QString::number(++m_made) + QStringLiteral(".kss"),
                  fileOf(beacons, Format::Recorder));
        const auto archive = openArchive(location);
        QVERIFY(archive);
        QVERIFY(import(*archive, {log}).ok());
        const Result<std::vector<Pass>> passes = archive->passes({timeOf(from), {}}, gap);
        QVERIFY2(passes.ok(), qPrintable(passes.error));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY(writePassTable(passes.value, out).ok());
        QCOMPARE(out.data(), table);
    }

    void newerSchemaIsRefusedAndUnchanged_data() {
        addBackendColumn();
        addRow("version 2");
    }
    void newerSchemaIsRefusedAndUnchanged() {
        QFETCH(QString, backend);
        const QString location = freshArchive(backend);
        if (location.isEmpty())
            QSKIP(qPrintable(m_serverWhy));
        const QString log =
            write(QStringLiteral("schema.kss"), fileOf(generated(20, 1, 2), Format::Recorder));
        {
            const auto archive = openArchive(location);
            QVERIFY(archive);
            QVERIFY(import(*archive, {log}).ok());
        }
        const QString bump = QStringLiteral("UPDATE savrel3_archive SET version = 2");
        if (backend == u"sqlite") {
            {
                QSqlDatabase db =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bump"));
                db.setDatabaseName(location);
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec(bump));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("bump"));
        } else {
            QVERIFY(m_server->exec(QStringLiteral("archive") + QString::number(m_made), bump));
        }
        const QByteArray before = backend == u"sqlite" ? fileBytes(location) : QByteArray();
        const Result<std::unique_ptr<Archive>> refused = Archive::open(location);
        QVERIFY(!refused.ok());
        QVERIFY2(refused.error.contains(QStringLiteral("schema version 2, newer than this program "
                                                       "reads (version 1); nothing was changed")),
                 qPrintable(refused.error));
        if (backend == u"sqlite") {
            QCOMPARE(fileBytes(location), before);
        } else {
            // Still version 2, and still its 20 beacons.
            QVERIFY(m_server->exec(QStringLiteral("archive") + QString::number(m_made),
                                   QStringLiteral("DO $$ BEGIN IF (SELECT version FROM "
                                                  "savrel3_archive) <> 2 OR (SELECT count(*) FROM "
                                                  "beacons) <> 20 THEN RAISE 'changed'; END IF; "
                                                  "END $$")));
        }
    }

    void notAnArchiveIsRefused_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("made"); // how the database that is no archive is made
        QTest::newRow("sqlite: a text file") << QStringLiteral("sqlite") << QStringLiteral("text");
        QTest::newRow("sqlite: another program's database")
            << QStringLiteral("sqlite") << QStringLiteral("table");
        QTest::newRow("postgresql: another program's database")
            << QStringLiteral("postgresql") << QStringLiteral("table");
    }
    void notAnArchiveIsRefused() {
        QFETCH(QString, backend);
        QFETCH(QString, made);
        QString location = freshArchive(backend);
        if (location.isEmpty())
            QSKIP(qPrintable(m_serverWhy));
        const QString table = QStringLiteral("CREATE TABLE beacons (id INTEGER, note TEXT)");
        if (backend == u"postgresql") {
            QVERIFY(m_server->exec(QStringLiteral("archive") + QString::number(m_made), table));
        } else if (made == u"text") {
            QFile f(location);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("2019-02-13 12:00:00|not a database\r\n");
        } else {
            {
                QSqlDatabase db =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
                db.setDatabaseName(location);
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec(table));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("other"));
        }
        const QByteArray before = backend == u"sqlite" ? fileBytes(location) : QByteArray();
        const Result<std::unique_ptr<Archive>> refused = Archive::open(location);
        QVERIFY(!refused.ok());
        QVERIFY2(refused.error.endsWith(QStringLiteral(" is not a Savrel-3 beacon archive")),
                 qPrintable(refused.error));
        if (backend == u"sqlite")
            QCOMPARE(fileBytes(location), before);
        else
            QVERIFY(m_server->exec(QStringLiteral("archive") + QString::number(m_made),
                                   QStringLiteral("SELECT note FROM beacons")));
    }

    // A write past the file size limit fails as on a full disk: the import says so, and the
    // archive holds what it held before.
    void fullDiskLeavesNothingHalfImported() {
        const QString location = freshArchive(QStringLiteral("sqlite"));
        const QString small =
            write(QStringLiteral("small.kss"), fileOf(generated(50, 1, 31), Format::Recorder));
        const QString big = write(QStringLiteral("big.kss"),
                                  fileOf(generated(5000, 5, 32, day0 + 86400), Format::Recorder));
        QByteArray csvBefore;
        {
            const auto archive = openArchive(location);
            QVERIFY(archive);
            QVERIFY(import(*archive, {small}).ok());
            TelemetrySession session;
            QVERIFY(archive->readInto(session, {}).ok());
            csvBefore = csvOf(session);
        }
        {
            const auto archive = openArchive(location);
            QVERIFY(archive);
            TelemetrySession session;
            FileImport full;
            {
                const fixture::FileSizeLimit limit(256 * 1024);
                QVERIFY(limit.isSet());
                full = importFiles(*archive, session, {big});
            }
            QCOMPARE(full.batch.filesRead, 1);
            QVERIFY(!full.archived.ok());
            QVERIFY2(full.archived.error.contains(QStringLiteral(": nothing was imported: ")),
                     qPrintable(full.archived.error));
        }
        const auto archive = openArchive(location);
        QVERIFY(archive);
        TelemetrySession session;
        QCOMPARE(archive->readInto(session, {}).value, std::uint64_t{50});
        QCOMPARE(csvOf(session), csvBefore);
        // With room again the same import goes through whole.
        const Result<ImportCounts> retried = import(*archive, {big});
        QVERIFY2(retried.ok(), qPrintable(retried.error));
        QCOMPARE(retried.value.added, std::uint64_t{5000});
    }

    // Another program's write transaction holds the archive: the import waits, then says so.
    void writerAtWorkIsTold_data() {
        addBackendColumn();
        addRow("a write transaction open");
    }
    void writerAtWorkIsTold() {
        QFETCH(QString, backend);
        const QString location = freshArchive(backend);
        if (location.isEmpty())
            QSKIP(qPrintable(m_serverWhy));
        const QString log =
            write(QStringLiteral("busy.kss"), fileOf(generated(10, 1, 41), Format::Recorder));
        ArchiveOptions impatient;
        impatient.busyTimeoutMs = 100;
        const auto archive = openArchive(location, impatient);
        QVERIFY(archive);
        {
            const bool postgres = backend == u"postgresql";
            QSqlDatabase other = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL")
                                                                    : QStringLiteral("QSQLITE"),
                                                           QStringLiteral("writer"));
            const ArchiveLocation where = parseArchiveLocation(location).value;
            other.setDatabaseName(postgres ? where.database : location);
            other.setHostName(where.host);
            other.setPort(where.port);
            other.setUserName(where.user);
            QVERIFY(other.open());
            QSqlQuery hold(other);
            QVERIFY(
                hold.exec(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")));
            if (postgres)
                QVERIFY(hold.exec(QStringLiteral("LOCK TABLE beacons IN EXCLUSIVE MODE")));
            const Result<ImportCounts> waited = import(*archive, {log});
            QVERIFY(!waited.ok());
            QVERIFY2(
                waited.error.endsWith(QStringLiteral(
                    ": nothing was imported: the archive is being written by another program")),
                qPrintable(waited.error));
            QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
            hold.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        QCOMPARE(import(*archive, {log}).value.added, std::uint64_t{10});
    }

    void unreachableServerIsOneLine() {
        const Result<std::unique_ptr<Archive>> refused = Archive::open(
            QStringLiteral("postgresql:///archive?host=") + m_dir.filePath(QStringLiteral("none")) +
            QStringLiteral("&user=station&password=secret"));
        QVERIFY(!refused.ok());
        QVERIFY2(refused.error.startsWith(QStringLiteral("could not connect to the archive ")),
                 qPrintable(refused.error));
        QVERIFY(!refused.error.contains(u'\n'));
        QVERIFY(!refused.error.contains(QStringLiteral("secret")));
    }
};

SAVREL3_TEST_MAIN(ArchiveTest)
#include "tst_archive.moc"
