#pragma once
// The archive's tables, one schema for SQLite and PostgreSQL (types differ, names do not):
//
//   savrel3_archive  one row: what the database is and its schema version
//   sources          each file or live source (and station) once
//   beacons          id (the import order), hash (of the 75 bytes), seconds (the reception
//                    time in UTC seconds, NULL without one), frame (the 75 bytes), rx_time
//                    (the time text as read when it is not exactly the text of `seconds`,
//                    NULL otherwise), source (the one it was first archived from)
//   beacon_sources   every further source a beacon came from
//
// One index, by time and import order: it serves the range queries in their order, the pass
// table and the search for a beacon already archived (whose hash is compared in memory), and
// keeps a beacon's share of the archive small (the 75 bytes are not indexed).

#include "session/result.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

namespace archiveschema {

inline constexpr int version = 1;

// The one line a failed statement is told in: the database's own words.
QString errorText(const QSqlError& error);

// Makes `db` an archive when it holds no tables yet; refuses a database that holds other
// tables, or an archive of a newer schema (and then changes nothing). `shown` names the
// archive in the reasons.
Result<> prepare(QSqlDatabase& db, bool postgres, const QString& shown);

} // namespace archiveschema
