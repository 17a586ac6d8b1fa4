// The SiDS uploader against the test server on 127.0.0.1: every beacon accepted once and in
// order, failures (500, refused connections, no answer) tried again after growing pauses with
// nothing lost or sent twice, a 400 kept with its answer and not retried, and a bounded give-up
// that leaves the rest waiting. A retry "second" lasts a few milliseconds here.
#include "bytefixtures.h"
#include "intake/kisslogreader.h"
#include "livefixtures.h"
#include "session/telemetrysession.h"
#include "share/outbox.h"
#include "share/sidsuploader.h"
#include "sidsserver.h"
#include "testmain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using namespace std::chrono_literals;

// Every item in these tests carries this one station, the same as in tst_sids.
StationSettings station() {
    StationSettings s;
    s.callsign = QStringLiteral("DL0ABC");
    s.latitude = 51.02;
    s.longitude = 3.7;
    s.noradId = 99999;
    return s;
}

// The outbox items of n generated beacons a second apart.
SidsItems itemsOf(int n) {
    // qFatal is used instead of QVERIFY because QVERIFY returns from the function it is in, and
    // this function must return SidsItems. Two calls with the same n must give items with the same
    // keys, because the resubmission check expects all of them to be known.
    const std::vector<fixture::BeaconFrame> beacons = fixture::generatedBeacons(n, 11);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pass.kss"));
    if (!fixture::writeFile(path, fixture::recorderLog(beacons, 1550061296)))
        qFatal("cannot write the log");
    TelemetrySession session(QLocale::c());
    if (!KissLogReader(session).ReadKissLog(path).ok())
        qFatal("cannot read the log");
    // Every record is taken, from 1 through recordCount.
    return sidsItems(session, 1, session.recordCount(), station());
}

// The timestamps come back in the order the server accepted the forms, so comparing the lists
// checks the order as well as the count.
QStringList timestampsOf(const QList<fixture::SidsForm>& forms) {
    QStringList times;
    for (const fixture::SidsForm& form : forms)
        times << form.value(QStringLiteral("timestamp"));
    return times;
}

// Second 56 + i carries over into the minute, and both parts are padded to two digits. For i = 5,
// 61 gives 12:35:01.
QStringList expectedTimes(int n) {
    QStringList times;
    for (int i = 0; i < n; ++i)
        times << QStringLiteral("2019-02-13T12:%1:%2.000Z")
                     .arg(34 + (56 + i) / 60, 2, 10, QLatin1Char('0'))
                     .arg((56 + i) % 60, 2, 10, QLatin1Char('0'));
    return times;
}

} // namespace

class TestSidsUploader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sendsEachBeaconOnce_data();
    void sendsEachBeaconOnce();
    void rejectedIsKeptAndNotRetried();
    void givesUpAfterALongTimeWithoutProgress();
};

// trouble names what the server does wrong. pauses lists the retry waits expected in the notes,
// doubling each time: 1, 2, 4 and 8 s after four 500s. The refuse and silent rows list no pauses,
// so only their first note's reason is checked.
void TestSidsUploader::sendsEachBeaconOnce_data() {
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QStringList>("pauses"); // the pauses told, in order
    QTest::addColumn<QString>("answer");     // the failing answer they tell
    QTest::newRow("a server that works") << QString() << QStringList() << QString();
    QTest::newRow("500 four times") << QStringLiteral("fail")
                                    << QStringList{QStringLiteral("1 s"), QStringLiteral("2 s"),
                                                   QStringLiteral("4 s"), QStringLiteral("8 s")}
                                    << QStringLiteral("HTTP 500 Internal Server Error");
    QTest::newRow("429, too many at once: a 4xx that asks to come later")
        << QStringLiteral("busy") << QStringList{QStringLiteral("1 s"), QStringLiteral("2 s")}
        << QStringLiteral("HTTP 429 Too Many Requests");
    QTest::newRow("refused for a while") << QStringLiteral("refuse") << QStringList() << QString();
    QTest::newRow("no answer in time") << QStringLiteral("silent") << QStringList() << QString();
}

void TestSidsUploader::sendsEachBeaconOnce() {
    QFETCH(QString, trouble);
    QFETCH(QStringList, pauses);
    QFETCH(QString, answer);
    fixture::SidsServer server;
    QVERIFY(server.listen());
    QTemporaryDir dir;
    // open returns a result whose value is dereferenced as the outbox. The error text is shown if
    // opening fails.
    const auto opened = Outbox::open(dir.filePath(QStringLiteral("outbox.sqlite")));
    QVERIFY2(opened.ok(), qPrintable(opened.error));
    Outbox& outbox = *opened.value;
    SidsUploader uploader(outbox, QUrl(server.url()));
    // With a 20 ms retry second, the "8 s" pause lasts 160 ms. The 300 ms transfer timeout makes
    // requests to a server that is silent for 500 ms time out.
    uploader.setRetrySecond(20ms);
    uploader.setTransferTimeout(300ms);
    QStringList notes;
    connect(&uploader, &SidsUploader::noted, this, [&notes](const QString& t) { notes << t; });
    QSignalSpy drained(&uploader, &SidsUploader::drained);

    constexpr int n = 6;
    // The trouble is set before submit and start, so the very first requests meet it.
    if (trouble == u"fail")
        server.failNext(4);
    else if (trouble == u"busy")
        server.failNext(2, "429 Too Many Requests");
    else if (trouble == u"refuse")
        server.refuseFor(300);
    else if (trouble == u"silent") {
        server.setSilent(true);
        // The timer uses the server as its context, and after 500 ms the server answers again.
        QTimer::singleShot(500, &server, [&server] { server.setSilent(false); });
    }
    const Result<EnqueueCounts> submitted = uploader.submit(itemsOf(n));
    QVERIFY(submitted.ok());
    QCOMPARE(submitted.value.added, std::uint64_t{n});
    uploader.start();
    // The loop waits until the uploader reports it is drained and the drained signal has been
    // seen, for up to 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(uploader.isDrained() && !drained.isEmpty(), 20000);

    // An empty problems list means every form the server read passed its checks.
    QCOMPARE(server.problems(), QStringList());
    QCOMPARE(timestampsOf(server.accepted()), expectedTimes(n));
    // The count order follows these tests: waiting, sent, rejected. Here nothing waits, all n were
    // sent and none was rejected.
    QCOMPARE(outbox.counts(uploader.destination()).value, (OutboxCounts{0, n, 0}));
    QCOMPARE(uploader.tally().sent, std::uint64_t{n});
    QCOMPARE(uploader.tally().waiting, std::uint64_t{0});
    if (trouble.isEmpty())
        QCOMPARE(notes, QStringList());
    else
        QVERIFY2(!notes.isEmpty(), "a failure is told");
    // Each note must carry the failing answer, the pause and "6 waiting". That count means no
    // beacon was sent while the failures lasted.
    for (qsizetype i = 0; i < pauses.size(); ++i) {
        QVERIFY2(i < notes.size(), qPrintable(notes.join(u'\n')));
        QVERIFY2(notes[i].contains(answer + QStringLiteral("; trying again")),
                 qPrintable(notes[i]));
        QVERIFY2(notes[i].contains(QStringLiteral("trying again in ") + pauses[i]),
                 qPrintable(notes[i]));
        QVERIFY2(notes[i].contains(QStringLiteral("6 waiting in the outbox")),
                 qPrintable(notes[i]));
    }
    if (trouble == u"refuse")
        QVERIFY2(notes.first().contains(QStringLiteral("refused"), Qt::CaseInsensitive),
                 qPrintable(notes.first()));
    // "0.3 s" is the 300 ms transfer timeout set above.
    if (trouble == u"silent")
        QVERIFY2(notes.first().contains(QStringLiteral("no answer within 0.3 s")),
                 qPrintable(notes.first()));
    // Submitting the same beacons again adds nothing and sends nothing.
    const int requests = server.requests();
    // The same n gives the same keys, so every item is known and none is added.
    const Result<EnqueueCounts> again = uploader.submit(itemsOf(n));
    QCOMPARE(again.value.added, std::uint64_t{0});
    QCOMPARE(again.value.known, std::uint64_t{n});
    // 100 ms covers five retry seconds. Any request sent in that time would raise the count.
    QTest::qWait(100);
    QCOMPARE(server.requests(), requests);
}

// Only the first request gets a 400 with this JSON body. The later ones are accepted.
void TestSidsUploader::rejectedIsKeptAndNotRetried() {
    fixture::SidsServer server;
    QVERIFY(server.listen());
    QTemporaryDir dir;
    const auto opened = Outbox::open(dir.filePath(QStringLiteral("outbox.sqlite")));
    QVERIFY(opened.ok());
    Outbox& outbox = *opened.value;
    SidsUploader uploader(outbox, QUrl(server.url()));
    uploader.setRetrySecond(20ms);
    QStringList notes;
    connect(&uploader, &SidsUploader::reported, this, [&notes](const QString& t) { notes << t; });
    connect(&uploader, &SidsUploader::noted, this, [&notes](const QString& t) { notes << t; });
    server.rejectNext(1, "{\"non_field_errors\": [\"frame is not valid\"]}");
    QVERIFY(uploader.submit(itemsOf(3)).ok());
    uploader.start();
    QTRY_VERIFY_WITH_TIMEOUT(uploader.isDrained(), 20000);

    // Three requests mean the rejected beacon was not tried again. The accepted list is the second
    // and third times, and the outbox holds 0 waiting, 2 sent and 1 rejected.
    QCOMPARE(server.requests(), 3);
    QCOMPARE(timestampsOf(server.accepted()), expectedTimes(3).mid(1));
    QCOMPARE(outbox.counts(uploader.destination()).value, (OutboxCounts{0, 2, 1}));
    const std::vector<RejectedItem> rejected = outbox.rejected(uploader.destination()).value;
    QCOMPARE(rejected.size(), std::size_t{1});
    // The answer kept is the status line, then ": ", then the server's body.
    QCOMPARE(rejected[0].answer, QStringLiteral("HTTP 400 Bad Request: {\"non_field_errors\": "
                                                "[\"frame is not valid\"]}"));
    // Both signals feed the one list. A single entry shows that the rejection is reported and that
    // no retry note follows. The note names the beacon by its time as read, not in ISO form.
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].contains(QStringLiteral("the beacon of 2019-02-13 12:34:56 was rejected")),
             qPrintable(notes[0]));
    QVERIFY2(notes[0].contains(QStringLiteral("frame is not valid")), qPrintable(notes[0]));
    QCOMPARE(uploader.tally().rejected, std::uint64_t{1});
    QVERIFY2(uploader.statusText().contains(QStringLiteral("2 sent, 0 waiting, 1 rejected")),
             qPrintable(uploader.statusText()));
}

void TestSidsUploader::givesUpAfterALongTimeWithoutProgress() {
    fixture::SidsServer server;
    QVERIFY(server.listen());
    // The uploader is set to give up at 20 and retries every 10 ms. The server refuses for the
    // whole test, so it must give up well before the 20 s wait ends.
    server.refuseFor(60000); // down for longer than the test
    QTemporaryDir dir;
    const auto opened = Outbox::open(dir.filePath(QStringLiteral("outbox.sqlite")));
    QVERIFY(opened.ok());
    Outbox& outbox = *opened.value;
    SidsUploader uploader(outbox, QUrl(server.url()));
    uploader.setRetrySecond(10ms);
    QSignalSpy gaveUp(&uploader, &SidsUploader::gaveUp);
    QVERIFY(uploader.submit(itemsOf(4)).ok());
    uploader.giveUpAfter(20);
    uploader.start();
    QTRY_VERIFY_WITH_TIMEOUT(!gaveUp.isEmpty(), 20000);
    // After giving up, nothing is lost: all four beacons still wait in the outbox, and the
    // uploader is not drained.
    QVERIFY(uploader.hasGivenUp());
    QVERIFY(!uploader.isDrained());
    QCOMPARE(outbox.counts(uploader.destination()).value, (OutboxCounts{4, 0, 0}));
    QVERIFY2(uploader.statusText().contains(QStringLiteral("0 sent, 4 waiting")),
             qPrintable(uploader.statusText()));
}

SAVREL3_TEST_MAIN(TestSidsUploader)
#include "tst_sidsuploader.moc"
