#pragma once
// savrel3-decode's time-series feed (--influx): the feed made from the command line and the
// user's conf.ini (the station's call sign), filled from a batch, an archive range or a live
// pass, and brought to an end with what became of every point said on standard error (the
// tally on standard output with --summary).

#include "decodeoptions.h"
#include "programio.h"
#include "session/telemetrysession.h"
#include "share/influxfeed.h"
#include "share/outbox.h"

#include <QDeadlineTimer>
#include <QString>

#include <memory>

// The feed to `url` (checked by the parser) through the user's outbox, its station's call sign
// --station or the user's STATION_CALLSIGN (stationGiven); what it notes goes to standard error,
// also with `quiet`. `mostAttempts` as InfluxFeed::setMostAttempts.
struct InfluxSending {
    std::unique_ptr<Outbox> outbox;
    std::unique_ptr<InfluxFeed> feed;
};
// Nothing, after saying why on standard error, when the outbox cannot be opened.
std::unique_ptr<InfluxSending> startInfluxFeed(const QString& url, const SubmitOptions& station,
                                               bool quiet, int mostAttempts);

// "InfluxDB URL: 40 written, 0 waiting, 0 refused, 1 without reception time" (and ", 5 already
// in the outbox" when some were), the URL without its token.
QString influxTallyText(const InfluxFeed& feed);

// Lets the feed send what waits until it is done or `deadline` passes, then sums up: with
// `summary` the tally on `standardOutput`, else how many points were written on standard error
// unless quiet; what was refused, not queued or is left waiting always on standard error. The
// exit status: exitOk, or exitUnwritten when a point was refused, could not be queued or is left
// waiting (or the tally could not be written).
int finishInfluxFeed(InfluxFeed& feed, QDeadlineTimer deadline, bool quiet, bool summary = false,
                     StandardOutput* standardOutput = nullptr);

// Every record of a batch or an archive range to InfluxDB: the exit status of finishInfluxFeed
// (exitUnwritten also when the outbox cannot be opened).
int sendToInflux(const QString& url, const SubmitOptions& station, const TelemetrySession& session,
                 bool quiet, bool summary, StandardOutput& standardOutput);
