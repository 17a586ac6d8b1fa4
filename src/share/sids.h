#pragma once
// A beacon as the SiDS convention uploads it: one HTTP POST per beacon, its body the form
// (application/x-www-form-urlencoded) with exactly these fields, in this order:
//
//   noradID    the satellite's NORAD catalogue number          99999
//   source     the station's call sign                         DL0ABC
//   timestamp  the reception time, UTC, milliseconds always    2019-02-13T12:34:56.000Z
//   frame      the AX.25 frame without the KISS command byte,  74 bytes as 148 upper-case hex
//   locator    "longLat"
//   longitude  three decimals and E or W                       3.700E, 0.125W
//   latitude   three decimals and N or S                       51.020N, 12.500S
//   version    this program's version                          0.1
//
// The reception time is the session's stored time text ("YYYY-MM-DD HH:MM:SS", seconds only,
// so ".000"); a beacon without one is not uploaded. In the outbox a beacon is keyed by its
// frame and its time text: the same reception read again (the same log, the same archive
// range) is the same item.

#include "beacon/beacondecoder.h"
#include "config/station.h"
#include "share/outbox.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class TelemetrySession;

// The outbox's destination for uploads to `url`: "sids <url>".
QString sidsDestination(const QString& url);

// "2019-02-13T12:34:56.000Z" of a stored time text ("2019-02-13 12:34:56", fractions of a
// second after it kept to milliseconds); nothing when it is no reception time.
std::optional<QByteArray> sidsTimestamp(std::string_view stampText);
QByteArray sidsLongitude(double degrees); // "3.700E", "0.125W"
QByteArray sidsLatitude(double degrees);  // "51.020N", "12.500S"
// The frame without its KISS command byte, in upper-case hex.
QByteArray sidsFrameHex(BeaconBytes beacon);

// The form body of one beacon. The station must be complete (missingForUpload() is "").
QByteArray sidsBody(const StationSettings& station, BeaconBytes beacon,
                    const QByteArray& timestamp);

// Form bodies of one station's beacons, as sidsBody makes them: the station's fields are
// formatted once, and a body is written into one allocation of its exact size.
class SidsBodyWriter {
public:
    explicit SidsBodyWriter(const StationSettings& station);
    QByteArray body(BeaconBytes beacon, std::string_view timestamp) const;

private:
    QByteArray m_head; // "noradID=...&source=...&timestamp="
    QByteArray m_tail; // "&locator=longLat&longitude=...&latitude=...&version=..."
};

struct SidsItems {
    std::vector<OutboxItem> items;
    std::uint64_t withoutTime = 0; // beacons not uploaded: they have no reception time
};

// The outbox items of records first..last of the session's current batch.
SidsItems sidsItems(const TelemetrySession& session, int first, int last,
                    const StationSettings& station);
