#pragma once
// The station that shares what it hears: its call sign and place, the satellite's catalogue
// number, and where uploads and the time-series feed go. The keys of conf.ini:
//
//   STATION_CALLSIGN  = DL0ABC
//   STATION_LATITUDE  = 51.02        (decimal degrees, north positive)
//   STATION_LONGITUDE = -0.125       (decimal degrees, east positive)
//   NORAD_ID          = 99999
//   SIDS_URL          = https://db.satnogs.org/api/telemetry/
//   INFLUX_URL        = http://127.0.0.1:8086/write?db=savrel3
//
// The command line's --station, --latitude, --longitude and --norad override them. Whether
// anything is sent is not a setting of this file: the operator turns uploading on.

#include "session/result.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <optional>

// The SatNOGS database's telemetry endpoint, where SiDS uploads go unless told otherwise.
QString defaultSidsUrl();

struct StationSettings {
    QString callsign;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<int> noradId;
    QString sidsUrl = defaultSidsUrl();
    QString influxUrl; // "": no time-series feed

    bool operator==(const StationSettings&) const = default;
};

// One value as the operator typed it (conf.ini, an option, the dialog), blanks around it
// ignored; the failure says what is wrong with it in words ("95 is not a latitude: it must lie
// between -90 and 90").
Result<QString> parseCallsign(QStringView text); // letters, digits, "-" and "/"; upper case
Result<double> parseLatitude(QStringView text);  // -90 .. 90
Result<double> parseLongitude(QStringView text); // -180 .. 180
Result<int> parseNoradId(QStringView text);      // 1 .. 999999999
Result<QUrl> parseServerUrl(QStringView text);   // http:// or https:// with a host

// What is still missing before beacons can be uploaded (call sign, place, NORAD number), as one
// line ("the station's call sign, latitude are not set"); "" when nothing is.
QString missingForUpload(const StationSettings& station);

struct StationRead {
    StationSettings settings;
    // One line per value that could not be taken ("conf.ini line 4: ..."); the value before it
    // stays.
    QStringList problems;
};

// Reads the station keys of the files in order over `defaults`, a later line winning, as
// ReadSettings reads its keys: keys without regard to case, "#" lines and unknown keys
// skipped, a missing file silently. An empty value clears a setting (SIDS_URL: back to the
// default).
StationRead readStationSettings(const QStringList& iniPaths, StationSettings defaults = {});

// Puts the station keys into the settings file at iniPath, keeping every other line as it was;
// a key that is there is changed in place, one that is not is added at the end, an unset value
// is written empty. Made when missing (with its folder); replaced whole or not at all.
Result<> writeStationSettings(const QString& iniPath, const StationSettings& station);
