// The outbox: what is enqueued twice is kept once, what was sent or rejected is remembered
// across a reopen (a new run of the program), the waiting list keeps its order, and what is no
// outbox of ours, or a disk that is full, is refused without changing anything.
#include "filesizelimit.h"
#include "share/outbox.h"
#include "testmain.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// "a b c" as a list of words.
QStringList words(const char* text) {
    // Splitting skips empty parts, so "" gives an empty list, which the "a key twice in one call"
    // row relies on for its empty first enqueue.
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Each payload is "body of " plus its key, so a payload read back, such as the rejected item's
// "body of b", shows which key it came with.
std::vector<OutboxItem> itemsOf(const QStringList& keys) {
    std::vector<OutboxItem> items;
    for (const QString& key : keys)
        items.push_back({key.toUtf8(), "body of " + key.toUtf8()});
    return items;
}

// Keys come out in the order the outbox returned the items, so comparing with an expected list
// also checks that order.
QStringList keysOf(const std::vector<WaitingItem>& items) {
    QStringList keys;
    for (const WaitingItem& item : items)
        keys << QString::fromUtf8(item.key);
    return keys;
}

// Prints the open error, so a failing QVERIFY(outbox) in a test shows why the outbox could not be
// opened.
std::unique_ptr<Outbox> openOutbox(const QString& path) {
    Result<std::unique_ptr<Outbox>> opened = Outbox::open(path);
    if (!opened.ok())
        qWarning("%s", qPrintable(opened.error));
    return std::move(opened.value);
}

// An empty array when the file cannot be opened; used to compare the file's bytes before and after
// an open that must be refused.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Both destinations are only passed as destination names here, and each one keeps its own keys and
// waiting list.
const QString sids = QStringLiteral("sids http://127.0.0.1:1/api/telemetry/");
const QString influx = QStringLiteral("influx http://127.0.0.1:2/write?db=x");

} // namespace

class TestOutbox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void enqueueIsIdempotent_data();
    void enqueueIsIdempotent();
    void waitingListKeepsItsOrder();
    void sentAndRejectedAreRememberedAcrossReopen();
    void refusesWhatIsNoOutbox_data();
    void refusesWhatIsNoOutbox();
    void fullDiskAddsNothing();
    void defaultPathIsInTheDataFolder();
};

void TestOutbox::enqueueIsIdempotent_data() {
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QString>("secondDestination"); // "" : the same as the first
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("known");
    QTest::addColumn<QStringList>("waiting"); // for the first destination, in order

    // Rows traced: "c d a e" behind "a b c" finds c and a known and adds d and e behind the old
    // ones, giving "a b c d e"; "x y x" adds x and y and counts the second x as known; the same
    // keys under influx are all new there and leave sids' list as it was.
    const QStringList abc = words("a b c");
    QTest::newRow("the same items again") << abc << QString() << abc << 0 << 3 << abc;
    QTest::newRow("overlapping items")
        << abc << QString() << words("c d a e") << 2 << 2 << words("a b c d e");
    QTest::newRow("a key twice in one call")
        << QStringList{} << QString() << words("x y x") << 2 << 1 << words("x y");
    QTest::newRow("the same keys for another destination") << abc << influx << abc << 3 << 0 << abc;
}

void TestOutbox::enqueueIsIdempotent() {
    QFETCH(QStringList, first);
    QFETCH(QString, secondDestination);
    QFETCH(QStringList, second);
    QFETCH(int, added);
    QFETCH(int, known);
    QFETCH(QStringList, waiting);

    QTemporaryDir dir;
    const auto outbox = openOutbox(dir.filePath(QStringLiteral("outbox.sqlite")));
    QVERIFY(outbox);
    const Result<EnqueueCounts> one = outbox->enqueue(sids, itemsOf(first));
    QVERIFY2(one.ok(), qPrintable(one.error));
    // The first enqueue is into an empty outbox, so every one of its keys is added, and none for
    // the empty list.
    QCOMPARE(one.value.added, static_cast<std::uint64_t>(first.size()));
    // An empty second destination in the table means the same destination as the first enqueue.
    const QString destination = secondDestination.isEmpty() ? sids : secondDestination;
    const Result<EnqueueCounts> two = outbox->enqueue(destination, itemsOf(second));
    QVERIFY2(two.ok(), qPrintable(two.error));
    QCOMPARE(two.value.added, static_cast<std::uint64_t>(added));
    QCOMPARE(two.value.known, static_cast<std::uint64_t>(known));

    // The limit of 100 is above any row's count, so this returns the whole waiting list.
    const Result<std::vector<WaitingItem>> pending = outbox->pending(sids, 100);
    QVERIFY(pending.ok());
    QCOMPARE(keysOf(pending.value), waiting);
    QCOMPARE(outbox->counts(sids).value.waiting, static_cast<std::uint64_t>(waiting.size()));
}

void TestOutbox::waitingListKeepsItsOrder() {
    QTemporaryDir dir;
    const auto outbox = openOutbox(dir.filePath(QStringLiteral("outbox.sqlite")));
    QVERIFY(outbox);
    // Keys in no sorted order, in two calls, with another destination's between them.
    QVERIFY(outbox->enqueue(sids, itemsOf(words("m c x"))).ok());
    QVERIFY(outbox->enqueue(influx, itemsOf(words("q"))).ok());
    QVERIFY(outbox->enqueue(sids, itemsOf(words("a z"))).ok());

    // The oldest two by enqueue order, not by key: "m c", with influx's "q" enqueued between the
    // calls never among them.
    const Result<std::vector<WaitingItem>> firstTwo = outbox->pending(sids, 2);
    QVERIFY(firstTwo.ok());
    QCOMPARE(keysOf(firstTwo.value), (words("m c")));
    QCOMPARE(firstTwo.value[1].payload, QByteArray("body of c"));
    // Marking "m" sent takes it off the list, leaving "c x a z" in their first order.
    const std::vector<std::int64_t> sent{firstTwo.value[0].id};
    QVERIFY(outbox->markSent(sent).ok());
    QCOMPARE(keysOf(outbox->pending(sids, 10).value), (words("c x a z")));
    QCOMPARE(keysOf(outbox->pending(influx, 10).value), (words("q")));
}

void TestOutbox::sentAndRejectedAreRememberedAcrossReopen() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outbox.sqlite"));
    const QStringList keys = words("a b c d");
    {
        const auto outbox = openOutbox(path);
        QVERIFY(outbox);
        QVERIFY(outbox->enqueue(sids, itemsOf(keys)).ok());
        const std::vector<WaitingItem> waiting = outbox->pending(sids, 10).value;
        QCOMPARE(waiting.size(), std::size_t{4});
        // a and c are sent, b rejected and d left waiting, so after the reopen the counts are {1,
        // 2, 1} with one item still waiting.
        const std::vector<std::int64_t> sent{waiting[0].id, waiting[2].id};
        const std::vector<std::int64_t> refused{waiting[1].id};
        QVERIFY(outbox->markSent(sent).ok());
        QVERIFY(outbox->markRejected(refused, QStringLiteral("{\"frame\":[\"bad frame\"]}")).ok());
        // An item already rejected is not sent afterwards, nor the other way round.
        QVERIFY(outbox->markSent(refused).ok());
    }
    // The next run: nothing of it is added again, what waited still waits.
    const auto outbox = openOutbox(path);
    QVERIFY(outbox);
    QCOMPARE(outbox->counts(sids).value, (OutboxCounts{1, 2, 1}));
    QCOMPARE(outbox->waiting(sids).value, std::uint64_t{1});
    // a to d are all known from the earlier run, whatever their state, so only e is added and only
    // "d e" waits.
    const Result<EnqueueCounts> again = outbox->enqueue(sids, itemsOf(keys + words("e")));
    QVERIFY(again.ok());
    QCOMPARE(again.value.added, std::uint64_t{1});
    QCOMPARE(again.value.known, std::uint64_t{4});
    QCOMPARE(keysOf(outbox->pending(sids, 10).value), (words("d e")));
    const Result<std::vector<RejectedItem>> rejected = outbox->rejected(sids);
    QVERIFY(rejected.ok());
    QCOMPARE(rejected.value.size(), std::size_t{1});
    QCOMPARE(rejected.value[0].key, QByteArray("b"));
    QCOMPARE(rejected.value[0].payload, QByteArray("body of b"));
    QCOMPARE(rejected.value[0].answer, QStringLiteral("{\"frame\":[\"bad frame\"]}"));
    // Nothing was ever enqueued for influx, so its counts are all zero rather than an error.
    QCOMPARE(outbox->counts(influx).value, (OutboxCounts{0, 0, 0}));
    QCOMPARE(outbox->waiting(influx).value, std::uint64_t{0});
}

void TestOutbox::refusesWhatIsNoOutbox_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a text file") << QStringLiteral("text")
                                 << QStringLiteral("is not an outbox of this program");
    QTest::newRow("another program's database")
        << QStringLiteral("other") << QStringLiteral("is not an outbox of this program");
    QTest::newRow("an outbox of a newer version")
        << QStringLiteral("newer") << QStringLiteral("newer version");
    QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("is a folder");
}

void TestOutbox::refusesWhatIsNoOutbox() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outbox.sqlite"));
    // A plain text file, not a database, of a few kilobytes.
    if (kind == u"text") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("STATION_CALLSIGN = DL0ABC\n" + QByteArray(4096, '#'));
    } else if (kind == u"folder") {
        QVERIFY(QDir().mkpath(path));
    } else {
        // A real outbox is made first, then its version is raised to 99 through a second
        // connection.
        if (kind == u"newer") {
            QVERIFY(openOutbox(path));
        }
        {
            // The connection has its own name, "other", so it cannot clash with one the outbox
            // opens; the inner scope destroys db and q before removeDatabase, which Qt expects of
            // a connection that is removed.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            if (kind == u"newer")
                QVERIFY(q.exec(QStringLiteral("UPDATE savrel3_outbox SET version = 99")));
            else
                QVERIFY(q.exec(QStringLiteral("CREATE TABLE items (id INTEGER, key BLOB)")));
            // The write-ahead log folded in, so the file is all there is to compare.
            q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            // Releases the query before the database is closed.
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }
    // Read now so the refused open can be shown to leave every byte of the file unchanged; a
    // folder has no content to compare.
    const QByteArray before = kind == u"folder" ? QByteArray() : contentOf(path);

    const Result<std::unique_ptr<Outbox>> opened = Outbox::open(path);
    QVERIFY(!opened.ok());
    QVERIFY2(opened.error.contains(reason), qPrintable(opened.error));
    // The error names the file as well as the reason.
    QVERIFY2(opened.error.contains(QStringLiteral("outbox.sqlite")), qPrintable(opened.error));
    if (kind != u"folder")
        QCOMPARE(contentOf(path), before);
}

// Whether a failing enqueue writes part of its batch: one item waits first, then 2000 items of 512
// bytes each, about 1 MB, go in under a file size limit of 64 KiB.
void TestOutbox::fullDiskAddsNothing() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outbox.sqlite"));
    const auto outbox = openOutbox(path);
    QVERIFY(outbox);
    QVERIFY(outbox->enqueue(sids, itemsOf(words("kept"))).ok());
    std::vector<OutboxItem> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back({QByteArray::number(i), QByteArray(512, 'p')});
    {
        // The limit holds only within this scope, so the enqueue after it has room again.
        const fixture::FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.isSet());
        const Result<EnqueueCounts> r = outbox->enqueue(sids, many);
        QVERIFY(!r.ok());
        QVERIFY2(r.error.contains(QStringLiteral("could not be written")), qPrintable(r.error));
    }
    // Still one item waiting and nothing else, so none of the 2000 was kept from the failed call.
    QCOMPARE(outbox->counts(sids).value, (OutboxCounts{1, 0, 0}));
    QCOMPARE(keysOf(outbox->pending(sids, 10).value), (words("kept")));
    // Once there is room again it works as before.
    QCOMPARE(outbox->enqueue(sids, many).value.added, std::uint64_t{2000});
}

void TestOutbox::defaultPathIsInTheDataFolder() {
    // The test main points XDG_DATA_HOME at a folder of its own.
    const QString data = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    // The test main sets XDG_DATA_HOME, and the default path is that folder plus
    // "savrel3-decoder/outbox.sqlite".
    QCOMPARE(Outbox::defaultPath(), data + QStringLiteral("/savrel3-decoder/outbox.sqlite"));
}

SAVREL3_TEST_MAIN(TestOutbox)
#include "tst_outbox.moc"
