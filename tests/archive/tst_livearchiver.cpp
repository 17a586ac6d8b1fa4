// A live pass into the archive: every beacon a live session adds lands in the archive within
// about a second, with the live source and the station as its source, and at once when the
// session stops; an archive that refuses or is busy loses nothing (the beacons wait and are tried
// again), and says so once, and once again when it takes them.
#include "archive/archive.h"
#include "archive/livearchiver.h"
#include "intake/livesession.h"
#include "intake/livesource.h"
#include "livefixtures.h"
#include "session/telemetrysession.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

namespace {

using Frame = fixture::BeaconFrame;

// A source the test hands bytes to, as a followed log would give them (its own time stamps).
class FakeSource : public LiveSource {
public:
    QString name() const override { return QStringLiteral("fake-tnc"); }
    Stamps stamps() const override { return Stamps::FromLog; }
    void start() override { Q_EMIT opened(); }
    void stop() override {}
    void give(const QByteArray& bytes) { Q_EMIT received(bytes); }
};

struct LivePass {
    TelemetrySession session{QLocale::c()};
    FakeSource* source = nullptr;
    std::unique_ptr<LiveSession> live;

    LivePass() {
        auto fake = std::make_unique<FakeSource>();
        source = fake.get();
        session.beginBatch();
        live = std::make_unique<LiveSession>(session, std::move(fake));
    }
    void send(const std::vector<Frame>& beacons, std::int64_t firstSecond) {
        source->give(fixture::recorderLog(beacons, firstSecond));
    }
};

struct Archived {
    QByteArray bytes;
    QString time;
    QList<ArchiveSource> sources;
};

// What the archive at `location` holds, in its order; empty when it cannot be opened.
std::vector<Archived> archived(const QString& location) {
    Result<std::unique_ptr<Archive>> opened = Archive::open(location);
    if (!opened.ok())
        return {};
    TelemetrySession session(QLocale::c());
    std::vector<std::int64_t> ids;
    if (!opened.value->readInto(session, {}, &ids).ok())
        return {};
    std::vector<Archived> out;
    for (int k = 1; k <= session.recordCount(); ++k) {
        const BeaconBytes b = session.beacon(k);
        out.push_back({QByteArray(reinterpret_cast<const char*>(b.data()), beaconLength),
                       session.rxTime(k),
                       opened.value->sourcesOf(ids[static_cast<std::size_t>(k - 1)]).value});
    }
    return out;
}

std::size_t archivedCount(const QString& location) {
    return archived(location).size();
}

QByteArray bytesOf(const Frame& f) {
    return QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size()));
}

std::vector<Frame> slice(const std::vector<Frame>& beacons, int from, int to) {
    return {beacons.begin() + from, beacons.begin() + to};
}

} // namespace

class LiveArchiverTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_made = 0;

    // A path for a new archive in a folder that does not exist yet.
    QString freshLocation() {
        return m_dir.filePath(QStringLiteral("case%1/archive/archive.sqlite").arg(++m_made));
    }

private Q_SLOTS:
    // Beacons come in two reads; each lands within about a second (without the session
    // stopping), with its bytes, its time and the live source heard by the station.
    void beaconsLandWithinASecond() {
        const QString location = freshLocation();
        const std::vector<Frame> beacons = fixture::generatedBeacons(7, 21);
        LiveArchiver archiver(location, QStringLiteral("DL0ABC"));
        LivePass pass;
        archiver.follow(*pass.live, pass.session);
        pass.live->start();
        pass.send(slice(beacons, 0, 4), 1700000000);
        QCOMPARE(archiver.waiting(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(archivedCount(location), std::size_t{4}, 5000);
        QCOMPARE(archiver.waiting(), 0);
        pass.send(slice(beacons, 4, 7), 1700000004);
        QTRY_COMPARE_WITH_TIMEOUT(archivedCount(location), std::size_t{7}, 5000);
        QCOMPARE(pass.live->state(), LiveSession::State::Open);

        const std::vector<Archived> got = archived(location);
        const ArchiveSource heard{ArchiveSource::Kind::Live, QStringLiteral("fake-tnc"),
                                  QStringLiteral("DL0ABC")};
        for (std::size_t i = 0; i < beacons.size(); ++i) {
            QCOMPARE(got[i].bytes, bytesOf(beacons[i]));
            QCOMPARE(got[i].time, pass.session.rxTime(static_cast<int>(i) + 1));
            QCOMPARE(got[i].sources, QList<ArchiveSource>{heard});
        }
        QCOMPARE(archiver.archived(), std::uint64_t{7});
        QVERIFY(archiver.problem().isEmpty());
    }

    // Stopping the session commits at once: nothing waits for the next second. A followed
    // log's last frame, which only its end completes, is archived as well. A batch begun
    // afterwards takes nothing away.
    void stopCommitsAtOnce() {
        const QString location = freshLocation();
        const std::vector<Frame> beacons = fixture::generatedBeacons(3, 22);
        LiveArchiver archiver(location);
        LivePass pass;
        archiver.follow(*pass.live, pass.session);
        pass.live->start();
        QByteArray log = fixture::recorderLog(beacons, 1700000100);
        log.chop(1); // the last frame's closing FEND: a followed log's end closes it
        pass.source->give(log);
        QCOMPARE(pass.session.recordCount(), 2);
        pass.live->stop();
        QCOMPARE(pass.session.recordCount(), 3);
        QCOMPARE(archiver.waiting(), 0);
        pass.session.beginBatch();
        const std::vector<Archived> got = archived(location);
        QCOMPARE(got.size(), std::size_t{3});
        for (std::size_t i = 0; i < beacons.size(); ++i)
            QCOMPARE(got[i].bytes, bytesOf(beacons[i]));
        QCOMPARE(got[0].sources.at(0).station, QString());
    }

    // An archive that refuses (not an archive of this program) or is being written by another
    // program: the pass goes on, the beacons wait and are tried again each second, the
    // trouble is told once (not every second) and its end once; then every beacon is there.
    void troubleLosesNothing_data() {
        QTest::addColumn<QString>("trouble");
        QTest::newRow("not an archive") << QStringLiteral("text");
        QTest::newRow("another program writing") << QStringLiteral("busy");
    }
    void troubleLosesNothing() {
        QFETCH(QString, trouble);
        const QString location = freshLocation();
        QVERIFY(QDir().mkpath(QFileInfo(location).absolutePath()));
        const std::vector<Frame> beacons = fixture::generatedBeacons(6, 23);
        const QString connection = QStringLiteral("holder%1").arg(m_made);
        std::optional<QSqlQuery> hold;
        if (trouble == u"text") {
            QVERIFY(fixture::writeFile(location, "2019-02-13 12:00:00|not an archive\r\n"));
        } else {
            QVERIFY(Archive::open(location).ok()); // an empty archive
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            other.setDatabaseName(location);
            QVERIFY(other.open());
            hold.emplace(other);
            QVERIFY(hold->exec(QStringLiteral("BEGIN IMMEDIATE")));
        }
        {
            LiveArchiver archiver(location);
            QSignalSpy told(&archiver, &LiveArchiver::problemChanged);
            LivePass pass;
            archiver.follow(*pass.live, pass.session);
            pass.live->start();
            pass.send(slice(beacons, 0, 3), 1700000200);
            QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 5000);
            const QString problem = told.at(0).at(0).toString();
            if (trouble == u"text")
                QVERIFY2(problem.endsWith(QStringLiteral(" is not a Savrel-3 beacon archive")),
                         qPrintable(problem));
            else
                QVERIFY2(problem.endsWith(
                             QStringLiteral("the archive is being written by another program")),
                         qPrintable(problem));
            // Tried again a second later, and still not told twice.
            pass.send(slice(beacons, 3, 5), 1700000203);
            QTest::qWait(2 * LiveArchiver::commitIntervalMs + 200);
            QCOMPARE(told.size(), 1);
            QCOMPARE(archiver.waiting(), 5);
            QCOMPARE(pass.live->state(), LiveSession::State::Open);
            QCOMPARE(pass.session.recordCount(), 5);

            if (trouble == u"text") {
                QVERIFY(QFile::remove(location));
            } else {
                QVERIFY(hold->exec(QStringLiteral("ROLLBACK")));
                hold.reset();
                QSqlDatabase::database(connection, false).close();
            }
            QTRY_COMPARE_WITH_TIMEOUT(told.size(), 2, 5000);
            QCOMPARE(told.at(1).at(0).toString(), QString());
            QCOMPARE(archiver.waiting(), 0);
            pass.send(slice(beacons, 5, 6), 1700000205);
        } // destroyed: what waits is committed
        QSqlDatabase::removeDatabase(connection);
        const std::vector<Archived> got = archived(location);
        QCOMPARE(got.size(), beacons.size());
        for (std::size_t i = 0; i < beacons.size(); ++i)
            QCOMPARE(got[i].bytes, bytesOf(beacons[i]));
    }
};

SAVREL3_TEST_MAIN(LiveArchiverTest)
#include "tst_livearchiver.moc"
