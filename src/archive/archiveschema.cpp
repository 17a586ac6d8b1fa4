#include "archiveschema.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace archiveschema {

namespace {

// What the identity row says, so a table of the same name in another program's database is
// not taken for ours.
const QString formatName = QStringLiteral("Savrel-3 beacon archive");

QStringList createStatements(bool postgres) {
    const QString integer = postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
    const QString bytes = postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    // The query order (no time first, then time, then import order) straight from the index:
    // SQLite sorts NULL first in an ascending index and ends every index with the row id;
    // PostgreSQL is told both.
    const QString timeKey =
        postgres ? QStringLiteral("seconds NULLS FIRST, id") : QStringLiteral("seconds");
    const QString withoutRowid = postgres ? QString() : QStringLiteral(" WITHOUT ROWID");
    return {
        QStringLiteral("CREATE TABLE savrel3_archive (format TEXT NOT NULL, version ") + integer +
            QStringLiteral(" NOT NULL)"),
        QStringLiteral("CREATE TABLE sources (id ") + integer +
            QStringLiteral(" PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL, station TEXT "
                           "NOT NULL, UNIQUE (kind, name, station))"),
        QStringLiteral("CREATE TABLE beacons (id ") + integer +
            QStringLiteral(" PRIMARY KEY, hash ") + integer +
            QStringLiteral(" NOT NULL, seconds ") + integer + QStringLiteral(", frame ") + bytes +
            QStringLiteral(" NOT NULL, rx_time ") + bytes + QStringLiteral(", source ") + integer +
            QStringLiteral(" NOT NULL REFERENCES sources (id))"),
        QStringLiteral("CREATE INDEX beacons_by_time ON beacons (") + timeKey + u')',
        QStringLiteral("CREATE TABLE beacon_sources (beacon ") + integer +
            QStringLiteral(" NOT NULL REFERENCES beacons (id), source ") + integer +
            QStringLiteral(" NOT NULL REFERENCES sources (id), PRIMARY KEY (beacon, source))") +
            withoutRowid,
        QStringLiteral("INSERT INTO savrel3_archive (format, version) VALUES ('") + formatName +
            QStringLiteral("', ") + QString::number(version) + u')',
    };
}

QString notAnArchive(const QString& shown) {
    return shown + QStringLiteral(" is not a Savrel-3 beacon archive");
}

// What the database holds: nothing yet, an archive of `found` schema, or something else.
enum class Content { Empty, Archive, Other };

Result<Content> inspect(QSqlDatabase& db, bool postgres, int& found) {
    QSqlQuery q(db);
    // SQLite opens any file and fails only on the first read of one that is no database.
    if (!postgres && !q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
        return Result<Content>::failure(errorText(q.lastError()), Content::Other);
    const QStringList tables = db.tables(QSql::Tables);
    if (tables.isEmpty())
        return {Content::Empty, {}};
    if (!tables.contains(QStringLiteral("savrel3_archive")))
        return {Content::Other, {}};
    if (!q.exec(QStringLiteral("SELECT format, version FROM savrel3_archive")) || !q.next())
        return {Content::Other, {}};
    if (q.value(0).toString() != formatName)
        return {Content::Other, {}};
    found = q.value(1).toInt();
    return {Content::Archive, {}};
}

Result<> execAll(QSqlDatabase& db, const QStringList& statements) {
    QSqlQuery q(db);
    for (const QString& statement : statements)
        if (!q.exec(statement))
            return {errorText(q.lastError())};
    return {};
}

// Two programs that open a new archive at once: the second waits for the first's tables and
// then finds them.
Result<> create(QSqlDatabase& db, bool postgres, const QString& shown) {
    QSqlQuery q(db);
    if (!q.exec(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
        return {errorText(q.lastError())};
    if (postgres && !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(2520254)"))) {
        const QString why = errorText(q.lastError());
        q.exec(QStringLiteral("ROLLBACK"));
        return {why};
    }
    int found = 0;
    const Result<Content> content = inspect(db, postgres, found);
    Result<> made;
    if (content.value == Content::Empty)
        made = execAll(db, createStatements(postgres));
    else if (content.value == Content::Other)
        made = {notAnArchive(shown)};
    if (!made.ok()) {
        q.exec(QStringLiteral("ROLLBACK"));
        return made;
    }
    if (!q.exec(QStringLiteral("COMMIT")))
        return {errorText(q.lastError())};
    return {};
}

} // namespace

QString errorText(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text().trimmed();
    // The client library's words come in several lines; a job's log gets one line per failure.
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (const QString part = line.trimmed(); !part.isEmpty())
            lines.append(part);
    return lines.join(QStringLiteral("; "));
}

Result<> prepare(QSqlDatabase& db, bool postgres, const QString& shown) {
    int found = 0;
    const Result<Content> content = inspect(db, postgres, found);
    if (!content.ok() || content.value == Content::Other)
        return {notAnArchive(shown)};
    if (content.value == Content::Empty) {
        if (const Result<> made = create(db, postgres, shown); !made.ok())
            return made;
        found = version;
        // Readers go on while an import writes, and a crash never leaves a half transaction.
        // Set once: the archive keeps it.
        if (!postgres) {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
                return {errorText(q.lastError())};
        }
    }
    if (found > version)
        return {shown + QStringLiteral(" is an archive of schema version ") +
                QString::number(found) +
                QStringLiteral(", newer than this program reads (version ") +
                QString::number(version) + QStringLiteral("); nothing was changed")};
    if (found < 1)
        return {notAnArchive(shown)};
    return {};
}

} // namespace archiveschema
