#pragma once
// The window's live pass: a modem over TCP or serial, or a log a recorder is writing. It owns
// the running LiveSession, the log live sessions are recorded to, the chart's redraw throttle
// and the status ticker, and carries out the File menu's live commands. It changes the batch
// of the program's TelemetrySession; what the window shows it learns from the signals below.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

// The folder modem sessions are recorded to when the user chose no log for them:
// "savrel3-decoder/passes" in the user's data folder ($XDG_DATA_HOME).
QString passLogFolder();
// A log in `folder` named by a session's UTC start, "20261213-140257.kss", that names no file
// yet: "-2", "-3" ... go before ".kss" when the name is taken.
QString newPassLogPath(const QString& folder, const QDateTime& startUtc);

class LiveArchiver;
class LiveSession;
class LiveSharing;
class LiveSource;
class TelemetrySession;
class UserDialogs;

class LiveController : public QObject {
    Q_OBJECT
public:
    explicit LiveController(TelemetrySession& session, QObject* parent = nullptr);
    ~LiveController() override;

    // Where the commands ask the user (the window's dialogs, replaced by tests).
    void setDialogs(UserDialogs* dialogs) { m_dialogs = dialogs; }

    // The live session running, or nullptr.
    const LiveSession* session() const { return m_live.get(); }
    // Puts every live beacon into the window's archive (defaultArchivePath()) as it comes.
    LiveArchiver& archiver() { return *m_archiver; }
    // What a pass shares (SiDS uploads, KISS clients, the InfluxDB feed), behind the operator's
    // switches.
    LiveSharing& sharing() { return *m_sharing; }
    // The conf.ini files the station is read from, the program's before the user's.
    void setStationFiles(const QStringList& iniPaths);
    // Ends a running session and starts no other: the window is closing.
    void shutDown();

public Q_SLOTS:
    // Each starts a new batch whose records come in as they are heard.
    void connectToModem();
    void followLog();
    // Chooses the log the running session is recorded to from now on, or else the next
    // session's; the choice ends with that session.
    void recordLiveSession();
    // Ends the running session; its records and recording are complete.
    void stopLive();
    // Settings... was saved: what is shared follows the switches and the station at once.
    void sharingChanged();

Q_SIGNALS:
    // A live batch begins: nothing of the batch before stays on screen.
    void batchStarted();
    // Records first..last of the batch came in (1-based).
    void beaconsArrived(int first, int last);
    // The chart should take in the records added since it was last drawn.
    void chartDue();
    // The live status line; may repeat the text before.
    void statusChanged(const QString& text);
    void runningChanged(bool running);

private:
    void start(std::unique_ptr<LiveSource> source, const QString& followedLog);
    // Records the running session to m_recordingPath; a failure is kept for the status line
    // and leaves no recording.
    bool startRecording();
    void onBeacons(int first, int last);
    void showStatus(const QString& sessionStatus);
    void onFinished();
    // The recording's part of the status line: ", recording to pass.kss", a failure, or "".
    QString recordingStatus() const;
    // The archive's part: "" while it takes the beacons, else why it does not.
    QString archiveStatus() const;
    // What is shared: "; KISS server on 127.0.0.1:8100, 2 clients", or "" when nothing is.
    QString sharingStatus() const;

    TelemetrySession& m_session;
    UserDialogs* m_dialogs = nullptr;
    std::unique_ptr<LiveSession> m_live;
    bool m_shutDown = false;
    QString m_nextRecording;    // the log the user chose for the next session, "" for none
    QString m_recordingPath;    // the log the session is recorded to, "" for none or failed
    QString m_recordingProblem; // a recording that failed, told with every status
    QTimer m_chartRedraw;       // at most a few chart redraws a second
    QTimer m_statusTicker;      // counts a reconnect's seconds down
    // Outlives every session: beacons the archive did not take yet are tried again after it.
    std::unique_ptr<LiveArchiver> m_archiver;
    // Outlives every session too: what waits for a server is sent after the pass.
    std::unique_ptr<LiveSharing> m_sharing;
};
