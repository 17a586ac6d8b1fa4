#include "livecontroller.h"

#include "archive/archivelocation.h"
#include "archive/livearchiver.h"
#include "config/modemchoice.h"
#include "config/recentbatches.h"
#include "intake/followedlog.h"
#include "intake/livesession.h"
#include "intake/modemconnection.h"
#include "output/outputnames.h"
#include "session/telemetrysession.h"
#include "text/filesystem.h"
#include "ui/inputrefusal.h"
#include "ui/livesharing.h"
#include "ui/userdialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

namespace {

// A live session redraws the chart at most this often: a chart of a million records takes
// tens of milliseconds, and beacons may come a thousand a second.
constexpr int liveChartIntervalMs = 250;
constexpr int statusTickMs = 1000;

} // namespace

QString passLogFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/savrel3-decoder/passes");
}

QString newPassLogPath(const QString& folder, const QDateTime& startUtc) {
    const QString stem =
        QDir(folder).filePath(startUtc.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString path = stem + QStringLiteral(".kss");
    for (int k = 2; fileStatus(path).exists; ++k)
        path = stem + QStringLiteral("-%1.kss").arg(k);
    return path;
}

LiveController::LiveController(TelemetrySession& session, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_archiver(std::make_unique<LiveArchiver>(defaultArchivePath()))
    , m_sharing(std::make_unique<LiveSharing>()) {
    connect(m_sharing.get(), &LiveSharing::statusChanged, this, [this] {
        if (m_live)
            showStatus(m_live->statusText());
    });
    // Said once when the archive stops taking beacons and once when it takes them again.
    connect(m_archiver.get(), &LiveArchiver::problemChanged, this, [this] {
        if (m_live)
            showStatus(m_live->statusText());
    });
    m_chartRedraw.setSingleShot(true);
    m_chartRedraw.setInterval(liveChartIntervalMs);
    connect(&m_chartRedraw, &QTimer::timeout, this, &LiveController::chartDue);
    m_statusTicker.setInterval(statusTickMs);
    connect(&m_statusTicker, &QTimer::timeout, this, [this] {
        if (m_live)
            showStatus(m_live->statusText());
    });
}

LiveController::~LiveController() {
    m_live.reset(); // its last frames still reach the session and the recording
}

void LiveController::setStationFiles(const QStringList& iniPaths) {
    m_sharing->setStationFiles(iniPaths);
}

void LiveController::sharingChanged() {
    m_sharing->configure();
    m_archiver->setStation(m_sharing->station().callsign);
}

void LiveController::shutDown() {
    m_shutDown = true;
    stopLive();
}

void LiveController::connectToModem() {
    const std::optional<ModemChoice> choice = m_dialogs->chooseModem(ModemChoice::last());
    if (!choice)
        return;
    choice->remember();
    std::unique_ptr<LiveSource> source;
    if (choice->serial) {
        source = ModemConnection::serial(choice->device, choice->baud);
    } else {
        const auto address = ModemConnection::parseTcpAddress(choice->tcpAddress());
        if (!address) {
            m_session.reportStatus(choice->tcpAddress() + QStringLiteral(" is no host and port"));
            return;
        }
        source = ModemConnection::tcp(*address);
    }
    start(std::move(source), QString());
}

void LiveController::followLog() {
    m_dialogs->setStartFolder(RecentBatches().lastFolder());
    const std::optional<QString> log = m_dialogs->chooseLogToFollow();
    if (!log)
        return;
    const bool recorded =
        (!m_nextRecording.isEmpty() && isSameFile(m_nextRecording, *log)) ||
        (m_live && !m_recordingPath.isEmpty() && isSameFile(m_recordingPath, *log));
    if (recorded) {
        m_session.reportStatus(QDir::toNativeSeparators(*log) +
                               QStringLiteral(" is the log being recorded; it is not followed"));
        return;
    }
    start(std::make_unique<FollowedLog>(*log), *log);
}

void LiveController::recordLiveSession() {
    QString suggested = m_nextRecording;
    if (suggested.isEmpty()) {
        const QString folder = RecentBatches().lastFolder();
        suggested = QDir(folder.isEmpty() ? QDir::homePath() : folder)
                        .filePath(QDateTime::currentDateTimeUtc().toString(
                            QStringLiteral("yyyyMMdd-HHmm'.kss'")));
    }
    const std::optional<QString> chosen = m_dialogs->chooseRecording(suggested);
    if (!chosen)
        return;
    // Never into a file being read: a followed log would read its own copy without end.
    if (refusedAsInput(m_session, *chosen))
        return;
    if (!m_live) {
        m_nextRecording = *chosen;
        m_session.reportStatus(QStringLiteral("the next live session is recorded to ") +
                               QDir::toNativeSeparators(*chosen));
        return;
    }
    // The beacons before stay in the log recorded so far; should the chosen log fail, that log
    // goes on.
    const QString before = m_recordingPath;
    m_recordingPath = *chosen;
    m_recordingProblem.clear();
    if (startRecording()) {
        if (m_session.batchList().isEmpty())
            m_session.beginFile(m_recordingPath); // the exports are named after the recording
    } else if (!before.isEmpty()) {
        const QString problem = m_recordingProblem;
        m_recordingPath = before;
        if (startRecording())
            m_recordingProblem = problem;
    }
    showStatus(m_live->statusText());
}

bool LiveController::startRecording() {
    const Result<> opened = m_live->startRecording(m_recordingPath);
    if (!opened.ok()) {
        m_recordingProblem = QDir::toNativeSeparators(m_recordingPath) +
                             QStringLiteral(" could not be written: ") + opened.error;
        m_recordingPath.clear();
    }
    return opened.ok();
}

void LiveController::start(std::unique_ptr<LiveSource> source, const QString& followedLog) {
    if (m_shutDown)
        return;
    stopLive();
    // A batch still loading gives way: it sees the new batch and stops reading.
    m_session.beginBatch();
    m_session.setBatchList(followedLog.isEmpty() ? QStringList{} : QStringList{followedLog});
    // A recording choice is this session's alone. A modem's beacons are heard once: a modem
    // session nobody chose a log for is recorded all the same.
    m_recordingPath = std::exchange(m_nextRecording, QString());
    if (m_recordingPath.isEmpty() && followedLog.isEmpty()) {
        const QString folder = passLogFolder();
        QDir().mkpath(folder); // when it cannot be made, the recording says why
        m_recordingPath = newPassLogPath(folder, QDateTime::currentDateTimeUtc());
    }
    m_session.beginFile(followedLog.isEmpty() ? m_recordingPath : followedLog);
    Q_EMIT batchStarted();
    m_live = std::make_unique<LiveSession>(m_session, std::move(source));
    // An operator's pass goes on through a modem restart or a loose cable.
    m_live->setReconnect(true);
    m_recordingProblem.clear();
    if (!m_recordingPath.isEmpty())
        (void)startRecording(); // a failure is told in the status
    // Listening before the source opens: a KISS client misses no frame of the pass.
    m_sharing->passStarted(*m_live);
    m_archiver->setStation(m_sharing->station().callsign);
    m_archiver->follow(*m_live, m_session);
    connect(m_live.get(), &LiveSession::beaconsAdded, this, &LiveController::onBeacons);
    connect(m_live.get(), &LiveSession::statusChanged, this, &LiveController::showStatus);
    connect(m_live.get(), &LiveSession::recordingFailed, this, [this](const QString& reason) {
        m_recordingProblem = reason;
        m_recordingPath.clear();
        if (m_live)
            showStatus(m_live->statusText());
    });
    connect(m_live.get(), &LiveSession::finished, this, &LiveController::onFinished);
    m_live->start();
    m_statusTicker.start();
    Q_EMIT runningChanged(true);
    showStatus(m_live->statusText());
}

void LiveController::stopLive() {
    if (!m_live)
        return;
    m_live->stop(); // finished() tidies up
    if (m_live)     // it had ended already
        onFinished();
}

void LiveController::onBeacons(int first, int last) {
    m_sharing->beaconsAdded(m_session, first, last);
    Q_EMIT beaconsArrived(first, last);
    // The first beacons draw the chart as a loaded file does; later ones wait for the throttle.
    if (first > 1 && !m_chartRedraw.isActive())
        m_chartRedraw.start();
}

void LiveController::showStatus(const QString& sessionStatus) {
    if (m_live)
        Q_EMIT statusChanged(sessionStatus + recordingStatus() + archiveStatus() + sharingStatus());
}

QString LiveController::sharingStatus() const {
    const QString text = m_sharing->statusText();
    return text.isEmpty() ? text : QStringLiteral("; ") + text;
}

QString LiveController::archiveStatus() const {
    if (m_archiver->problem().isEmpty())
        return {};
    return QStringLiteral("; %1 beacons not archived yet (tried again each second): %2")
        .arg(m_archiver->waiting())
        .arg(m_archiver->problem());
}

QString LiveController::recordingStatus() const {
    // Said only of a log the recording still reaches (or reached to the end).
    QString text;
    if (!m_recordingPath.isEmpty())
        text = (m_live && m_live->state() == LiveSession::State::Ended
                    ? QStringLiteral(", recorded to ")
                    : QStringLiteral(", recording to ")) +
               QFileInfo(m_recordingPath).fileName();
    if (!m_recordingProblem.isEmpty())
        text += QStringLiteral("; ") + m_recordingProblem;
    return text;
}

void LiveController::onFinished() {
    if (!m_live)
        return;
    m_chartRedraw.stop();
    m_statusTicker.stop();
    Q_EMIT chartDue(); // the last beacons too
    m_sharing->passEnded();
    showStatus(m_live->statusText());
    // Deleted once its own signal has returned.
    LiveSession* ended = m_live.release();
    ended->disconnect(this);
    ended->deleteLater();
    Q_EMIT runningChanged(false);
}
