#include "archivelocation.h"

#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

bool isPostgresUrl(const QString& text) {
    return text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

Result<ArchiveLocation> parseArchiveLocation(const QString& text) {
    ArchiveLocation location;
    if (!isPostgresUrl(text)) {
        if (text.isEmpty())
            return Result<ArchiveLocation>::failure(QStringLiteral("the archive's path is empty"));
        location.path = absoluteCleanPath(text);
        location.shown = text;
        return {location, {}};
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return Result<ArchiveLocation>::failure(QStringLiteral("\"") + text +
                                                QStringLiteral("\" is no PostgreSQL URL: ") +
                                                url.errorString());
    location.kind = ArchiveLocation::Kind::Postgres;
    location.host = url.host(QUrl::FullyDecoded);
    location.port = url.port(-1);
    // Drops the path's leading slash: "/passes" gives database "passes", and a URL without a path
    // gives an empty name.
    location.database = url.path(QUrl::FullyDecoded).mid(1);
    location.user = url.userName(QUrl::FullyDecoded);
    location.password = url.password(QUrl::FullyDecoded);
    QStringList options;
    bool timeoutGiven = false;
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == u"host") {
            location.host = value;
        } else if (key == u"port") {
            bool ok = false;
            location.port = value.toInt(&ok);
            // "0", "70000" or "abc" refuses the whole location rather than falling back to the
            // default port.
            if (!ok || location.port < 1 || location.port > 65535)
                return Result<ArchiveLocation>::failure(QStringLiteral("\"") + value +
                                                        QStringLiteral("\" is no port"));
        } else if (key == u"user" || key == u"dbname") {
            (key == u"user" ? location.user : location.database) = value;
        } else if (key == u"password") {
            location.password = value;
        } else {
            timeoutGiven = timeoutGiven || key == u"connect_timeout";
            // Unknown keys pass through verbatim, so the client library, not this code, rejects a
            // misspelt option.
            options.append(key + u'=' + value);
        }
    }
    // An unreachable server is told within seconds, not after the system's TCP time-out.
    if (!timeoutGiven)
        options.append(QStringLiteral("connect_timeout=5"));
    location.connectOptions = options.join(u';');
    // The password is removed from both the user part and the query, so messages never print it.
    QUrl shown = url;
    shown.setPassword(QString());
    QUrlQuery shownQuery(query);
    shownQuery.removeAllQueryItems(QStringLiteral("password"));
    shown.setQuery(shownQuery);
    location.shown = shown.toString();
    return {location, {}};
}

QString defaultArchivePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/savrel3-decoder/archive.sqlite");
}

bool makeArchiveFolder(const QString& location) {
    if (isPostgresUrl(location) || location.isEmpty())
        return true;
    // Makes only the file's parent folder; mkpath also reports true when that folder already
    // exists.
    return QDir().mkpath(QFileInfo(absoluteCleanPath(location)).absolutePath());
}
