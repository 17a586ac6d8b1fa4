/*
 * Keeps a durable SQLite queue of items per destination: each item is waiting, sent or rejected,
 * and its key is unique for its destination. open() makes a private Qt connection, named from a
 * process-wide counter. It then checks the file, or creates the tables inside one IMMEDIATE
 * transaction, and switches on WAL with full syncs. enqueue(), mark() and its two wrappers each
 * write in one Transaction, which rolls back on any early return, so a failed call changes
 * nothing. pending(), counts(), waiting() and rejected() are single reads that find the
 * destination by name through a subquery. An unknown destination therefore reads as nothing
 * waiting rather than as an error.
 */
#include "outbox.h"

#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include <atomic>

namespace {

// Numbers the Qt connection names: Qt keeps connections in one process-wide table by name, so two
// outboxes must never share one.
std::atomic<int> connections{0};

// What the identity row says, so a table of the same name in another program's database is not
// taken for ours.
const QString formatName = QStringLiteral("Savrel-3 outbox");
constexpr int schemaVersion = 1;

// These numbers are also written as literals in the SQL below (state = 0, 1, 2), so they must not
// change.
enum State : int { Waiting = 0, Sent = 1, Rejected = 2 };

// The database's own words, on one line.
QString errorText(const QSqlError& error) {
    // The database's own message is preferred and the driver's text is used only when that is
    // empty. "a\n\nb" becomes "a; b".
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral("; "));
}

QStringList createStatements() {
    // Run in this order inside the opening transaction; the identity row comes last, so a file
    // whose creation failed halfway is rolled back and not left looking like an outbox.
    return {
        QStringLiteral("CREATE TABLE savrel3_outbox (format TEXT NOT NULL, version INTEGER NOT "
                       "NULL)"),
        // A destination's name once, not in every item and both its indexes: a sent item is
        // kept (its key) for as long as the outbox lives.
        QStringLiteral("CREATE TABLE destinations (id INTEGER PRIMARY KEY, name TEXT NOT NULL "
                       "UNIQUE)"),
        // The unique key per destination is what makes enqueueing the same beacon again add
        // nothing; the state index serves the waiting list in its order and the counts.
        QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, destination INTEGER NOT NULL "
                       "REFERENCES destinations (id), "
                       "key BLOB NOT NULL, payload BLOB NOT NULL, state INTEGER NOT NULL, "
                       "answer TEXT, UNIQUE (destination, key))"),
        QStringLiteral("CREATE INDEX items_by_state ON items (destination, state, id)"),
        QStringLiteral("INSERT INTO savrel3_outbox (format, version) VALUES ('") + formatName +
            QStringLiteral("', ") + QString::number(schemaVersion) + u')',
    };
}

// A transaction that is rolled back unless committed.
class Transaction {
public:
    explicit Transaction(const QSqlDatabase& db)
        : m_query(db) {}
    // Every early return in the callers relies on this: a transaction that was begun and not
    // committed is undone here. A failed COMMIT leaves m_open set, so it is rolled back too.
    ~Transaction() {
        if (m_open)
            m_query.exec(QStringLiteral("ROLLBACK"));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Result<> begin() {
        // IMMEDIATE: the write lock is taken (or waited for) now, not halfway through.
        if (!m_query.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return {errorText(m_query.lastError())};
        // Only a begun transaction is rolled back; if BEGIN failed there is nothing to undo.
        m_open = true;
        return {};
    }
    Result<> commit() {
        if (!m_query.exec(QStringLiteral("COMMIT")))
            return {errorText(m_query.lastError())};
        m_open = false;
        return {};
    }

private:
    QSqlQuery m_query;
    bool m_open = false;
};

} // namespace

QString Outbox::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/savrel3-decoder/outbox.sqlite");
}

Outbox::Outbox(QString path)
    : m_path(std::move(path))
    , m_connection(QStringLiteral("savrel3-outbox-") + QString::number(++connections)) {}

Outbox::~Outbox() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

Result<std::unique_ptr<Outbox>> Outbox::open(const QString& path, int busyTimeoutMs) {
    using Opened = Result<std::unique_ptr<Outbox>>;
    // The constructor is private, so every Outbox goes through connect(). On failure the
    // unique_ptr deletes it, and its destructor removes the half-made connection.
    std::unique_ptr<Outbox> outbox(new Outbox(path));
    if (const Result<> r = outbox->connect(busyTimeoutMs); !r.ok())
        return Opened::failure(r.error);
    return {std::move(outbox), {}};
}

QString Outbox::failure(const QString& why) const {
    // "the outbox /home/x/outbox.sqlite: is a folder, not an outbox", with the path in the
    // platform's separators.
    return QStringLiteral("the outbox ") + QDir::toNativeSeparators(m_path) + QStringLiteral(": ") +
           why;
}

Result<> Outbox::connect(int busyTimeoutMs) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    // addDatabase gives an invalid connection when the QSQLITE driver is missing.
    if (!db.isValid())
        return {QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed")};
    // Checked before mkpath and open, so a folder in the file's place gets its own message rather
    // than a driver error.
    if (fileStatus(m_path).isFolder)
        return {failure(QStringLiteral("is a folder, not an outbox"))};
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return {
            failure(QStringLiteral("cannot make the folder ") + QDir::toNativeSeparators(folder))};
    // A URI carries the name's exact bytes, also those that are not UTF-8.
    db.setDatabaseName(QStringLiteral("file:") +
                       QString::fromLatin1(nativePath(m_path).toPercentEncoding("/")));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=") +
                         QString::number(busyTimeoutMs));
    if (!db.open())
        return {failure(QStringLiteral("cannot be opened: ") + errorText(db.lastError()))};

    QSqlQuery q(db);
    // SQLite opens any file and fails only on the first read of one that is no database.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
        return {failure(QStringLiteral("is not an outbox of this program"))};
    // Two programs that make the outbox at once: the second waits for the first's tables.
    {
        Transaction t(db);
        // The IMMEDIATE lock is waited for up to the busy timeout, so a second program sees the
        // first one's finished tables rather than empty ones.
        if (const Result<> r = t.begin(); !r.ok())
            return {failure(r.error)};
        const QStringList tables = db.tables(QSql::Tables);
        if (tables.isEmpty()) {
            for (const QString& statement : createStatements())
                if (!q.exec(statement))
                    return {failure(errorText(q.lastError()))};
        } else if (!tables.contains(QStringLiteral("savrel3_outbox")) ||
                   !q.exec(QStringLiteral("SELECT format, version FROM savrel3_outbox")) ||
                   !q.next() || q.value(0).toString() != formatName) {
            return {failure(QStringLiteral("is not an outbox of this program"))};
        } else if (q.value(1).toInt() > schemaVersion) {
            return {failure(QStringLiteral("is an outbox of a newer version of this program; "
                                           "nothing was changed"))};
        }
        // Any return above leaves the Transaction uncommitted, so its destructor rolls back and
        // the file stays as it was.
        if (const Result<> r = t.commit(); !r.ok())
            return {failure(r.error)};
    }
    // Write-ahead logging with FULL syncs: a commit is on the disk before it is reported, so an
    // acknowledged state survives a power cut.
    for (const QString& setting :
         {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=FULL")})
        if (!q.exec(setting))
            return {failure(errorText(q.lastError()))};
    return {};
}

Result<EnqueueCounts> Outbox::enqueue(const QString& destination,
                                      std::span<const OutboxItem> items) {
    using Enqueued = Result<EnqueueCounts>;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    Transaction t(db);
    if (const Result<> r = t.begin(); !r.ok())
        return Enqueued::failure(failure(QStringLiteral("could not be written: ") + r.error));
    EnqueueCounts counts;
    {
        QSqlQuery named(db);
        // Inserting or ignoring and then selecting gives the destination's id both when it is new
        // and when it already exists.
        named.prepare(QStringLiteral("INSERT OR IGNORE INTO destinations (name) VALUES (?)"));
        named.bindValue(0, destination);
        if (!named.exec())
            return Enqueued::failure(
                failure(QStringLiteral("could not be written: ") + errorText(named.lastError())));
        named.prepare(QStringLiteral("SELECT id FROM destinations WHERE name = ?"));
        named.bindValue(0, destination);
        if (!named.exec() || !named.next())
            return Enqueued::failure(failure(errorText(named.lastError())));
        const qlonglong destinationId = named.value(0).toLongLong();
        QSqlQuery insert(db);
        if (!insert.prepare(QStringLiteral("INSERT OR IGNORE INTO items (destination, key, "
                                           "payload, state) VALUES (?, ?, ?, 0)")))
            return Enqueued::failure(failure(errorText(insert.lastError())));
        // The same prepared query is bound again for each item. A key that clashes with an
        // existing row for this destination, in any state, is ignored by the UNIQUE constraint.
        // Three items of which one is already known give added 2, known 1, and a key repeated
        // within the batch counts as known the second time.
        for (const OutboxItem& item : items) {
            insert.bindValue(0, destinationId);
            insert.bindValue(1, item.key);
            insert.bindValue(2, item.payload);
            if (!insert.exec())
                return Enqueued::failure(failure(QStringLiteral("could not be written: ") +
                                                 errorText(insert.lastError())));
            if (insert.numRowsAffected() > 0)
                ++counts.added;
            else
                ++counts.known;
        }
    }
    // Until this commit nothing is visible. Any earlier return rolls everything back, so a failure
    // adds no item and the counts are not returned.
    if (const Result<> r = t.commit(); !r.ok())
        return Enqueued::failure(failure(QStringLiteral("could not be written: ") + r.error));
    return {counts, {}};
}

Result<std::vector<WaitingItem>> Outbox::pending(const QString& destination, int limit) const {
    using Pending = Result<std::vector<WaitingItem>>;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // Ordering by id gives insertion order, because the code here never deletes rows. An unknown
    // name makes the subquery NULL, so no row matches and the list is empty. SQLite treats a
    // negative LIMIT as no limit.
    if (!q.prepare(QStringLiteral("SELECT id, key, payload FROM items WHERE destination = (SELECT "
                                  "id FROM destinations WHERE name = ?) AND state = 0 ORDER BY id "
                                  "LIMIT ?")))
        return Pending::failure(failure(errorText(q.lastError())));
    q.bindValue(0, destination);
    q.bindValue(1, limit);
    if (!q.exec())
        return Pending::failure(
            failure(QStringLiteral("could not be read: ") + errorText(q.lastError())));
    std::vector<WaitingItem> items;
    while (q.next())
        items.push_back(
            {q.value(0).toLongLong(), q.value(1).toByteArray(), q.value(2).toByteArray()});
    return {std::move(items), {}};
}

Result<> Outbox::mark(std::span<const std::int64_t> ids, int state, const QString& answer) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    Transaction t(db);
    if (const Result<> r = t.begin(); !r.ok())
        return {failure(QStringLiteral("could not be written: ") + r.error)};
    {
        // Only rows still waiting (state 0) are changed. Marking an item twice, rejecting an item
        // already sent, or naming an unknown id changes nothing and is no error.
        QSqlQuery update(db);
        // A sent item keeps only its key: that is all it takes to never send it again.
        const QString sql =
            state == Sent
                ? QStringLiteral("UPDATE items SET state = 1, payload = x'' WHERE id = ? AND "
                                 "state = 0")
                : QStringLiteral("UPDATE items SET state = 2, answer = ? WHERE id = ? AND "
                                 "state = 0");
        if (!update.prepare(sql))
            return {failure(errorText(update.lastError()))};
        for (const std::int64_t id : ids) {
            int n = 0;
            // The rejected statement has the answer as its first parameter, so the id moves to
            // position 1; the sent statement has only the id, at 0.
            if (state == Rejected)
                update.bindValue(n++, answer);
            update.bindValue(n, qlonglong{id});
            if (!update.exec())
                return {failure(QStringLiteral("could not be written: ") +
                                errorText(update.lastError()))};
        }
    }
    if (const Result<> r = t.commit(); !r.ok())
        return {failure(QStringLiteral("could not be written: ") + r.error)};
    return {};
}

Result<> Outbox::markSent(std::span<const std::int64_t> ids) {
    return mark(ids, Sent, {});
}

Result<> Outbox::markRejected(std::span<const std::int64_t> ids, const QString& answer) {
    return mark(ids, Rejected, answer);
}

Result<OutboxCounts> Outbox::counts(const QString& destination) const {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT state, count(*) FROM items WHERE destination = (SELECT "
                                  "id FROM destinations WHERE name = ?) GROUP BY state")))
        return Result<OutboxCounts>::failure(failure(errorText(q.lastError())));
    q.bindValue(0, destination);
    if (!q.exec())
        return Result<OutboxCounts>::failure(
            failure(QStringLiteral("could not be read: ") + errorText(q.lastError())));
    OutboxCounts counts;
    // Only states that have items come back from GROUP BY; the others stay 0, as do all three for
    // an unknown destination. Values outside the three known states are skipped.
    while (q.next()) {
        const auto n = static_cast<std::uint64_t>(q.value(1).toLongLong());
        switch (q.value(0).toInt()) {
        case Waiting:
            counts.waiting = n;
            break;
        case Sent:
            counts.sent = n;
            break;
        case Rejected:
            counts.rejected = n;
            break;
        default:
            break;
        }
    }
    return {counts, {}};
}

Result<std::uint64_t> Outbox::waiting(const QString& destination) const {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT count(*) FROM items WHERE destination = (SELECT id FROM "
                                  "destinations WHERE name = ?) AND state = 0")))
        return Result<std::uint64_t>::failure(failure(errorText(q.lastError())));
    q.bindValue(0, destination);
    // count(*) always returns one row, so an unknown destination gives 0 rather than a failure.
    if (!q.exec() || !q.next())
        return Result<std::uint64_t>::failure(
            failure(QStringLiteral("could not be read: ") + errorText(q.lastError())));
    return {static_cast<std::uint64_t>(q.value(0).toLongLong()), {}};
}

Result<std::vector<RejectedItem>> Outbox::rejected(const QString& destination) const {
    using Rejections = Result<std::vector<RejectedItem>>;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // Unlike sent items, rejected ones keep their payload, so it is returned here together with
    // the answer.
    if (!q.prepare(QStringLiteral("SELECT id, key, payload, answer FROM items WHERE destination "
                                  "= (SELECT id FROM destinations WHERE name = ?) AND state = 2 "
                                  "ORDER BY id")))
        return Rejections::failure(failure(errorText(q.lastError())));
    q.bindValue(0, destination);
    if (!q.exec())
        return Rejections::failure(
            failure(QStringLiteral("could not be read: ") + errorText(q.lastError())));
    std::vector<RejectedItem> items;
    while (q.next())
        items.push_back({q.value(0).toLongLong(), q.value(1).toByteArray(),
                         q.value(2).toByteArray(), q.value(3).toString()});
    return {std::move(items), {}};
}
