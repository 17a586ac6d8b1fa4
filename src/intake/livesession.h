#pragma once
// A live pass: the bytes of a LiveSource go through the same KISS framer, time stamp rules and
// record store as a log file, so each live beacon becomes the next record of the current batch
// and the next raw-packet log line, exactly as if it had been read from a log; the panel, the
// chart, the CSV table and the TLM report need no second path.
//
// A modem's frames are stamped with the computer's clock in UTC when their closing FEND
// arrives, as the recorder writes it ("2026-12-13 14:02:57", so characters 12 to 19 stay the
// time of day); a followed log brings its own time stamp frames. The session can record what
// it receives to a KISS log that reads back to the same records, values and times.
//
// A frame begun and not closed is kept across reads. A source that fails or ends is tried
// again after 1, 2, 4 ... 30 s when reconnecting is on.

#include "intake/kissframing.h"
#include "intake/kisslogreader.h"
#include "intake/kissrecorder.h"
#include "intake/livesource.h"
#include "session/result.h"
#include "text/stamptext.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class TelemetrySession;

// What a pass gave so far.
struct LiveCounts : FrameCounts {
    std::uint64_t skipped = 0; // frames that are neither a beacon nor a time stamp
    std::uint64_t dropped = 0; // frames longer than a frame may be
};

class LiveSession : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Connecting, Open, Waiting, Ended };

    LiveSession(TelemetrySession& session, std::unique_ptr<LiveSource> source,
                QObject* parent = nullptr);
    ~LiveSession() override;

    void setReconnect(bool on) { m_reconnect = on; }
    // How long a second of the reconnect delays lasts (1000 ms). Tests shorten it to see the
    // delays grow over many failures without waiting them; the texts still count seconds.
    void setRetrySecond(std::chrono::milliseconds length) {
        m_retrySecondMs = std::max(1, static_cast<int>(length.count()));
    }
    // After this many beacons the session ends by itself (0: no limit); frames after the
    // last one are not taken, so the store and the recording end with it.
    void setBeaconLimit(std::uint64_t beacons) { m_beaconLimit = beacons; }

    // Appends every frame received from now on to the KISS log at `path`. A log that is the
    // followed log itself (by whatever name: a link, a folder link) is refused: its own frames
    // would be read back and recorded again without end. The same holds while the session
    // runs: a followed log whose file turns out to be the recording (at the start, or as the
    // successor of a log renamed away) ends the recording with recordingFailed() before any of
    // it is read.
    Result<> startRecording(const QString& path);
    void stopRecording();
    QString recordingPath() const;

    void start();
    // Ends the session. A followed log's bytes after its last FEND then form its last frame,
    // as when the log is read whole; a modem's unfinished frame is dropped.
    void stop();

    State state() const { return m_state; }
    const LiveSource& source() const { return *m_source; }
    const LiveCounts& counts() const { return m_counts; }
    bool everOpened() const { return m_everOpened; }
    // Why the source failed or ended last, "" while all is well.
    const QString& lastProblem() const { return m_problem; }
    // Milliseconds since the stream last brought bytes (since the start before any).
    qint64 msSinceLastBytes() const;

    // The status line of a live session: "127.0.0.1:8001 connected, 35 beacons, last 14:02:57
    // UTC", "reconnecting in 4 s: connection refused".
    QString statusText() const;

Q_SIGNALS:
    // Records first..last of the current batch came in (1-based).
    void beaconsAdded(int first, int last);
    void statusChanged(const QString& text);
    // One line for a log of what happened: connected, disconnected, a frame skipped.
    void noted(const QString& text);
    // Recording stopped working; decoding goes on.
    void recordingFailed(const QString& reason);
    // The session is over: the source ended or failed and is not tried again, the beacon limit
    // was reached, or stop() was called.
    void finished();
    // Every frame the session takes (beacons, time stamps, the rest), un-escaped, with offset 0
    // its KISS command byte, and the computer's clock in milliseconds since 1970 when it came
    // in. Emitted only while something is connected to it.
    void frameReceived(const QByteArray& frame, qint64 receivedMs);

private:
    void onOpened();
    void refuseRecordingIntoSource();
    void onReceived(const QByteArray& bytes);
    void onFailedOrEnded(const QString& reason, bool wasOpen);
    void handleFrame(std::span<const std::uint8_t> frame);
    void setState(State state);
    void finish();

    TelemetrySession& m_session;
    std::unique_ptr<LiveSource> m_source;
    KissLogReader m_reader;
    KissFramer m_framer;
    KissRecorder m_recorder;
    LiveCounts m_counts;
    State m_state = State::Idle;
    bool m_reconnect = false;
    bool m_everOpened = false;
    std::uint64_t m_beaconLimit = 0;
    int m_retryDelay = 1; // seconds until the next attempt
    int m_retrySecondMs = 1000;
    QTimer m_retry;
    QString m_problem;
    // The clock's text for the frames of one read.
    std::array<char, stampTextLength> m_clockStamp{};
    std::string m_lastTime; // time of day of the last beacon
    qint64 m_lastBytesAt = 0;
    qint64 m_readAt = 0; // when the bytes being framed came in
};
