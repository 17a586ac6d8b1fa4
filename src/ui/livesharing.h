#pragma once
// What a live pass in the window shares, behind the operator's switches (SharingChoice) and
// with the station of conf.ini: each beacon to the SiDS server and to InfluxDB, through the
// outbox (written there first, so a crash or a dead link loses nothing, and remembered when
// acknowledged, so nothing goes twice), and each frame to the KISS server's clients while a pass
// runs. Nothing is made, opened or sent for a switch that is
// off. A part that cannot start (an address in use, a station not complete, a full disk) is
// said in statusText() and the pass goes on.

#include "config/sharingchoice.h"
#include "config/station.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class InfluxFeed;
class KissServer;
class LiveSession;
class SidsUploader;
class Outbox;
class TelemetrySession;

class LiveSharing : public QObject {
    Q_OBJECT
public:
    explicit LiveSharing(QObject* parent = nullptr);
    ~LiveSharing() override;

    // The conf.ini files the station is read from, the program's before the user's.
    void setStationFiles(const QStringList& iniPaths) { m_iniPaths = iniPaths; }
    // Where the outbox is kept (Outbox::defaultPath() unless set).
    void setOutboxPath(const QString& path) { m_outboxPath = path; }

    // Reads the switches and the station again and starts what is on, stops what is off: at
    // the start of a pass and after Settings... was saved.
    void configure();
    // A pass begins: its frames go to the KISS clients while the server is on.
    void passStarted(LiveSession& live);
    // The pass ended: the KISS server closes; uploads and the feed go on with what waits.
    void passEnded();
    // Records first..last of the pass came in: to the SiDS server and to InfluxDB.
    void beaconsAdded(const TelemetrySession& session, int first, int last);

    // "uploads: 12 sent, 3 waiting, ...; InfluxDB: 12 written, 0 waiting; KISS server on
    // 127.0.0.1:8100, 2 clients", and what could not be started; "" when nothing is shared.
    QString statusText() const;

    // The station as configure() read it last.
    const StationSettings& station() const { return m_station; }
    // The parts running (tests look at them).
    const KissServer* kissServer() const { return m_kiss.get(); }
    const SidsUploader* uploader() const { return m_uploader.get(); }
    const InfluxFeed* influxFeed() const { return m_influx.get(); }

Q_SIGNALS:
    // What statusText() says has changed.
    void statusChanged();

private:
    Outbox* outbox();
    void configureUpload();
    void configureInflux();
    void configureKiss();

    QStringList m_iniPaths;
    QString m_outboxPath;
    SharingChoice m_choice;
    StationSettings m_station;
    LiveSession* m_live = nullptr;
    std::unique_ptr<Outbox> m_outbox;
    QString m_outboxProblem;
    std::unique_ptr<SidsUploader> m_uploader;
    std::unique_ptr<InfluxFeed> m_influx;
    std::unique_ptr<KissServer> m_kiss;
    ListenAddress m_kissAddress; // what m_kiss listens on, as chosen
    QString m_uploadProblem;
    QString m_influxProblem;
    QString m_influxKey;  // the URL and call sign the feed was made for
    QString m_influxNote; // its last failure, until it has sent what waits
    QString m_kissProblem;
};
