#include "sids.h"

#include "programinfo.h"
#include "session/telemetrysession.h"
#include "text/stamptext.h"

#include <cmath>

namespace {

// Three decimals of the size of `degrees`, then the hemisphere's letter; a place that rounds to
// 0.000 is on the positive side, so no "-0" or "0.000W" is written.
QByteArray hemisphereText(double degrees, char positive, char negative) {
    const double rounded = std::round(std::fabs(degrees) * 1000.0) / 1000.0;
    const char letter = degrees < 0 && rounded > 0 ? negative : positive;
    return QByteArray::number(rounded, 'f', 3) + letter;
}

void appendField(QByteArray& body, const char* name, const QByteArray& value) {
    if (!body.isEmpty())
        body += '&';
    body += name;
    body += '=';
    // Form encoding: everything but the unreserved characters as %XX (a "/" in a call sign too).
    body += value.toPercentEncoding();
}

} // namespace

QString sidsDestination(const QString& url) {
    return QStringLiteral("sids ") + url;
}

std::optional<QByteArray> sidsTimestamp(std::string_view stampText) {
    if (stampText.size() < stampTextLength)
        return std::nullopt;
    std::int64_t seconds = 0;
    if (readStampText(stampText.substr(0, stampTextLength), seconds) != StampTextCheck::Ok)
        return std::nullopt;
    const std::string_view rest = stampText.substr(stampTextLength);
    QByteArray millis("000");
    if (!rest.empty()) {
        // Only a fraction of a second may follow the time; anything else is no time we know.
        if (rest.size() < 2 || rest.front() != '.')
            return std::nullopt;
        for (std::size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] < '0' || rest[i] > '9')
                return std::nullopt;
            if (i <= 3)
                millis[static_cast<qsizetype>(i - 1)] = rest[i];
        }
    }
    QByteArray text(stampText.data(), static_cast<qsizetype>(stampTextLength));
    text[10] = 'T';
    return text + '.' + millis + 'Z';
}

QByteArray sidsLongitude(double degrees) {
    return hemisphereText(degrees, 'E', 'W');
}

QByteArray sidsLatitude(double degrees) {
    return hemisphereText(degrees, 'N', 'S');
}

QByteArray sidsFrameHex(BeaconBytes beacon) {
    return QByteArray(reinterpret_cast<const char*>(beacon.data()) + 1,
                      static_cast<qsizetype>(beacon.size() - 1))
        .toHex()
        .toUpper();
}

QByteArray sidsBody(const StationSettings& station, BeaconBytes beacon,
                    const QByteArray& timestamp) {
    QByteArray body;
    appendField(body, "noradID", QByteArray::number(station.noradId.value_or(0)));
    appendField(body, "source", station.callsign.toUtf8());
    appendField(body, "timestamp", timestamp);
    appendField(body, "frame", sidsFrameHex(beacon));
    appendField(body, "locator", "longLat");
    appendField(body, "longitude", sidsLongitude(station.longitude.value_or(0)));
    appendField(body, "latitude", sidsLatitude(station.latitude.value_or(0)));
    appendField(body, "version",
                QByteArray(programVersion.data(), static_cast<qsizetype>(programVersion.size())));
    return body;
}

SidsItems sidsItems(const TelemetrySession& session, int first, int last,
                    const StationSettings& station) {
    SidsItems out;
    for (int k = std::max(first, 1); k <= last && k <= session.recordCount(); ++k) {
        const std::string_view stamp = session.timeStampBytes(k);
        const std::optional<QByteArray> timestamp = sidsTimestamp(stamp);
        if (!timestamp) {
            ++out.withoutTime;
            continue;
        }
        const BeaconBytes beacon = session.beacon(k);
        QByteArray key(reinterpret_cast<const char*>(beacon.data()),
                       static_cast<qsizetype>(beacon.size()));
        key.append(stamp.data(), static_cast<qsizetype>(stamp.size()));
        out.items.push_back({std::move(key), sidsBody(station, beacon, *timestamp)});
    }
    return out;
}
