#include "batchrunner.h"

#include "intake/batchloader.h"
#include "session/telemetrysession.h"

#include <QAction>
#include <QProgressBar>

namespace {

// A batch shows its progress once it has taken this long.
constexpr qint64 progressAfterMs = 500;
// The bar's steps: tenths of a percent.
constexpr int progressSteps = 1000;

} // namespace

BatchRunner::BatchRunner(TelemetrySession& session, QProgressBar* progress, QAction* stopLoading,
                         QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_progress(progress)
    , m_stopLoading(stopLoading) {
    m_progress->setRange(0, progressSteps);
    m_progress->setTextVisible(false);
    m_progress->hide();
    m_stopLoading->setEnabled(false);
    connect(m_stopLoading, &QAction::triggered, this, &BatchRunner::stopLoading);
}

BatchRunner::Outcome BatchRunner::run(FileChooser& chooser) {
    // Commands chosen while the batch lets events run (another batch included) may replace
    // the batch; the loader notices through the batch generation and stops reading.
    ++m_depth;
    m_stopLoading->setEnabled(true);
    const BatchResult result = OpenKissFiles(m_session, chooser);
    if (--m_depth == 0) {
        m_stopLoading->setEnabled(false);
        m_progress->hide();
    }
    if (m_stopRequested && m_depth == 0) {
        m_stopRequested = false;
        return Outcome::Stopped;
    }
    // A batch of which nothing could be read is no batch to come back to.
    if (!result.cancelled && !result.superseded && result.filesRead > 0)
        return Outcome::Read;
    return Outcome::Unread;
}

void BatchRunner::showProgress(qint64 bytesRead, qint64 bytesTotal) {
    if (m_depth == 0 || m_clock.elapsed() < progressAfterMs)
        return;
    if (bytesTotal <= 0 || bytesRead > bytesTotal) {
        // A pipe tells no size: a bar that only says the batch is still being read.
        m_progress->setRange(0, 0);
        m_progress->setAccessibleDescription(QStringLiteral("%1 MB read").arg(bytesRead >> 20));
    } else {
        m_progress->setRange(0, progressSteps);
        m_progress->setValue(static_cast<int>(bytesRead * progressSteps / bytesTotal));
        m_progress->setAccessibleDescription(
            QStringLiteral("%1 %").arg(bytesRead * 100 / bytesTotal));
    }
    m_progress->show();
}

void BatchRunner::stopLoading() {
    if (m_depth == 0)
        return;
    m_stopRequested = true;
    m_session.abandonBatch(); // the loader stops at its next look
}
