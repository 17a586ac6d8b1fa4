#pragma once
// SQLite statements on the connection under Qt's SQLite driver, for the two loops that run once
// per beacon (archiving, reading back): there Qt's QVariant per value costs more than SQLite's
// own work, and a million beacons would miss the archive's speed targets. Everything else goes
// through QSqlQuery, the same on SQLite and PostgreSQL.

#include <QSqlDatabase>
#include <QString>

#include <cstdint>
#include <span>

#include <sqlite3.h>

// The connection's SQLite handle, or nullptr when `db` is no SQLite connection.
sqlite3* sqliteHandle(const QSqlDatabase& db);

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement() { sqlite3_finalize(m_statement); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool prepared() const { return m_statement != nullptr; }
    // The database's words for the last failure.
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

    // Parameters count from 0, as QSqlQuery's do. The bytes must live until step().
    void bind(int index, std::int64_t value) { sqlite3_bind_int64(m_statement, index + 1, value); }
    void bindNull(int index) { sqlite3_bind_null(m_statement, index + 1); }
    void bind(int index, std::span<const std::uint8_t> bytes) {
        sqlite3_bind_blob(m_statement, index + 1, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC);
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_statement); }
    void reset() { sqlite3_reset(m_statement); }

    bool isNull(int column) const {
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::span<const std::uint8_t> bytes(int column) const {
        const auto* data =
            static_cast<const std::uint8_t*>(sqlite3_column_blob(m_statement, column));
        return {data, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column))};
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};
