#pragma once
// Reading a batch of files in the window: the progress bar over the end of the status line and
// File > Stop Loading. A batch lets events run between its blocks, so a command run meanwhile
// may start another batch inside this one; the runs nest, and the bar and Stop Loading belong
// to the outermost.

#include <QElapsedTimer>
#include <QObject>

class FileChooser;
class QAction;
class QProgressBar;
class TelemetrySession;

class BatchRunner : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Read,    // files were read: a batch to come back to
        Stopped, // the user stopped it; what was read is the batch
        Unread,  // cancelled, replaced by another batch, or nothing could be read
    };

    BatchRunner(TelemetrySession& session, QProgressBar* progress, QAction* stopLoading,
                QObject* parent = nullptr);

    // Reads the files `chooser` names as the session's new batch.
    Outcome run(FileChooser& chooser);
    // Whether a batch is being read now.
    bool isLoading() const { return m_depth > 0; }

    // A batch has started: its progress shows once it has taken a while.
    void batchStarted() { m_clock.start(); }
    void showProgress(qint64 bytesRead, qint64 bytesTotal);

public Q_SLOTS:
    // Ends the reading at the loader's next look; what was read stays.
    void stopLoading();

private:
    TelemetrySession& m_session;
    QProgressBar* m_progress;
    QAction* m_stopLoading;
    int m_depth = 0;
    bool m_stopRequested = false;
    QElapsedTimer m_clock;
};
