/*
 * Keeps decoded beacons in an SQLite file or a PostgreSQL database and reads them back into a
 * TelemetrySession. An import runs inside one write transaction. Importer names each source run
 * and loads the archived beacons near the import's times as candidates keyed by frame hash. For
 * each incoming beacon it then either links the beacon's source to an earlier copy or inserts it,
 * so receptions of one transmission by several stations are stored once. readInto replays a time
 * range into the session in time order, passes groups archived times by gaps, and sourcesOf lists
 * where one beacon was heard.
 */
#include "archive.h"

#include "archive/archiveschema.h"
#include "archive/sqlitestatement.h"
#include "text/filesystem.h"
#include "text/pathtext.h"
#include "text/stamptext.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

using archiveschema::errorText;

namespace {

// Two receptions of one transmission differ by the stations' clocks and the second a stamp
// is cut to.
constexpr std::int64_t sameBeaconSeconds = 2;

// FNV-1a over the frame: stable across builds and machines, as a value kept in the archive
// must be.
std::int64_t beaconHash(BeaconBytes beacon) {
    std::uint64_t h = 14695981039346656037ULL;
    for (const std::uint8_t b : beacon) {
        h ^= b;
        h *= 1099511628211ULL;
    }
    // The 64 bits are kept as a signed integer for an SQL integer column; hashes above the signed
    // range come out negative, which is still unique.
    return static_cast<std::int64_t>(h);
}

QByteArray frameBytes(BeaconBytes beacon) {
    // Copies the frame into a QByteArray that QSqlQuery can bind as a blob.
    return QByteArray(reinterpret_cast<const char*>(beacon.data()),
                      static_cast<qsizetype>(beacon.size()));
}

QVariant nullInteger() {
    // A typed null QVariant: bound, it stores SQL NULL in an integer column.
    return QVariant(QMetaType::fromType<qlonglong>());
}

QVariant nullBytes() {
    return QVariant(QMetaType::fromType<QByteArray>());
}

// Any kind other than File is stored as "live"; sourcesOf reads the text back the same way.
QString kindText(ArchiveSource::Kind kind) {
    return kind == ArchiveSource::Kind::File ? QStringLiteral("file") : QStringLiteral("live");
}

// Whether the database said it is locked by another writer (SQLite: busy or locked;
// PostgreSQL: lock_not_available after lock_timeout).
bool isBusy(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // A numeric native code comes from SQLite. Its low byte is the primary result code, so
    // extended busy and locked codes match too.
    if (ok)
        return (code & 0xFF) == 5 || (code & 0xFF) == 6;
    // Otherwise the code is PostgreSQL's SQLSTATE text.
    return error.nativeErrorCode() == u"55P03";
}

// One beacon of an import, as the archive keys it.
struct Incoming {
    // The FNV-1a hash of the frame, which is the key into m_candidates.
    std::int64_t hash = 0;
    std::int64_t seconds = 0;
    // Whether the time stamp parsed; seconds means something only then, and an untimed beacon is
    // matched by its stamp text.
    bool timed = false;
    int record = 0;      // in the session
    // Index into m_runs and into m_sourceIds, which is filled in the same order.
    std::size_t run = 0; // in the runs, for its source
};

// A beacon the import may be a copy of: archived before (record 0, frame read when needed) or
// added earlier by this import.
struct Candidate {
    std::int64_t id = 0;
    std::int64_t seconds = 0;
    bool timed = false;
    // Above 0 only for a beacon added by this import; its frame is then read from the session.
    int record = 0;
    // Set by remember(), or by sameFrame() when it reads the row; it stays 0 for an archived
    // beacon until then.
    std::int64_t source = 0;
    // The stored frame is read at most once per candidate and kept in frame.
    bool frameRead = false;
    QByteArray frame;
    QByteArray text; // of a beacon without a reception time
};

class Importer {
public:
    // The session and runs are held by reference and span, so both must outlive the importer.
    Importer(QSqlDatabase db, const TelemetrySession& session, std::span<const SourceRun> runs)
        : m_db(std::move(db))
        , m_session(session)
        , m_runs(runs) {}

    // The statements are prepared once and kept until the import is committed or rolled
    // back: a prepared statement freed inside a failed PostgreSQL transaction only warns.
    void prepareStatements();
    // Needs prepareStatements() first and a write transaction already open, as importRecords
    // arranges.
    Result<ImportCounts> run();

private:
    std::vector<Incoming> collect() const;
    Result<> internSources();
    Result<> loadCandidates(const std::vector<Incoming>& incoming);
    Result<> loadTimed(std::int64_t from, std::int64_t to);
    Result<> loadUntimed();
    Result<Candidate*> match(const Incoming& beacon);
    Result<bool> sameFrame(Candidate& candidate, BeaconBytes beacon);
    Result<> add(const Incoming& beacon);
    // An added beacon is a candidate for the rest of the import.
    void remember(const Incoming& beacon, std::string_view text);
    Result<> link(const Candidate& candidate, std::int64_t source);

    QSqlDatabase m_db;
    const TelemetrySession& m_session;
    std::span<const SourceRun> m_runs;
    // Parallel to m_runs, so two runs of one source share an id.
    std::vector<std::int64_t> m_sourceIds;                         // per run
    // A multimap, as different beacons can share a hash and copies of one beacon certainly do.
    std::unordered_multimap<std::int64_t, Candidate> m_candidates; // by hash
    // The id the next insert takes, read from the table in run() and advanced by remember().
    std::int64_t m_nextId = 1;
    std::optional<QSqlQuery> m_findSource;
    std::optional<QSqlQuery> m_addSource;
    std::optional<QSqlQuery> m_timed;
    std::optional<QSqlQuery> m_insert;
    std::optional<SqliteStatement> m_sqliteInsert; // on SQLite, in place of m_insert
    std::optional<QSqlQuery> m_link;
    std::optional<QSqlQuery> m_frame;
    // Counts are filled in by run() as it goes.
    ImportCounts m_counts;
};

std::vector<Incoming> Importer::collect() const {
    std::vector<Incoming> incoming;
    for (std::size_t r = 0; r < m_runs.size(); ++r) {
        // Each run is clamped to records 1..recordCount. For example, a run from 0 to 10 in a
        // session of 7 records gives records 1 to 7, and a run whose first is past last adds
        // nothing.
        const int last = std::min(m_runs[r].last, m_session.recordCount());
        for (int k = std::max(m_runs[r].first, 1); k <= last; ++k) {
            Incoming b;
            b.hash = beaconHash(m_session.beacon(k));
            // A stamp that does not parse leaves the beacon untimed.
            b.timed = readStampText(m_session.timeStampBytes(k), b.seconds) == StampTextCheck::Ok;
            b.record = k;
            b.run = r;
            incoming.push_back(b);
        }
    }
    return incoming;
}

// Looks up each run's source by kind, name and station, and adds it with the next free id when it
// is absent. Runs are handled one at a time, so a later run of the same source finds the row just
// added.
Result<> Importer::internSources() {
    for (const SourceRun& run : m_runs) {
        m_findSource->bindValue(0, kindText(run.source.kind));
        m_findSource->bindValue(1, run.source.name);
        m_findSource->bindValue(2, run.source.station);
        if (!m_findSource->exec())
            return {errorText(m_findSource->lastError())};
        if (m_findSource->next()) {
            m_sourceIds.push_back(m_findSource->value(0).toLongLong());
            continue;
        }
        QSqlQuery next(m_db);
        // The next id is read inside the transaction beginWrite opened, which keeps other writers
        // out until the commit.
        if (!next.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) + 1 FROM sources")) ||
            !next.next())
            return {errorText(next.lastError())};
        const std::int64_t id = next.value(0).toLongLong();
        m_addSource->bindValue(0, qlonglong{id});
        m_addSource->bindValue(1, kindText(run.source.kind));
        m_addSource->bindValue(2, run.source.name);
        m_addSource->bindValue(3, run.source.station);
        if (!m_addSource->exec())
            return {errorText(m_addSource->lastError())};
        m_sourceIds.push_back(id);
    }
    return {};
}

// Only the archived beacons near the import's times are looked at: the times are gathered into
// spans (an hour's gap or more starts a new one), each read through the time index.
Result<> Importer::loadCandidates(const std::vector<Incoming>& incoming) {
    std::vector<std::int64_t> times;
    bool untimed = false;
    for (const Incoming& b : incoming) {
        if (b.timed)
            times.push_back(b.seconds);
        else
            untimed = true;
    }
    std::sort(times.begin(), times.end());
    // Each distinct time counts once before the spans are cut.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    constexpr std::int64_t spanGap = 3600;
    for (std::size_t i = 0; i < times.size();) {
        std::size_t j = i;
        // Times at most spanGap apart stay in one span. For example, 100, 200 and 5000 give
        // loadTimed(98, 202) and then loadTimed(4998, 5002).
        while (j + 1 < times.size() && times[j + 1] - times[j] <= spanGap)
            ++j;
        if (const Result<> r =
                loadTimed(times[i] - sameBeaconSeconds, times[j] + sameBeaconSeconds);
            !r.ok())
            return r;
        i = j + 1;
    }
    // Untimed beacons cannot be narrowed by time, so every untimed archived beacon is loaded once.
    return untimed ? loadUntimed() : Result<>{};
}

Result<> Importer::loadTimed(std::int64_t from, std::int64_t to) {
    m_timed->bindValue(0, qlonglong{from});
    m_timed->bindValue(1, qlonglong{to});
    if (!m_timed->exec())
        return {errorText(m_timed->lastError())};
    while (m_timed->next()) {
        Candidate c;
        c.id = m_timed->value(0).toLongLong();
        c.seconds = m_timed->value(2).toLongLong();
        c.timed = true;
        // A candidate from the database has record 0 and no frame; sameFrame reads the frame when
        // hash and time agree.
        m_candidates.emplace(m_timed->value(1).toLongLong(), std::move(c));
    }
    // next() returning false can be an error as well as the end; lastError tells them apart.
    if (m_timed->lastError().isValid())
        return {errorText(m_timed->lastError())};
    // finish() releases the result, so the prepared statement can run again for the next span.
    m_timed->finish();
    return {};
}

Result<> Importer::loadUntimed() {
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT id, hash, rx_time FROM beacons WHERE seconds IS NULL")))
        return {errorText(q.lastError())};
    while (q.next()) {
        Candidate c;
        c.id = q.value(0).toLongLong();
        // rx_time holds the stamp text, which add() stores only for untimed beacons.
        c.text = q.value(2).toByteArray();
        m_candidates.emplace(q.value(1).toLongLong(), std::move(c));
    }
    return {errorText(q.lastError())};
}

Result<bool> Importer::sameFrame(Candidate& candidate, BeaconBytes beacon) {
    // A beacon added by this import is compared with the session's own frame, without a query.
    if (candidate.record > 0) {
        const BeaconBytes other = m_session.beacon(candidate.record);
        return {std::equal(other.begin(), other.end(), beacon.begin()), {}};
    }
    if (!candidate.frameRead) {
        m_frame->bindValue(0, qlonglong{candidate.id});
        if (!m_frame->exec() || !m_frame->next())
            return Result<bool>::failure(errorText(m_frame->lastError()));
        candidate.frame = m_frame->value(0).toByteArray();
        // The source read here is what link() compares, so a copy from the candidate's own first
        // source adds no link row.
        candidate.source = m_frame->value(1).toLongLong();
        candidate.frameRead = true;
        m_frame->finish();
    }
    // A stored frame of any other length never matches.
    return {candidate.frame.size() == static_cast<qsizetype>(beaconLength) &&
                std::memcmp(candidate.frame.constData(), beacon.data(), beaconLength) == 0,
            {}};
}

// The earliest archived beacon this one is a copy of, or nullptr.
Result<Candidate*> Importer::match(const Incoming& beacon) {
    // Candidates with the same hash and timedness qualify when within sameBeaconSeconds, or, when
    // untimed, when the stamp text is byte-equal. The lowest id with an equal frame wins. For
    // example, a beacon at 1000 with candidates id 7 at 998 and id 3 at 1001 checks id 3 first.
    std::vector<Candidate*> near;
    const auto [first, last] = m_candidates.equal_range(beacon.hash);
    for (auto it = first; it != last; ++it) {
        Candidate& c = it->second;
        // A timed beacon never matches an untimed one, even with an equal frame.
        if (c.timed != beacon.timed)
            continue;
        if (beacon.timed ? std::abs(c.seconds - beacon.seconds) <= sameBeaconSeconds
                         : c.text == QByteArrayView(m_session.timeStampBytes(beacon.record)))
            near.push_back(&c);
    }
    // Sorting by id makes the earliest stored copy the one linked, whatever the multimap's order.
    std::sort(near.begin(), near.end(),
              [](const Candidate* a, const Candidate* b) { return a->id < b->id; });
    for (Candidate* c : near) {
        const Result<bool> same = sameFrame(*c, m_session.beacon(beacon.record));
        if (!same.ok())
            return Result<Candidate*>::failure(same.error);
        if (same.value)
            return {c, {}};
    }
    return {nullptr, {}};
}

Result<> Importer::add(const Incoming& beacon) {
    const BeaconBytes bytes = m_session.beacon(beacon.record);
    const std::string_view text = m_session.timeStampBytes(beacon.record);
    // When prepareStatements made a SqliteStatement, it is used; the QSqlQuery path below stores
    // the same six columns.
    if (m_sqliteInsert) {
        SqliteStatement& insert = *m_sqliteInsert;
        insert.bind(0, m_nextId);
        insert.bind(1, beacon.hash);
        if (beacon.timed) {
            insert.bind(2, beacon.seconds);
            // Exactly one of seconds and rx_time is NULL in every row.
            insert.bindNull(4);
        } else {
            insert.bindNull(2);
            insert.bind(4,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        }
        insert.bind(3, bytes);
        insert.bind(5, m_sourceIds[beacon.run]);
        const int done = insert.step();
        // Reset before the check, so the statement can be stepped again for the next beacon.
        insert.reset();
        if (done != SQLITE_DONE)
            return {insert.error()};
        // The beacon becomes a candidate only after its row is stored.
        remember(beacon, text);
        return {};
    }
    m_insert->bindValue(0, qlonglong{m_nextId});
    m_insert->bindValue(1, qlonglong{beacon.hash});
    m_insert->bindValue(2, beacon.timed ? QVariant(qlonglong{beacon.seconds}) : nullInteger());
    m_insert->bindValue(3, frameBytes(bytes));
    // A time that is exactly the text of its seconds is not kept twice.
    m_insert->bindValue(
        4, beacon.timed ? nullBytes()
                        : QVariant(QByteArray(text.data(), static_cast<qsizetype>(text.size()))));
    m_insert->bindValue(5, qlonglong{m_sourceIds[beacon.run]});
    if (!m_insert->exec())
        return {errorText(m_insert->lastError())};
    remember(beacon, text);
    return {};
}

void Importer::remember(const Incoming& beacon, std::string_view text) {
    Candidate c;
    // Takes the id just stored, then advances it for the next insert.
    c.id = m_nextId++;
    c.seconds = beacon.seconds;
    c.timed = beacon.timed;
    c.record = beacon.record;
    c.source = m_sourceIds[beacon.run];
    if (!beacon.timed)
        c.text = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    m_candidates.emplace(beacon.hash, std::move(c));
}

Result<> Importer::link(const Candidate& candidate, std::int64_t source) {
    // A beacon heard again from its own first source needs no row in beacon_sources.
    if (candidate.source == source)
        return {};
    m_link->bindValue(0, qlonglong{candidate.id});
    m_link->bindValue(1, qlonglong{source});
    // ON CONFLICT DO NOTHING keeps a link that is already stored from failing.
    if (!m_link->exec())
        return {errorText(m_link->lastError())};
    return {};
}

void Importer::prepareStatements() {
    const auto prepared = [this](std::optional<QSqlQuery>& query, const QString& statement) {
        query.emplace(m_db);
        query->prepare(statement);
    };
    // A file's source has no station: '' rather than NULL, so it is one key like any other.
    prepared(m_findSource, QStringLiteral("SELECT id FROM sources WHERE kind = ? AND name = ? "
                                          "AND station = COALESCE(?, '')"));
    prepared(m_addSource, QStringLiteral("INSERT INTO sources (id, kind, name, station) VALUES "
                                         "(?, ?, ?, COALESCE(?, ''))"));
    m_timed.emplace(m_db);
    // Forward-only, so the rows of a span are read once and not kept for scrolling back.
    m_timed->setForwardOnly(true);
    m_timed->prepare(QStringLiteral("SELECT id, hash, seconds FROM beacons WHERE seconds >= ? AND "
                                    "seconds <= ?"));
    const char* insert =
        "INSERT INTO beacons (id, hash, seconds, frame, rx_time, source) VALUES (?, ?, ?, ?, ?, ?)";
    // A handle from sqliteHandle means inserts go through SqliteStatement; otherwise, as on
    // PostgreSQL, through a QSqlQuery.
    if (sqlite3* handle = sqliteHandle(m_db))
        m_sqliteInsert.emplace(handle, insert);
    else
        prepared(m_insert, QString::fromLatin1(insert));
    prepared(m_link, QStringLiteral("INSERT INTO beacon_sources (beacon, source) VALUES (?, ?) "
                                    "ON CONFLICT DO NOTHING"));
    prepared(m_frame, QStringLiteral("SELECT frame, source FROM beacons WHERE id = ?"));
}

// The steps run in order: collect, sources, candidates, next id, then one pass in record order. A
// beacon added early is a candidate for later ones, so two copies within one import are stored
// once.
Result<ImportCounts> Importer::run() {
    const std::vector<Incoming> incoming = collect();
    if (const Result<> r = internSources(); !r.ok())
        return Result<ImportCounts>::failure(r.error);
    if (const Result<> r = loadCandidates(incoming); !r.ok())
        return Result<ImportCounts>::failure(r.error);
    QSqlQuery next(m_db);
    // Read under the same transaction as the inserts that follow.
    if (!next.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) + 1 FROM beacons")) || !next.next())
        return Result<ImportCounts>::failure(errorText(next.lastError()));
    m_nextId = next.value(0).toLongLong();
    for (const Incoming& beacon : incoming) {
        const Result<Candidate*> found = match(beacon);
        if (!found.ok())
            return Result<ImportCounts>::failure(found.error);
        const Result<> r = found.value ? link(*found.value, m_sourceIds[beacon.run]) : add(beacon);
        if (!r.ok())
            return Result<ImportCounts>::failure(r.error);
        // Each incoming beacon counts once, as added or as already archived.
        ++(found.value ? m_counts.alreadyArchived : m_counts.added);
    }
    return {m_counts, {}};
}

// The range as a WHERE clause and its values.
QString rangeCondition(const TimeRange& range, QVariantList& values) {
    // from is inclusive and to exclusive, and values follow the order of the placeholders. For
    // example, only from = 100 gives " WHERE seconds >= ?" with [100], and neither gives an empty
    // string.
    QStringList terms;
    if (range.from) {
        terms.append(QStringLiteral("seconds >= ?"));
        values.append(qlonglong{*range.from});
    }
    if (range.to) {
        terms.append(QStringLiteral("seconds < ?"));
        values.append(qlonglong{*range.to});
    }
    return terms.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

// One archived beacon as a query gives it.
struct ArchivedRow {
    bool timed = false;
    std::int64_t seconds = 0;
    // text and frame are views into the row's data and are valid only while that data lives.
    std::span<const std::uint8_t> text; // when not timed
    std::span<const std::uint8_t> frame;
    std::int64_t id = 0;
};

// Appends the row to the session as a log read does: its time stamp, then its beacon. A frame
// that is not 75 bytes long stops the reading with a reason in `read`.
void deliver(TelemetrySession& session, const ArchivedRow& row, std::vector<std::int64_t>* ids,
             Result<std::uint64_t>& read) {
    std::array<char, stampTextLength> stamp{};
    // A timed row's stamp is rebuilt from its seconds; when that fails, the stored text is used.
    if (row.timed && writeStampText(row.seconds, stamp))
        session.setCurrentTimeStamp(
            std::span(reinterpret_cast<const std::uint8_t*>(stamp.data()), stamp.size()));
    else
        session.setCurrentTimeStamp(row.text);
    // The time stamp is already set when the length check fails; only the beacon is left out.
    if (row.frame.size() != beaconLength) {
        read.error = QStringLiteral("beacon ") + QString::number(row.id) +
                     QStringLiteral(" is not 75 bytes long");
        return;
    }
    session.appendBeacon(BeaconBytes(row.frame.data(), beaconLength));
    if (ids)
        ids->push_back(row.id);
    // read.value counts the beacons delivered so far.
    ++read.value;
}

// Numbers the connection names, since Qt looks connections up by name; atomic, so Archives made on
// several threads get distinct names.
std::atomic<int> connections{0};

} // namespace

QString importSummary(const ImportCounts& counts) {
    // For example: "3 beacons added, 2 already archived".
    return QString::number(counts.added) + QStringLiteral(" beacons added, ") +
           QString::number(counts.alreadyArchived) + QStringLiteral(" already archived");
}

Archive::Archive(ArchiveLocation location)
    : m_location(std::move(location))
    , m_connection(QStringLiteral("savrel3-archive-") + QString::number(++connections)) {}

Archive::~Archive() {
    {
        // The copy of the connection is closed and destroyed in this block before removeDatabase,
        // which warns while any copy is still alive.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

Result<std::unique_ptr<Archive>> Archive::open(const QString& location,
                                               const ArchiveOptions& options) {
    using Opened = Result<std::unique_ptr<Archive>>;
    Result<ArchiveLocation> parsed = parseArchiveLocation(location);
    if (!parsed.ok())
        return Opened::failure(parsed.error);
    // On a failed connect the new Archive is destroyed, and its destructor removes the connection.
    std::unique_ptr<Archive> archive(new Archive(std::move(parsed.value)));
    if (const Result<> r = archive->connect(options); !r.ok())
        return Opened::failure(r.error);
    return {std::move(archive), {}};
}

Result<> Archive::connect(const ArchiveOptions& options) {
    const bool postgres = m_location.kind == ArchiveLocation::Kind::Postgres;
    QSqlDatabase db = QSqlDatabase::addDatabase(
        postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), m_connection);
    if (!db.isValid())
        return {postgres ? QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed")
                         : QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed")};
    if (postgres) {
        // Host and port are set only when given; otherwise the driver's defaults apply.
        if (!m_location.host.isEmpty())
            db.setHostName(m_location.host);
        if (m_location.port > 0)
            db.setPort(m_location.port);
        db.setDatabaseName(m_location.database);
        db.setUserName(m_location.user);
        db.setPassword(m_location.password);
        db.setConnectOptions(m_location.connectOptions);
        if (!db.open())
            return {QStringLiteral("could not connect to the archive ") + m_location.shown +
                    QStringLiteral(": ") + errorText(db.lastError())};
    } else {
        // A folder is refused before SQLite tries to open it.
        if (fileStatus(m_location.path).isFolder)
            return {m_location.shown + QStringLiteral(" is a folder, not an archive")};
        // A URI carries the name's exact bytes, also those that are not UTF-8.
        db.setDatabaseName(QStringLiteral("file:") +
                           QString::fromLatin1(nativePath(m_location.path).toPercentEncoding("/")));
        // QSQLITE_OPEN_URI makes the driver read the "file:" name as a URI. The busy timeout makes
        // SQLite wait that long for another writer's lock.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=") +
                             QString::number(options.busyTimeoutMs));
        if (!db.open())
            return {m_location.shown + QStringLiteral(" cannot be opened: ") +
                    errorText(db.lastError())};
    }
    // The schema is prepared before the session settings below.
    if (const Result<> r = archiveschema::prepare(db, postgres, m_location.shown); !r.ok())
        return r;
    QSqlQuery q(db);
    const QStringList settings =
        postgres ? QStringList{QStringLiteral("SET client_min_messages TO warning"),
                               QStringLiteral("SET lock_timeout = ") +
                                   QString::number(options.busyTimeoutMs)}
                 // Write-ahead logging with NORMAL syncs: a crash loses no commit.
                 : QStringList{QStringLiteral("PRAGMA synchronous = NORMAL"),
                               QStringLiteral("PRAGMA cache_size = -65536")};
    // The first setting that fails ends connect with its error.
    for (const QString& setting : settings)
        if (!q.exec(setting))
            return {m_location.shown + QStringLiteral(": ") + errorText(q.lastError())};
    return {};
}

QString Archive::failure(const QString& what, const QString& why) const {
    return m_location.shown + QStringLiteral(": ") + what + QStringLiteral(": ") + why;
}

Result<> Archive::beginWrite() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    const bool postgres = m_location.kind == ArchiveLocation::Kind::Postgres;
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so a busy archive fails here and not
    // halfway through an import.
    bool begun = q.exec(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    // One writer at a time, so two stations importing the same pass keep it once.
    if (begun && postgres &&
        !q.exec(QStringLiteral("LOCK TABLE beacons IN SHARE ROW EXCLUSIVE MODE"))) {
        begun = false;
    }
    if (begun)
        return {};
    // The error is taken before ROLLBACK, which would replace it.
    const QSqlError error = q.lastError();
    // A failed LOCK leaves PostgreSQL's transaction aborted, so it is ended here.
    if (postgres)
        q.exec(QStringLiteral("ROLLBACK"));
    if (isBusy(error))
        return {QStringLiteral("the archive is being written by another program")};
    return {errorText(error)};
}

Result<> Archive::commit() {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral("COMMIT")))
        return {errorText(q.lastError())};
    return {};
}

void Archive::rollback() {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.exec(QStringLiteral("ROLLBACK"));
}

// All or nothing: every incoming beacon is added or linked and committed, or the transaction is
// rolled back and the error starts with "nothing was imported".
Result<ImportCounts> Archive::importRecords(const TelemetrySession& session,
                                            std::span<const SourceRun> runs) {
    const QString nothing = QStringLiteral("nothing was imported");
    if (const Result<> begun = beginWrite(); !begun.ok())
        return Result<ImportCounts>::failure(failure(nothing, begun.error));
    Importer importer(QSqlDatabase::database(m_connection, false), session, runs);
    importer.prepareStatements();
    Result<ImportCounts> imported = importer.run();
    if (imported.ok()) {
        // A failed commit is rolled back below like any other failure.
        if (const Result<> committed = commit(); !committed.ok())
            imported = Result<ImportCounts>::failure(committed.error);
    }
    if (!imported.ok()) {
        rollback();
        return Result<ImportCounts>::failure(failure(nothing, imported.error));
    }
    return imported;
}

Result<std::uint64_t> Archive::readInto(TelemetrySession& session, const TimeRange& range,
                                        std::vector<std::int64_t>* ids) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QVariantList values;
    // Untimed beacons come first, then by time, with ties in id order. For example, rows (NULL, id
    // 5), (100, id 2) and (100, id 1) come as 5, 1, 2.
    const QString sql = QStringLiteral("SELECT seconds, rx_time, frame, id FROM beacons") +
                        rangeCondition(range, values) +
                        QStringLiteral(" ORDER BY seconds NULLS FIRST, id");
    const QString notRead = QStringLiteral("could not be read");
    Result<std::uint64_t> read;
    if (sqlite3* handle = sqliteHandle(db)) {
        SqliteStatement query(handle, sql.toUtf8().constData());
        if (!query.prepared())
            return Result<std::uint64_t>::failure(failure(notRead, query.error()));
        for (qsizetype i = 0; i < values.size(); ++i)
            query.bind(static_cast<int>(i), std::int64_t{values.at(i).toLongLong()});
        // The batch begins only once the statement is ready, so a statement that cannot be
        // prepared leaves the session untouched.
        session.beginBatch();
        int step = SQLITE_ROW;
        // The loop stops at the end or at the first frame deliver refuses, which sets read.error.
        while (read.ok() && (step = query.step()) == SQLITE_ROW)
            deliver(session,
                    {!query.isNull(0), query.integer(0), query.bytes(1), query.bytes(2),
                     query.integer(3)},
                    ids, read);
        // A step that is neither a row nor the end is a database error.
        if (read.ok() && step != SQLITE_DONE)
            read.error = query.error();
    } else {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(sql);
        for (qsizetype i = 0; i < values.size(); ++i)
            q.bindValue(static_cast<int>(i), values.at(i));
        if (!q.exec())
            return Result<std::uint64_t>::failure(failure(notRead, errorText(q.lastError())));
        session.beginBatch();
        while (read.ok() && q.next()) {
            const QByteArray text = q.value(1).toByteArray();
            const QByteArray frame = q.value(2).toByteArray();
            // Views into text and frame, which live until the next row.
            const auto bytes = [](const QByteArray& b) {
                return std::span(reinterpret_cast<const std::uint8_t*>(b.constData()),
                                 static_cast<std::size_t>(b.size()));
            };
            deliver(session,
                    {!q.isNull(0), q.value(0).toLongLong(), bytes(text), bytes(frame),
                     q.value(3).toLongLong()},
                    ids, read);
        }
        if (read.ok() && q.lastError().isValid())
            read.error = errorText(q.lastError());
    }
    // Beacons delivered before an error stay in the session; the error gets the archive's name.
    if (!read.ok())
        read.error = failure(notRead, read.error);
    return read;
}

// For example, with gapSeconds 600, times 0, 100 and 1000 give two passes: 0 to 100 with 2
// beacons, and 1000 to 1000 with 1.
Result<std::vector<Pass>> Archive::passes(const TimeRange& range, std::int64_t gapSeconds) {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    QVariantList values;
    QString condition = rangeCondition(range, values);
    // The range's WHERE is extended with AND, so untimed rows are never counted.
    condition += condition.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
    q.prepare(QStringLiteral("SELECT seconds FROM beacons") + condition +
              QStringLiteral("seconds IS NOT NULL ORDER BY seconds"));
    for (qsizetype i = 0; i < values.size(); ++i)
        q.bindValue(static_cast<int>(i), values.at(i));
    if (!q.exec())
        return Result<std::vector<Pass>>::failure(
            failure(QStringLiteral("could not be read"), errorText(q.lastError())));
    std::vector<Pass> passes;
    while (q.next()) {
        const std::int64_t seconds = q.value(0).toLongLong();
        // Only a gap greater than gapSeconds starts a new pass; a gap of exactly gapSeconds stays
        // in the same pass.
        if (passes.empty() || seconds - passes.back().end > gapSeconds)
            passes.push_back({seconds, seconds, 0});
        passes.back().end = seconds;
        ++passes.back().beacons;
    }
    if (q.lastError().isValid())
        return Result<std::vector<Pass>>::failure(
            failure(QStringLiteral("could not be read"), errorText(q.lastError())));
    return {passes, {}};
}

Result<QList<ArchiveSource>> Archive::sourcesOf(std::int64_t id) {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // The first source, then the others in the order they were first seen.
    q.prepare(QStringLiteral(
        "SELECT s.kind, s.name, s.station, 0 AS k, s.id FROM beacons b JOIN sources s ON s.id "
        "= b.source WHERE b.id = ? UNION ALL SELECT s.kind, s.name, s.station, 1 AS k, s.id "
        "FROM beacon_sources l JOIN sources s ON s.id = l.source WHERE l.beacon = ? "
        "ORDER BY 4, 5"));
    // Both placeholders take the same beacon id, one for each half of the UNION.
    q.bindValue(0, qlonglong{id});
    q.bindValue(1, qlonglong{id});
    if (!q.exec())
        return Result<QList<ArchiveSource>>::failure(
            failure(QStringLiteral("could not be read"), errorText(q.lastError())));
    QList<ArchiveSource> sources;
    while (q.next()) {
        ArchiveSource s;
        // Any kind other than "file" reads back as Live, mirroring kindText.
        s.kind = q.value(0).toString() == u"file" ? ArchiveSource::Kind::File
                                                  : ArchiveSource::Kind::Live;
        s.name = q.value(1).toString();
        s.station = q.value(2).toString();
        sources.append(s);
    }
    return {sources, {}};
}

qint64 Archive::fileBytes() const {
    // A PostgreSQL archive has no local file, so its size is 0.
    if (m_location.kind != ArchiveLocation::Kind::SqliteFile)
        return 0;
    // The -wal file is counted too, since it holds commits not yet copied into the main file.
    return fileStatus(m_location.path).size +
           fileStatus(m_location.path + QStringLiteral("-wal")).size;
}
