#pragma once
// The time-series feed: one InfluxDB point per beacon with a reception time, in the line
// protocol, written in batches over HTTP.
//
// A point, for a station DL0ABC and a beacon received 2023-11-14 22:13:20 UTC:
//     savrel3,station=DL0ABC Battery_Voltage=7.35,Battery_Current=120,...,
//         Filesystem_last_Err=3i,Delayed_Commands=0i,Number_of_Resets=12i,
//         last_Reset_Time=1699999000i,Mute=false,...,CAM_State=true 1700000000000
// (one line; "..." for the fields left out here). Each field is a parameter of the table
// (parametertable.h), its caption with spaces as "_"; the value is the decoded value the CSV
// table shows, the shortest text that reads back to the same double; the four counts as
// integers ("i"), the flags as booleans. The time is milliseconds since 1970 (precision=ms); the
// recorder's times have whole seconds. Without a call sign the point has no station tag.
//
// Where it goes: InfluxDB 1.x ".../write?db=NAME" or 2.x ".../api/v2/write?org=...&bucket=...".
// A token comes from the URL's user information ("http://user:password@host" for 1.x, the
// password or the user alone as a 2.x token), a "token" query item, or the environment
// (INFLUX_TOKEN); it is sent as a header and never shown: what the feed says names the URL
// without it.
//
// What is sent and when: every point is first written to the outbox (outbox.h) and waits there
// until InfluxDB took it (2xx: remembered as sent) or refused it (4xx: kept as rejected with the
// server's answer, never sent again); a server that fails (5xx), cannot be reached, refuses the
// connection or does not answer in time is tried again after 1, 2, 4 ... 60 s. What an earlier
// run left waiting for the same URL goes first, and a point the outbox already knows (the same
// beacon at the same time) is not queued again: nothing is lost, nothing is sent twice.

#include "beacon/beacondecoder.h"
#include "session/result.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Outbox;
class TelemetrySession;

// Where points go, taken apart from what the operator gave.
struct InfluxTarget {
    enum class Version { V1, V2 };
    Version version = Version::V1;
    QUrl writeUrl;            // without user information and token, precision=ms added
    QByteArray authorization; // the Authorization header's value; empty: none
    QString shown;            // writeUrl as said in messages
};

// `text` as a write URL (http or https); `environmentToken` is INFLUX_TOKEN's value. The failure
// names the URL without its user information and token.
Result<InfluxTarget> parseInfluxUrl(const QString& text, const QString& environmentToken = {});

// The reception time of a stored time text ("YYYY-MM-DD HH:MM:SS", more after it allowed) in
// milliseconds since 1970; nothing for a text that is no such time.
std::optional<std::int64_t> receptionMs(std::string_view rxTime);

// Line protocol escapes: a measurement escapes "," and " ", a tag key or value and a field key
// also "=", each with a backslash.
void appendEscapedKey(std::string& out, std::string_view text);

// Formats points; the texts that stay the same (measurement, tag, field keys) are made once, and
// a value is written through a stack buffer, without an allocation.
class InfluxLineWriter {
public:
    explicit InfluxLineWriter(const QString& station);
    // Appends the point of `beacon` at `ms` to `out`, without a line end.
    void append(std::string& out, BeaconBytes beacon, std::int64_t ms) const;

private:
    std::string m_prefix;                                  // "savrel3,station=DL0ABC "
    std::array<std::string, ParameterTable::count> m_keys; // "Battery_Voltage="
};

class InfluxFeed : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultBatchLines = 5000;

    // What this feed did; the outbox counts what waits.
    struct Counts {
        std::uint64_t written = 0;     // taken by InfluxDB
        std::uint64_t rejected = 0;    // refused with a 4xx
        std::uint64_t withoutTime = 0; // beacons not sent: no reception time
        std::uint64_t known = 0;       // already in the outbox (waiting, sent or refused)
        std::uint64_t notQueued = 0;   // the outbox could not take them (a full disk)
    };

    // The outbox must outlive the feed.
    InfluxFeed(InfluxTarget target, const QString& station, Outbox& outbox,
               QObject* parent = nullptr);
    ~InfluxFeed() override;

    // Lines per request (5000).
    void setBatchLines(int lines) { m_batchLines = std::max(1, lines); }
    // How long a second of the retry pauses lasts (1000 ms); tests shorten it.
    void setRetrySecond(std::chrono::milliseconds length) {
        m_retrySecondMs = std::max(1, static_cast<int>(length.count()));
    }
    // After this many failures in a row the feed stops trying (0: never) and says gaveUp().
    void setMostAttempts(int attempts) { m_mostAttempts = attempts; }

    // Puts the point of each of the session's records first..last (1-based) that has a
    // reception time into the outbox, and sends; the others are counted.
    void add(const TelemetrySession& session, int first, int last);
    // Puts one point into the outbox and sends.
    void add(BeaconBytes beacon, std::int64_t ms);
    // Sends what waits in the outbox for this URL (also what an earlier run left).
    void send();

    // The outbox's name for where this feed writes: "influx URL", the URL without secrets.
    QString destination() const;

    const InfluxTarget& target() const { return m_target; }
    const Counts& counts() const { return m_counts; }
    // Points in the outbox not yet taken or refused.
    std::uint64_t waiting() const;
    // Nothing waits, or the feed gave up.
    bool done() const { return m_gaveUp || (!m_reply && waiting() == 0); }

Q_SIGNALS:
    // One line for the operator: a failure and when it is tried again, a refusal.
    void noted(const QString& text);
    // Every point queued so far has been taken or refused.
    void drained();
    // setMostAttempts failures in a row; what waits stays unsent.
    void gaveUp(const QString& reason);

private:
    void queue(std::vector<std::pair<BeaconBytes, std::int64_t>> points);
    void onFinished(QNetworkReply* reply);
    void retryLater(const QString& reason);
    // An outbox that fails (a full disk): said, and the feed stops until it works again.
    void outboxFailed(const QString& what);

    InfluxTarget m_target;
    InfluxLineWriter m_writer;
    Outbox& m_outbox;
    QString m_destination;
    QNetworkAccessManager m_network;
    std::vector<std::int64_t> m_inFlight; // the outbox ids of the request being sent
    QPointer<QNetworkReply> m_reply;
    QTimer m_retry;
    int m_retryDelay = 1; // seconds until the next attempt after a failure
    int m_retrySecondMs = 1000;
    int m_failures = 0;
    int m_mostAttempts = 0;
    bool m_gaveUp = false;
    int m_batchLines = defaultBatchLines;
    Counts m_counts;
    std::string m_line;
    QByteArray m_body;
};
