#include "station.h"

#include "output/safefile.h"
#include "text/blanktrim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

enum class Key { Callsign, Latitude, Longitude, Norad, SidsUrl, InfluxUrl };

struct KeyName {
    Key key;
    QLatin1StringView name;
};

constexpr std::array<KeyName, 6> keyNames{{
    {Key::Callsign, QLatin1StringView("STATION_CALLSIGN")},
    {Key::Latitude, QLatin1StringView("STATION_LATITUDE")},
    {Key::Longitude, QLatin1StringView("STATION_LONGITUDE")},
    {Key::Norad, QLatin1StringView("NORAD_ID")},
    {Key::SidsUrl, QLatin1StringView("SIDS_URL")},
    {Key::InfluxUrl, QLatin1StringView("INFLUX_URL")},
}};

const KeyName* findKey(QStringView name) {
    for (const KeyName& k : keyNames)
        if (name.compare(k.name, Qt::CaseInsensitive) == 0)
            return &k;
    return nullptr;
}

Result<double> parseDegrees(QStringView text, double bound, const char* what) {
    const QStringView value = trimBlanks(text);
    bool ok = false;
    // The C locale's number: conf.ini and the command line are read the same on every desktop.
    const double degrees = value.toDouble(&ok);
    if (!ok || !std::isfinite(degrees))
        return Result<double>::failure(
            QStringLiteral("\"%1\" is not a %2: decimal degrees are expected")
                .arg(value.toString(), QLatin1StringView(what)));
    if (degrees < -bound || degrees > bound)
        return Result<double>::failure(
            QStringLiteral("%1 is not a %2: it must lie between -%3 and %3")
                .arg(value.toString(), QLatin1StringView(what))
                .arg(bound));
    return {degrees, {}};
}

// The text a setting is written as in conf.ini.
QString valueText(const StationSettings& s, Key key) {
    const auto degrees = [](const std::optional<double>& d) {
        return d ? QString::number(*d, 'g', 10) : QString();
    };
    switch (key) {
    case Key::Callsign:
        return s.callsign;
    case Key::Latitude:
        return degrees(s.latitude);
    case Key::Longitude:
        return degrees(s.longitude);
    case Key::Norad:
        return s.noradId ? QString::number(*s.noradId) : QString();
    case Key::SidsUrl:
        return s.sidsUrl == defaultSidsUrl() ? QString() : s.sidsUrl;
    case Key::InfluxUrl:
        return s.influxUrl;
    }
    return {};
}

// Sets `key` from `value`; "" when taken, else why not.
QString apply(StationSettings& s, Key key, QStringView value) {
    if (value.isEmpty()) {
        switch (key) {
        case Key::Callsign:
            s.callsign.clear();
            break;
        case Key::Latitude:
            s.latitude.reset();
            break;
        case Key::Longitude:
            s.longitude.reset();
            break;
        case Key::Norad:
            s.noradId.reset();
            break;
        case Key::SidsUrl:
            s.sidsUrl = defaultSidsUrl();
            break;
        case Key::InfluxUrl:
            s.influxUrl.clear();
            break;
        }
        return {};
    }
    const auto take = [](auto result, auto& into) {
        if (result.ok())
            into = result.value;
        return result.error;
    };
    switch (key) {
    case Key::Callsign:
        return take(parseCallsign(value), s.callsign);
    case Key::Latitude:
        return take(parseLatitude(value), s.latitude);
    case Key::Longitude:
        return take(parseLongitude(value), s.longitude);
    case Key::Norad:
        return take(parseNoradId(value), s.noradId);
    case Key::SidsUrl: {
        const Result<QUrl> url = parseServerUrl(value);
        if (url.ok())
            s.sidsUrl = url.value.toString();
        return url.error;
    }
    case Key::InfluxUrl: {
        const Result<QUrl> url = parseServerUrl(value);
        if (url.ok())
            s.influxUrl = url.value.toString();
        return url.error;
    }
    }
    return {};
}

// `text` as a message may show it: without a password or token, which an InfluxDB address
// carries in its user part or query (https://user:secret@host/..., ...&token=secret).
QString withoutSecrets(const QString& text) {
    QUrl url(text);
    if (!url.isValid()) {
        const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
        const qsizetype scheme = text.indexOf(QStringLiteral("://"));
        return at < 0 ? text
                      : text.first(scheme < 0 || scheme > at ? 0 : scheme + 3) +
                            QStringLiteral("...") + text.sliced(at);
    }
    if (!url.password().isEmpty())
        url.setPassword(QStringLiteral("..."));
    QUrlQuery query(url);
    bool hidden = false;
    for (const QString& key :
         {QStringLiteral("token"), QStringLiteral("p"), QStringLiteral("password")}) {
        if (query.hasQueryItem(key)) {
            query.removeAllQueryItems(key);
            query.addQueryItem(key, QStringLiteral("..."));
            hidden = true;
        }
    }
    if (hidden)
        url.setQuery(query);
    return url.toString();
}

QStringList linesOf(const QByteArray& bytes) {
    QString text = decodeIniText(bytes);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

QString defaultSidsUrl() {
    return QStringLiteral("https://db.satnogs.org/api/telemetry/");
}

Result<QString> parseCallsign(QStringView text) {
    const QString call = trimBlanks(text).toString().toUpper();
    const bool fits =
        !call.isEmpty() && call.size() <= 32 && std::all_of(call.begin(), call.end(), [](QChar c) {
            return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'/';
        });
    if (!fits)
        return Result<QString>::failure(
            QStringLiteral("\"%1\" is not a call sign: letters, digits, \"-\" and \"/\" are "
                           "expected")
                .arg(trimBlanks(text).toString()));
    return {call, {}};
}

Result<double> parseLatitude(QStringView text) {
    return parseDegrees(text, 90, "latitude");
}

Result<double> parseLongitude(QStringView text) {
    return parseDegrees(text, 180, "longitude");
}

Result<int> parseNoradId(QStringView text) {
    const QStringView value = trimBlanks(text);
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    const bool digitsOnly =
        std::all_of(value.begin(), value.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !digitsOnly || number < 1 || number > 999999999)
        return Result<int>::failure(
            QStringLiteral("\"%1\" is not a NORAD catalogue number: a whole number from 1 is "
                           "expected")
                .arg(value.toString()));
    return {static_cast<int>(number), {}};
}

Result<QUrl> parseServerUrl(QStringView text) {
    const QString value = trimBlanks(text).toString();
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return Result<QUrl>::failure(
            QStringLiteral("\"%1\" is not a server's address: an http:// or https:// URL is "
                           "expected")
                .arg(withoutSecrets(value)));
    return {url, {}};
}

QString missingForUpload(const StationSettings& station) {
    QStringList missing;
    if (station.callsign.isEmpty())
        missing << QStringLiteral("call sign");
    if (!station.latitude)
        missing << QStringLiteral("latitude");
    if (!station.longitude)
        missing << QStringLiteral("longitude");
    if (!station.noradId)
        missing << QStringLiteral("NORAD catalogue number");
    if (missing.isEmpty())
        return {};
    return QStringLiteral("the station's %1 %2 not set")
        .arg(missing.join(QStringLiteral(", ")),
             missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
}

StationRead readStationSettings(const QStringList& iniPaths, StationSettings defaults) {
    StationRead read{std::move(defaults), {}};
    for (const QString& iniPath : iniPaths) {
        QFile file(iniPath);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = linesOf(file.readAll());
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const QStringView line = lines[n];
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals < 0)
                continue;
            const KeyName* key = findKey(trimBlanks(line.first(equals)));
            if (key == nullptr)
                continue;
            const QString why = apply(read.settings, key->key, trimBlanks(line.sliced(equals + 1)));
            if (!why.isEmpty())
                read.problems << QStringLiteral("%1 line %2: %3: %4")
                                     .arg(QDir::toNativeSeparators(iniPath))
                                     .arg(n + 1)
                                     .arg(key->name, why);
        }
    }
    return read;
}

Result<> writeStationSettings(const QString& iniPath, const StationSettings& station) {
    QStringList lines;
    QFile existing(iniPath);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return Result<>::failure(existing.errorString());
        lines = linesOf(existing.readAll());
        existing.close();
    }
    std::array<bool, keyNames.size()> written{};
    for (QString& line : lines) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const KeyName* key = findKey(trimBlanks(QStringView(line).first(equals)));
        if (key == nullptr)
            continue;
        line = key->name + QStringLiteral("=") + valueText(station, key->key);
        written[static_cast<std::size_t>(key - keyNames.data())] = true;
    }
    for (std::size_t i = 0; i < keyNames.size(); ++i)
        if (!written[i])
            lines << keyNames[i].name + QStringLiteral("=") + valueText(station, keyNames[i].key);

    if (!QDir().mkpath(QFileInfo(iniPath).absolutePath()))
        return Result<>::failure(
            QStringLiteral("cannot make the folder %1")
                .arg(QDir::toNativeSeparators(QFileInfo(iniPath).absolutePath())));
    const QByteArray bytes = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    return writeFileSafely(iniPath, [&bytes](QIODevice& device) -> Result<> {
        if (device.write(bytes) != bytes.size())
            return Result<>::failure(device.errorString());
        return {};
    });
}
