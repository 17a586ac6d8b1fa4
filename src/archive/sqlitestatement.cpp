/*
 * Finds the raw SQLite handle behind a Qt connection and prepares statements on it.
 */
#include "sqlitestatement.h"

#include <QSqlDriver>
#include <QVariant>

#include <cstring>

sqlite3* sqliteHandle(const QSqlDatabase& db) {
    if (!db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // Only a driver handle whose type name is exactly "sqlite3*" counts; any other driver gives
    // nullptr.
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql)
    : m_db(db) {
    // A failed prepare leaves the statement null, so prepared() is false and error() gives the
    // connection's message.
    if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
        m_statement = nullptr;
}
