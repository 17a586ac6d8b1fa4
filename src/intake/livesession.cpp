/*
 * Drives a live pass: LiveSession owns the LiveSource, listens to its signals and pushes received
 * bytes through one KissFramer into handleFrame. handleFrame stamps modem frames with the clock,
 * records them, emits frameReceived and hands them to a KissLogReader that updates the session.
 * start() moves the state to Connecting and an opened source to Open. A failure leads either to
 * Waiting, with a doubling single-shot retry, or through finish() to Ended. The handlers share the
 * framer, counts and recorder, and they and stop() return early once the state is Ended.
 */
#include "livesession.h"

#include "session/telemetrysession.h"

#include <QDateTime>
#include <QMetaMethod>

#include <algorithm>

namespace {

constexpr int longestRetryDelay = 30; // seconds

QString recordedIntoItself(const QString& path) {
    return path + QStringLiteral(" is the followed log; it is not recorded into itself");
}

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

LiveSession::LiveSession(TelemetrySession& session, std::unique_ptr<LiveSource> source,
                         QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_source(std::move(source))
    , m_reader(session) {
    // The unique_ptr owns the source, so clearing its Qt parent leaves the unique_ptr as the only
    // owner that deletes it.
    m_source->setParent(nullptr);
    m_retry.setSingleShot(true);
    // Fires once per failure: it re-enters Connecting and starts the source anew, whose outcome
    // comes back as opened or failed.
    connect(&m_retry, &QTimer::timeout, this, [this] {
        setState(State::Connecting);
        m_source->start();
    });
    connect(m_source.get(), &LiveSource::opened, this, &LiveSession::onOpened);
    connect(m_source.get(), &LiveSource::received, this, &LiveSession::onReceived);
    connect(m_source.get(), &LiveSource::failed, this,
            [this](const QString& reason) { onFailedOrEnded(reason, false); });
    connect(m_source.get(), &LiveSource::ended, this,
            [this](const QString& reason) { onFailedOrEnded(reason, true); });
    // A log truncated in place starts a new stream, so a half-collected frame is dropped rather
    // than joined to the new bytes.
    connect(m_source.get(), &LiveSource::restarted, this, [this] { m_framer.reset(); });
    // Direct: the recording stops before the source reads a byte of the file.
    connect(m_source.get(), &LiveSource::fileOpened, this, &LiveSession::refuseRecordingIntoSource,
            Qt::DirectConnection);
    connect(m_source.get(), &LiveSource::fileEnded, this, [this](bool deleted, bool successor) {
        // The old file was read to its end, so its bytes after the last FEND are delivered as a
        // frame before any byte of the successor is framed.
        m_framer.finish([this](std::span<const std::uint8_t> frame) { handleFrame(frame); });
        // Said as it is: a log that is gone is waited for, not claimed to be read on.
        QString what;
        if (successor)
            what = deleted
                       ? QStringLiteral(": the log was deleted; reading the new log of that name")
                       : QStringLiteral(": the log was renamed; reading its successor");
        else
            what = deleted
                       ? QStringLiteral(": the log was deleted; waiting for a new log of that name")
                       : QStringLiteral(
                             ": the log was renamed away; waiting for a new log of that name");
        Q_EMIT noted(m_source->name() + what);
    });
}

LiveSession::~LiveSession() {
    // Disconnecting before stop() means no signal of the source reaches this object while it is
    // being destroyed.
    m_source->disconnect(this);
    m_source->stop();
}

Result<> LiveSession::startRecording(const QString& path) {
    if (const Result<> opened = m_recorder.open(path); !opened.ok())
        return opened;
    // The recording is opened first so that its file identity can be compared; on a match
    // discard() closes it and removes a file that open() made and nothing was written to.
    if (const auto recording = m_recorder.identity(); recording && m_source->reads(*recording)) {
        m_recorder.discard();
        return Result<>::failure(recordedIntoItself(path));
    }
    return {};
}

// Runs inside the source's emit of fileOpened, before it reads the file, so not one frame of the
// recording is read back.
void LiveSession::refuseRecordingIntoSource() {
    const auto recording = m_recorder.identity();
    if (!recording || !m_source->reads(*recording))
        return;
    const QString reason = recordedIntoItself(m_recorder.path());
    m_recorder.discard();
    Q_EMIT recordingFailed(reason);
}

void LiveSession::stopRecording() {
    m_recorder.close();
}

QString LiveSession::recordingPath() const {
    return m_recorder.isOpen() ? m_recorder.path() : QString();
}

void LiveSession::start() {
    m_lastBytesAt = nowMs();
    m_problem.clear();
    setState(State::Connecting);
    m_source->start();
}

void LiveSession::stop() {
    if (m_state == State::Ended)
        return;
    m_retry.stop();
    m_source->stop();
    finish();
}

void LiveSession::finish() {
    // finish() also runs after a final failure without reconnecting, so a followed log's trailing
    // bytes still form a frame then.
    if (m_source->stamps() == LiveSource::Stamps::FromLog)
        m_framer.finish([this](std::span<const std::uint8_t> frame) { handleFrame(frame); });
    else
        m_framer.reset();
    // Copied after finishing so that a frame dropped by finish itself is counted.
    m_counts.dropped = m_framer.droppedFrames();
    m_recorder.close();
    setState(State::Ended);
    Q_EMIT finished();
}

qint64 LiveSession::msSinceLastBytes() const {
    return nowMs() - m_lastBytesAt;
}

void LiveSession::onOpened() {
    m_everOpened = true;
    // A successful open resets the backoff, so the next failure waits 1 s again.
    m_retryDelay = 1;
    m_problem.clear();
    m_lastBytesAt = nowMs();
    setState(State::Open);
    Q_EMIT noted(m_source->name() + (m_source->stamps() == LiveSource::Stamps::FromClock
                                         ? QStringLiteral(": connected")
                                         : QStringLiteral(": following")));
}

void LiveSession::onReceived(const QByteArray& bytes) {
    if (m_state == State::Ended)
        return;
    m_lastBytesAt = nowMs();
    m_readAt = m_lastBytesAt;
    // All frames closed in one read arrived at the same moment.
    if (m_source->stamps() == LiveSource::Stamps::FromClock)
        writeStampText(QDateTime::currentSecsSinceEpoch(), m_clockStamp);
    // The record counts before and after framing give the 1-based range: 10 records before and 12
    // after emit beaconsAdded(11, 12).
    const int before = m_session.recordCount();
    m_framer.feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size())),
                  [this](std::span<const std::uint8_t> frame) { handleFrame(frame); });
    m_counts.dropped = m_framer.droppedFrames();
    const int after = m_session.recordCount();
    if (after > before)
        Q_EMIT beaconsAdded(before + 1, after);
    // Checked again because slots of the signals emitted while framing may have called stop().
    if (m_state != State::Ended)
        Q_EMIT statusChanged(statusText());
    // Checked once the whole read is framed; frames beyond the limit within this read were already
    // refused by handleFrame.
    if (m_beaconLimit > 0 && m_counts.beacons >= m_beaconLimit && m_state != State::Ended)
        stop();
}

void LiveSession::handleFrame(std::span<const std::uint8_t> frame) {
    // Once the limit is reached, a frame is neither recorded, emitted nor stored.
    if (m_beaconLimit > 0 && m_counts.beacons >= m_beaconLimit)
        return;
    const bool fromClock = m_source->stamps() == LiveSource::Stamps::FromClock;
    const std::string_view clockStamp(m_clockStamp.data(), m_clockStamp.size());
    if (fromClock) {
        // Each modem frame gets the read's clock stamp as the current time stamp before the reader
        // sees it, so a beacon takes the time its read arrived.
        m_session.setCurrentTimeStamp(std::span(
            reinterpret_cast<const std::uint8_t*>(m_clockStamp.data()), m_clockStamp.size()));
    }
    if (m_recorder.isOpen()) {
        const Result<> recorded =
            m_recorder.record(fromClock ? clockStamp : std::string_view(), frame);
        if (!recorded.ok()) {
            const QString reason =
                m_recorder.path() + QStringLiteral(" could not be written: ") + recorded.error;
            // A failed write closes only the recording; the frame still goes on to the session
            // below.
            m_recorder.close();
            Q_EMIT recordingFailed(reason);
        }
    }
    // The check spares copying every frame into a QByteArray when nothing listens.
    if (isSignalConnected(QMetaMethod::fromSignal(&LiveSession::frameReceived)))
        Q_EMIT frameReceived(QByteArray(reinterpret_cast<const char*>(frame.data()),
                                        static_cast<qsizetype>(frame.size())),
                             m_readAt);
    // The reader counts the frame and, when it is one, the beacon.
    const KissLogReader::FrameKind kind = m_reader.handleFrame(frame, m_counts);
    if (kind == KissLogReader::FrameKind::Beacon) {
        // After the beacon was appended, recordCount is its 1-based index. Characters 11 to 18 of
        // "2026-12-13 14:02:57" give "14:02:57"; a shorter stamp is kept whole.
        const std::string_view rx = m_session.rxTimeBytes(m_session.recordCount());
        m_lastTime = rx.size() >= stampTextLength ? std::string(rx.substr(11, 8)) : std::string(rx);
    } else if (kind == KissLogReader::FrameKind::Other) {
        ++m_counts.skipped;
        Q_EMIT noted(m_source->name() +
                     QStringLiteral(": skipped a frame of %1 bytes (a beacon has %2)")
                         .arg(frame.size())
                         .arg(beaconLength));
    }
}

void LiveSession::onFailedOrEnded(const QString& reason, bool wasOpen) {
    if (m_state == State::Ended)
        return;
    m_problem = reason;
    if (wasOpen)
        Q_EMIT noted(m_source->name() + QStringLiteral(": disconnected: ") + reason);
    if (!m_reconnect) {
        finish(); // lastProblem() says why
        return;
    }
    // A new connection starts a new stream: a frame begun on the old one is incomplete.
    if (m_source->stamps() == LiveSource::Stamps::FromClock)
        m_framer.reset();
    const int delay = m_retryDelay;
    // The delays go 1, 2, 4, 8, 16 s, then 30 instead of 32, and stay at 30.
    m_retryDelay = std::min(m_retryDelay * 2, longestRetryDelay);
    m_retry.start(delay * m_retrySecondMs);
    setState(State::Waiting);
    Q_EMIT noted(QStringLiteral("%1: reconnecting in %2 s: %3")
                     .arg(m_source->name())
                     .arg(delay)
                     .arg(reason));
}

void LiveSession::setState(State state) {
    m_state = state;
    Q_EMIT statusChanged(statusText());
}

QString LiveSession::statusText() const {
    const QString name = m_source->name();
    const QString beacons = m_counts.beacons == 1
                                ? QStringLiteral("1 beacon")
                                : QStringLiteral("%1 beacons").arg(m_counts.beacons);
    // " UTC" is added only for clock stamps, which writeStampText wrote from the computer's clock.
    const QString last =
        m_lastTime.empty()
            ? QString()
            : QStringLiteral(", last ") + QString::fromStdString(m_lastTime) +
                  (m_source->stamps() == LiveSource::Stamps::FromClock ? QStringLiteral(" UTC")
                                                                       : QString());
    switch (m_state) {
    case State::Idle:
    case State::Connecting:
        return name + (m_source->stamps() == LiveSource::Stamps::FromClock
                           ? QStringLiteral(": connecting")
                           : QStringLiteral(": opening"));
    case State::Open:
        return name +
               (m_source->stamps() == LiveSource::Stamps::FromClock
                    ? QStringLiteral(" connected, ")
                    : QStringLiteral(" followed, ")) +
               beacons + last;
    case State::Waiting:
        return QStringLiteral("reconnecting in %1 s: %2")
            .arg(std::max(1, (m_retry.remainingTime() + m_retrySecondMs / 2) / m_retrySecondMs))
            .arg(m_problem);
    case State::Ended:
        return name + QStringLiteral(" stopped") +
               (m_problem.isEmpty() ? QString()
                                    : QStringLiteral(" (") + m_problem + QLatin1Char(')')) +
               QStringLiteral(", ") + beacons + last;
    }
    return name;
}
