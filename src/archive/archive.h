#pragma once
// The archive: every beacon imported from files or heard live, kept once, for time-range
// queries and replay. What is kept is what a log holds: the raw 75-byte frame and its reception
// time text exactly as read; decoded values are worked out on reading, as from a log. So the
// beacons a query delivers into a TelemetrySession export (CSV, TLM) byte for byte as the same
// beacons decoded from a log in that order.
//
// The same beacon is kept once: two beacons are the same when their 75 bytes are equal and
// their reception times at most 2 s apart. A beacon without a reception time (none read, or a
// text that is not exactly "YYYY-MM-DD HH:MM:SS") matches only another without one and with the
// same text. A merged beacon keeps the time it was first archived with and gains the sources of
// the later copies.
//
// An import is one transaction: a failure (a full disk) leaves the archive as it was. SQLite
// archives are written ahead-logged; a writer waits a few seconds for another one, then gives
// up saying so. On PostgreSQL, writers of several stations take turns the same way.

#include "archive/archivelocation.h"
#include "session/result.h"
#include "session/telemetrysession.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct ArchiveSource {
    enum class Kind { File, Live };
    Kind kind = Kind::File;
    QString name;    // a file's full path, or the live source ("127.0.0.1:8001", a device)
    QString station; // the station that heard it live; "" for a file

    bool operator==(const ArchiveSource&) const = default;
};

// Records first..last (1-based, of the session's current batch) came from `source`.
struct SourceRun {
    int first = 1;
    int last = 0;
    ArchiveSource source;
};

struct ImportCounts {
    std::uint64_t added = 0;
    std::uint64_t alreadyArchived = 0; // the same as a beacon archived before, or earlier in
                                       // the same import
};
// "N beacons added, M already archived"
QString importSummary(const ImportCounts& counts);

// [from, to) in UTC seconds after 1970. With either bound only beacons with a reception time
// are in the range; without both, every beacon is.
struct TimeRange {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;

    bool bounded() const { return from.has_value() || to.has_value(); }
};

// A run of beacons whose consecutive reception times are at most the gap apart.
struct Pass {
    std::int64_t start = 0; // first and last reception time, UTC seconds
    std::int64_t end = 0;
    std::uint64_t beacons = 0;
};

struct ArchiveOptions {
    // How long a writer waits for another program's import before it gives up.
    int busyTimeoutMs = 3000;
};

class Archive {
public:
    // Opens the archive `location` names (an SQLite file, made when missing, or a
    // postgresql:// URL) and makes an empty database an archive. Refuses a database that is
    // not an archive of this program and one of a newer schema, changing nothing.
    static Result<std::unique_ptr<Archive>> open(const QString& location,
                                                 const ArchiveOptions& options = {});
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const ArchiveLocation& location() const { return m_location; }

    // Archives the records of the session's current batch that the runs name, in their
    // order, in one transaction; the counts, or why nothing was archived.
    Result<ImportCounts> importRecords(const TelemetrySession& session,
                                       std::span<const SourceRun> runs);

    // The beacons in `range` become the session's current batch (a new batch, as a log read
    // makes one): in reception-time order, beacons without a time first, equal times in import
    // order. `ids`, when given, receives each record's archive id. Returns the count.
    Result<std::uint64_t> readInto(TelemetrySession& session, const TimeRange& range,
                                   std::vector<std::int64_t>* ids = nullptr);

    // The passes of the beacons in `range` that have a reception time.
    Result<std::vector<Pass>> passes(const TimeRange& range, std::int64_t gapSeconds);

    // Every source the beacon `id` came from, the first one first.
    Result<QList<ArchiveSource>> sourcesOf(std::int64_t id);

    // The archive's size in bytes (an SQLite file with its write-ahead log); 0 on PostgreSQL.
    qint64 fileBytes() const;

private:
    explicit Archive(ArchiveLocation location);
    Result<> connect(const ArchiveOptions& options);
    Result<> beginWrite();
    Result<> commit();
    void rollback();
    QString failure(const QString& what, const QString& why) const;

    ArchiveLocation m_location;
    QString m_connection; // the name of this archive's Qt database connection
};
