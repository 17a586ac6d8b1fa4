#pragma once
// Where an archive is: an SQLite file (the default, made when missing) or a PostgreSQL database
// named by a URL, for stations that pool their passes in one shared archive:
//
//   /home/op/.local/share/savrel3-decoder/archive.sqlite
//   postgresql://station@db.example.org:5432/passes
//   postgresql:///passes?host=/run/postgresql&user=station
//
// A URL's query items other than host, port, user and password go to the client library as
// connection options (sslmode=require, connect_timeout=10).

#include "session/result.h"

#include <QString>

struct ArchiveLocation {
    enum class Kind { SqliteFile, Postgres };
    Kind kind = Kind::SqliteFile;
    QString path; // the SQLite file, absolute

    QString host; // a name, an address, or a folder holding the server's socket
    int port = -1;
    QString database;
    QString user;
    QString password;
    QString connectOptions; // "key=value;key=value" as Qt's PostgreSQL driver takes them

    // How messages name the archive: the path, or the URL without its password.
    QString shown;
};

// Whether `text` names a PostgreSQL database rather than a file.
bool isPostgresUrl(const QString& text);

// The location `text` names; a URL that cannot be read gives the reason.
Result<ArchiveLocation> parseArchiveLocation(const QString& text);

// The window's own archive: "savrel3-decoder/archive.sqlite" in the user's data folder
// ($XDG_DATA_HOME, by default ~/.local/share). The folder may not exist yet.
QString defaultArchivePath();

// Makes the folder an SQLite archive at `location` goes in when it is missing; a URL needs none.
// False when it cannot be made (Archive::open then says why).
bool makeArchiveFolder(const QString& location);
