/*
 * Turns the station's settings and received beacons into SiDS form-encoded request bodies and
 * outbox items. SidsBodyWriter builds the fields that are the same for every frame once, in m_head
 * up to "timestamp=" and in m_tail from "&locator" on. body() then writes only the escaped
 * timestamp and the frame's hex between them, into a buffer sized exactly beforehand. sidsItems()
 * walks a session's records and pairs each body with a key made of the beacon and its time text.
 * Records whose time text does not parse are counted rather than sent.
 */
#include "sids.h"

#include "programinfo.h"
#include "session/telemetrysession.h"
#include "text/stamptext.h"

#include <algorithm>
#include <cmath>

namespace {

// Three decimals of the size of `degrees`, then the hemisphere's letter; a place that rounds to
// 0.000 is on the positive side, so no "-0" or "0.000W" is written.
QByteArray hemisphereText(double degrees, char positive, char negative) {
    // -12.3456 with 'E'/'W' gives "12.346W". -0.0004 rounds to 0.000 and gives "0.000E".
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

// "2019-02-13T12:34:56.000Z"
constexpr std::size_t timestampLength = 24;

// The SiDS timestamp of a stored time text into `out`; false when it is no reception time.
bool writeTimestamp(std::string_view stampText, char (&out)[timestampLength]) {
    // The stored text must hold at least the whole date and time, which readStampText then checks.
    if (stampText.size() < stampTextLength)
        return false;
    std::int64_t seconds = 0;
    if (readStampText(stampText.substr(0, stampTextLength), seconds) != StampTextCheck::Ok)
        return false;
    const std::string_view rest = stampText.substr(stampTextLength);
    char millis[3] = {'0', '0', '0'};
    if (!rest.empty()) {
        // Only a fraction of a second may follow the time; anything else is no time we know.
        if (rest.size() < 2 || rest.front() != '.')
            return false;
        // Digits past the third are checked but dropped, not rounded: ".1" gives 100 ms and
        // ".12345" gives 123 ms. A lone "." or any non-digit refuses the whole time.
        for (std::size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] < '0' || rest[i] > '9')
                return false;
            if (i <= 3)
                millis[i - 1] = rest[i];
        }
    }
    std::copy_n(stampText.data(), stampTextLength, out);
    // The separator between date and time in the stored text, whatever it is, becomes the ISO "T".
    out[10] = 'T';
    out[stampTextLength] = '.';
    std::copy_n(millis, 3, out + stampTextLength + 1);
    out[timestampLength - 1] = 'Z';
    return true;
}

constexpr char upperHex[] = "0123456789ABCDEF";

// What toPercentEncoding leaves as it is.
bool unreserved(char c) {
    // Must match toPercentEncoding's default set exactly: encodedLength and writeEncoded size and
    // fill a buffer for text that appendField would encode with it.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::size_t encodedLength(std::string_view text) {
    std::size_t n = 0;
    // Each byte takes 1 place, or 3 as %XX: "12:34" is 9 long.
    for (const char c : text)
        n += unreserved(c) ? std::size_t{1} : std::size_t{3};
    return n;
}

char* writeEncoded(char* out, std::string_view text) {
    for (const char c : text) {
        if (unreserved(c)) {
            *out++ = c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            *out++ = '%';
            *out++ = upperHex[byte >> 4];
            *out++ = upperHex[byte & 0xF];
        }
    }
    return out;
}

} // namespace

QString sidsDestination(const QString& url) {
    return QStringLiteral("sids ") + url;
}

std::optional<QByteArray> sidsTimestamp(std::string_view stampText) {
    char text[timestampLength];
    if (!writeTimestamp(stampText, text))
        return std::nullopt;
    return QByteArray(text, static_cast<qsizetype>(timestampLength));
}

QByteArray sidsLongitude(double degrees) {
    return hemisphereText(degrees, 'E', 'W');
}

QByteArray sidsLatitude(double degrees) {
    return hemisphereText(degrees, 'N', 'S');
}

QByteArray sidsFrameHex(BeaconBytes beacon) {
    // Leaves out offset 0, the KISS command byte, as body() does.
    return QByteArray(reinterpret_cast<const char*>(beacon.data()) + 1,
                      static_cast<qsizetype>(beacon.size() - 1))
        .toHex()
        .toUpper();
}

QByteArray sidsBody(const StationSettings& station, BeaconBytes beacon,
                    const QByteArray& timestamp) {
    // Builds the fixed fields anew on every call; sidsItems keeps one writer for all its frames
    // instead.
    return SidsBodyWriter(station).body(
        beacon,
        std::string_view(timestamp.constData(), static_cast<std::size_t>(timestamp.size())));
}

SidsBodyWriter::SidsBodyWriter(const StationSettings& station) {
    // Settings that are not set are sent as 0 ("noradID=0", "0.000E").
    appendField(m_head, "noradID", QByteArray::number(station.noradId.value_or(0)));
    appendField(m_head, "source", station.callsign.toUtf8());
    // Written by hand and left open, so body() can append the timestamp straight after "=".
    m_head += "&timestamp=";
    appendField(m_tail, "locator", "longLat");
    appendField(m_tail, "longitude", sidsLongitude(station.longitude.value_or(0)));
    appendField(m_tail, "latitude", sidsLatitude(station.latitude.value_or(0)));
    appendField(m_tail, "version",
                QByteArray(programVersion.data(), static_cast<qsizetype>(programVersion.size())));
    // The tail begins with "&" so it follows the frame's hex directly.
    m_tail.prepend('&');
}

QByteArray SidsBodyWriter::body(BeaconBytes beacon, std::string_view timestamp) const {
    constexpr std::string_view frameField = "&frame=";
    // An empty beacon adds no hex digits rather than a negative count.
    const std::size_t frameBytes = beacon.empty() ? 0 : beacon.size() - 1;
    // Every byte is counted before writing, so the uninitialized buffer is filled exactly, up to
    // its last byte: head, escaped timestamp, "&frame=", two hex digits per byte after the command
    // byte, tail.
    const auto size = static_cast<qsizetype>(
        static_cast<std::size_t>(m_head.size()) + encodedLength(timestamp) + frameField.size() +
        2 * frameBytes + static_cast<std::size_t>(m_tail.size()));
    QByteArray body(size, Qt::Uninitialized);
    char* out = body.data();
    out = std::copy_n(m_head.constData(), m_head.size(), out);
    out = writeEncoded(out, timestamp);
    out = std::copy_n(frameField.data(), frameField.size(), out);
    // The frame without its KISS command byte, in upper-case hex.
    for (std::size_t i = 1; i < beacon.size(); ++i) {
        *out++ = upperHex[beacon[i] >> 4];
        *out++ = upperHex[beacon[i] & 0xF];
    }
    std::copy_n(m_tail.constData(), m_tail.size(), out);
    return body;
}

SidsItems sidsItems(const TelemetrySession& session, int first, int last,
                    const StationSettings& station) {
    const SidsBodyWriter writer(station);
    SidsItems out;
    // Records are numbered from 1. first 0, last 10 with 7 records reserves 7; a range past the
    // end reserves 0.
    out.items.reserve(static_cast<std::size_t>(
        std::max(0, std::min(last, session.recordCount()) - std::max(first, 1) + 1)));
    char timestamp[timestampLength];
    for (int k = std::max(first, 1); k <= last && k <= session.recordCount(); ++k) {
        const std::string_view stamp = session.timeStampBytes(k);
        if (!writeTimestamp(stamp, timestamp)) {
            ++out.withoutTime;
            continue;
        }
        const BeaconBytes beacon = session.beacon(k);
        // The key is the raw beacon followed by its raw time text, so the same frame received at
        // another time is a different item for the outbox.
        QByteArray key(static_cast<qsizetype>(beacon.size() + stamp.size()), Qt::Uninitialized);
        std::copy_n(reinterpret_cast<const char*>(beacon.data()), beacon.size(), key.data());
        std::copy_n(stamp.data(), stamp.size(), key.data() + beacon.size());
        out.items.push_back(
            {std::move(key), writer.body(beacon, std::string_view(timestamp, timestampLength))});
    }
    return out;
}
