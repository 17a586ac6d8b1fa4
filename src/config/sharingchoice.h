#pragma once
// What the operator lets the program share: uploading beacons to SiDS, a KISS server handing
// the received frames to other programs, and the InfluxDB feed. Kept in the user's settings (the
// program's file in the per-user configuration folder, as the modem choice); the addresses of
// the servers are the station's settings in conf.ini (station.h). Everything is off until the
// operator turns it on: "Uploading is off until the operator turns it on".

#include "session/result.h"

#include <QString>
#include <QStringView>

#include <cstdint>

// Where a KISS server listens: a host (an address or a name) and a TCP port.
struct ListenAddress {
    QString host = QStringLiteral("127.0.0.1"); // only this computer's programs, unless told
    std::uint16_t port = 8100;                  // beside a software modem's KISS port 8001

    // "127.0.0.1:8100" or "[::1]:8100": what parseListenAddress takes back.
    QString text() const;

    bool operator==(const ListenAddress&) const = default;
};

// "[HOST:]PORT" as the operator typed it (--serve-kiss, the Settings dialog), blanks around it
// ignored: "8100", "0.0.0.0:8100", "localhost:8100", "[::1]:8100". HOST is an IPv4 address, an
// IPv6 address in brackets or "localhost" (a name could be another computer's); without it the
// host is 127.0.0.1. The failure says what is wrong in words ("\"99999\" is not a port: a whole
// number from 1 to 65535 is expected").
Result<ListenAddress> parseListenAddress(QStringView text);

struct SharingChoice {
    bool upload = false;         // each beacon to the SiDS server (SIDS_URL)
    bool kissServer = false;     // frames to the KISS clients at kissAddress
    ListenAddress kissAddress;   //
    bool kissTimeStamps = false; // each frame after its time stamp frame (0x09)
    bool influx = false;         // one point per beacon to INFLUX_URL

    bool operator==(const SharingChoice&) const = default;

    // The operator's last choice; a value that cannot be read is its default (off).
    static SharingChoice last();
    void remember() const;
};
