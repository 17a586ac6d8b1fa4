#pragma once
// savrel3-decode's uploads (--submit): the station and server from the user's conf.ini and the
// command line, the beacons of a batch or an archive range sent through the outbox (or printed
// with --dry-run), and how such a run ends. Live decoding enqueues its beacons as they come
// (livedecode.cpp) and ends its uploads the same way.

#include "config/station.h"
#include "decodeoptions.h"
#include "programio.h"
#include "share/outbox.h"
#include "share/sidsuploader.h"

#include <QUrl>

#include <memory>
#include <optional>

class TelemetrySession;

struct SubmitSetup {
    StationSettings station;
    QUrl url;
};

// The station: the user's conf.ini (its station keys only), each value given on the command
// line (--station, --latitude, --longitude, --norad) over it.
StationRead stationGiven(const SubmitOptions& options);

// The station and server for --submit: the user's conf.ini (its station keys only), each value
// given on the command line over it. Nothing, after the one line that says what is missing,
// when the station is not complete (a usage error, exit status 1).
std::optional<SubmitSetup> submitSetup(const SubmitOptions& options);

// The user's outbox, or nothing after the line that says why (exit status 3).
std::unique_ptr<Outbox> openUserOutbox();

// Uploads the beacons of the session's current batch (--dry-run: prints their requests on
// standard output), then sends until nothing waits for the server, an hour passes without
// progress, or SIGINT or SIGTERM; the exit status: exitOk, or exitUnwritten when beacons still
// wait or were rejected (or the outbox could not be written).
int submitBatch(const SubmitOptions& options, const SubmitSetup& setup,
                const TelemetrySession& session, bool quiet, bool summary,
                StandardOutput& standardOutput);

// How a run that uploads sends what still waits at its end: until nothing waits, an hour passes
// without progress, or a byte arrives on `stopFd` (SIGINT, SIGTERM). Then says what became of
// the uploads (on standard output with --summary, else on standard error unless quiet; what
// still waits, also when quiet); the exit status as submitBatch's.
int finishUploads(SidsUploader& uploader, int stopFd, bool quiet, bool summary,
                  StandardOutput* standardOutput);

// Lines for the operator as the uploader tells them: rejections always, retries unless quiet.
void reportUploads(SidsUploader& uploader, bool quiet);
