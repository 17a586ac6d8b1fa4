/*
 * Keeps three optional shares of a live pass running in step with the operator's switches and the
 * station settings: SiDS uploads, an InfluxDB feed and a KISS frame server. configure() rereads
 * both and passes control to configureUpload, configureInflux and configureKiss in turn. Each of
 * these keeps its running part when nothing it depends on has changed, rebuilds it otherwise, and
 * records why it cannot start in its own problem string. The uploader and the feed share one
 * outbox, opened on first need; the KISS server exists only between passStarted and passEnded.
 * beaconsAdded hands new records to whatever runs, and statusText joins every part's state and
 * problem.
 */
#include "livesharing.h"

#include "intake/livesession.h"
#include "share/influxfeed.h"
#include "share/kissserver.h"
#include "share/outbox.h"
#include "share/sids.h"
#include "share/sidsuploader.h"

#include <QUrl>

#include <span>

namespace {

// How long the end of a pass waits for KISS clients to take the last frames; a client that does
// not read holds the window up no longer.
constexpr int kissFinishMs = 500;

} // namespace

LiveSharing::LiveSharing(QObject* parent)
    : QObject(parent)
    , m_outboxPath(Outbox::defaultPath()) {}

// The parts go before the outbox they write to (members in reverse order).
LiveSharing::~LiveSharing() = default;

// Opens the outbox once and keeps it. A failed open leaves m_outbox empty and stores the error in
// m_outboxProblem, so the next caller tries again, and a later success clears the old problem.
Outbox* LiveSharing::outbox() {
    if (m_outbox)
        return m_outbox.get();
    Result<std::unique_ptr<Outbox>> opened = Outbox::open(m_outboxPath);
    if (!opened.ok()) {
        m_outboxProblem = opened.error;
        return nullptr;
    }
    m_outboxProblem.clear();
    m_outbox = std::move(opened.value);
    return m_outbox.get();
}

void LiveSharing::configure() {
    m_choice = SharingChoice::last();
    m_station = readStationSettings(m_iniPaths).settings;
    configureUpload();
    configureInflux();
    configureKiss();
    Q_EMIT statusChanged();
}

void LiveSharing::configureUpload() {
    m_uploadProblem.clear();
    if (!m_choice.upload) {
        m_uploader.reset();
        return;
    }
    // An incomplete station stops uploads before the outbox is touched, so nothing is opened for
    // it.
    if (const QString missing = missingForUpload(m_station); !missing.isEmpty()) {
        m_uploader.reset();
        m_uploadProblem = QStringLiteral("uploads wait: ") + missing;
        return;
    }
    const QUrl url(m_station.sidsUrl);
    // A request under way is not cut off for nothing: the server might take it twice.
    if (m_uploader && m_uploader->url() == url)
        return;
    // A changed URL drops the old uploader before the outbox is asked for, so at most one uploader
    // works on the outbox.
    m_uploader.reset();
    Outbox* box = outbox();
    if (!box) {
        m_uploadProblem =
            QStringLiteral("uploads wait: the outbox cannot be opened: ") + m_outboxProblem;
        return;
    }
    m_uploader = std::make_unique<SidsUploader>(*box, url);
    // The uploader's own status changes reach the window as this object's statusChanged.
    connect(m_uploader.get(), &SidsUploader::statusChanged, this, &LiveSharing::statusChanged);
    m_uploader->start(); // what an earlier run left waiting goes first
}

void LiveSharing::configureInflux() {
    m_influxProblem.clear();
    if (!m_choice.influx || m_station.influxUrl.isEmpty()) {
        m_influx.reset();
        m_influxKey.clear();
        if (m_choice.influx)
            m_influxProblem = QStringLiteral("InfluxDB feed waits: the InfluxDB URL is not set");
        return;
    }
    // The token comes from the INFLUX_TOKEN environment variable, not from the station files.
    const Result<InfluxTarget> target =
        parseInfluxUrl(m_station.influxUrl, qEnvironmentVariable("INFLUX_TOKEN"));
    if (!target.ok()) {
        m_influx.reset();
        m_influxKey.clear();
        m_influxProblem = QStringLiteral("InfluxDB: ") + target.error;
        return;
    }
    // The station is the points' tag: a new call sign is a new feed.
    const QString key = m_station.influxUrl + QLatin1Char(' ') + m_station.callsign;
    // For URL u and call sign c the key is "u c"; changing either one rebuilds the feed.
    if (m_influx && key == m_influxKey)
        return;
    m_influx.reset();
    m_influxKey.clear();
    Outbox* box = outbox();
    if (!box) {
        m_influxProblem =
            QStringLiteral("InfluxDB feed waits: the outbox cannot be opened: ") + m_outboxProblem;
        return;
    }
    m_influx = std::make_unique<InfluxFeed>(target.value, m_station.callsign, *box);
    m_influxKey = key;
    // The note holds the feed's last message until drained clears it; both update the status line.
    connect(m_influx.get(), &InfluxFeed::noted, this, [this](const QString& text) {
        m_influxNote = text;
        Q_EMIT statusChanged();
    });
    connect(m_influx.get(), &InfluxFeed::drained, this, [this] {
        m_influxNote.clear();
        Q_EMIT statusChanged();
    });
    m_influx->send();
}

void LiveSharing::configureKiss() {
    m_kissProblem.clear();
    if (!m_choice.kissServer || !m_live) {
        // The last frames of a pass still reach the clients that read them.
        if (m_kiss)
            m_kiss->finish(QDeadlineTimer(kissFinishMs));
        m_kiss.reset();
        return;
    }
    // The same address keeps the server and its connected clients; only the time-stamp switch is
    // applied.
    if (m_kiss && m_choice.kissAddress == m_kissAddress) {
        m_kiss->setStamps(m_choice.kissTimeStamps);
        return;
    }
    m_kiss.reset();
    auto server = std::make_unique<KissServer>();
    server->setStamps(m_choice.kissTimeStamps);
    // On failure m_kiss stays empty, so the next configure tries to listen again.
    if (const Result<> listening = server->listen(m_choice.kissAddress); !listening.ok()) {
        m_kissProblem = QStringLiteral("the KISS server could not listen on ") +
                        m_choice.kissAddress.text() + QStringLiteral(": ") + listening.error;
        return;
    }
    KissServer* s = server.get();
    // With s as the context object, the connection ends when the server is destroyed. The span
    // views the frame's bytes in place.
    connect(m_live, &LiveSession::frameReceived, s, [s](const QByteArray& frame, qint64 ms) {
        s->sendFrame(std::span(reinterpret_cast<const std::uint8_t*>(frame.constData()),
                               static_cast<std::size_t>(frame.size())),
                     ms);
    });
    // A client came, left or was dropped: the count on the status line changes.
    connect(s, &KissServer::noted, this, &LiveSharing::statusChanged);
    m_kiss = std::move(server);
    m_kissAddress = m_choice.kissAddress;
}

void LiveSharing::passStarted(LiveSession& live) {
    // A new pass rereads every switch, not only the KISS one.
    m_live = &live;
    configure();
}

void LiveSharing::passEnded() {
    m_live = nullptr;
    // Only the KISS part follows the pass; with m_live now null it finishes and drops the server.
    configureKiss();
    Q_EMIT statusChanged();
}

void LiveSharing::beaconsAdded(const TelemetrySession& session, int first, int last) {
    if (m_uploader) {
        // Each batch's result replaces the upload problem, so a later success clears an earlier
        // failure.
        const Result<EnqueueCounts> queued =
            m_uploader->submit(sidsItems(session, first, last, m_station));
        // A full disk: the pass goes on, and the operator is told what was not kept.
        m_uploadProblem =
            queued.ok() ? QString()
                        : QStringLiteral("beacons could not be put in the outbox: ") + queued.error;
    }
    if (m_influx)
        m_influx->add(session, first, last);
    Q_EMIT statusChanged();
}

QString LiveSharing::statusText() const {
    QStringList parts;
    if (m_uploader)
        parts << m_uploader->statusText();
    if (!m_uploadProblem.isEmpty())
        parts << m_uploadProblem;
    if (m_influx) {
        const InfluxFeed::Counts& c = m_influx->counts();
        // With 12 written, 0 waiting and 2 rejected this reads "InfluxDB: 12 written, 0 waiting, 2
        // refused".
        QString text = QStringLiteral("InfluxDB: %1 written, %2 waiting")
                           .arg(c.written)
                           .arg(m_influx->waiting());
        if (c.rejected > 0)
            text += QStringLiteral(", %1 refused").arg(c.rejected);
        if (c.notQueued > 0)
            text += QStringLiteral(", %1 not kept").arg(c.notQueued);
        parts << text;
        if (!m_influxNote.isEmpty())
            parts << m_influxNote;
    }
    if (!m_influxProblem.isEmpty())
        parts << m_influxProblem;
    // One client gives "1 client"; any other count, 0 included, takes "clients".
    if (m_kiss)
        parts << QStringLiteral("KISS server on %1, %2 %3")
                     .arg(m_kiss->name())
                     .arg(m_kiss->clientCount())
                     .arg(m_kiss->clientCount() == 1 ? QStringLiteral("client")
                                                     : QStringLiteral("clients"));
    if (!m_kissProblem.isEmpty())
        parts << m_kissProblem;
    // Parts are joined with "; ", and no parts give "".
    return parts.join(QStringLiteral("; "));
}
