#pragma once
// Sends what waits in the outbox for one SiDS server, one beacon at a time, in the order it was
// enqueued: an HTTP POST of the beacon's form body. The server's answer decides what becomes of
// it:
//   2xx                      accepted: marked sent, never sent again
//   4xx                      refused for good: marked rejected with the answer's body, not retried
//   5xx, 408, 429, no answer tried again after 1, 2, 4 ... 60 s; the beacon waits in the outbox
//   in time, no connection   meanwhile, also across runs of the program
// A beacon the server took whose mark the outbox could not write (a full disk) still waits and
// is sent again later: the server then sees it twice rather than never.
// Nothing is sent unless the operator asked for it: the host makes an uploader only then.

#include "session/result.h"
#include "share/outbox.h"
#include "share/sids.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>

class QNetworkReply;

// What an uploader did in this run, and what waits.
struct SidsTally {
    std::uint64_t sent = 0;
    std::uint64_t rejected = 0;
    std::uint64_t withoutTime = 0; // beacons not enqueued: no reception time
    std::uint64_t known = 0;       // beacons already in the outbox (waiting, sent or rejected)
    std::uint64_t waiting = 0;     // in the outbox for this server, from this run or before
};

// "12 sent, 3 waiting, 1 rejected, 2 without reception time" (and ", 5 already in the outbox"
// when some were).
QString sidsTallyText(const SidsTally& tally);

class SidsUploader : public QObject {
    Q_OBJECT
public:
    SidsUploader(Outbox& outbox, const QUrl& url, QObject* parent = nullptr);
    ~SidsUploader() override;

    // How long a second of the retry pauses lasts (1000 ms). Tests shorten it to see the pauses
    // grow over many failures without waiting them; the texts still count seconds.
    void setRetrySecond(std::chrono::milliseconds length);
    // How long a request may take before it counts as failed (30 s).
    void setTransferTimeout(std::chrono::milliseconds timeout);
    // From now on, after this many (retry) seconds without a beacon accepted or rejected, the
    // uploader stops trying and emits gaveUp(); what waits stays in the outbox. Without it, it
    // never gives up.
    void giveUpAfter(std::optional<int> seconds);

    const QUrl& url() const { return m_url; }
    const QString& destination() const { return m_destination; }

    // Enqueues the beacons and starts sending if it is not already at it. A failure to write
    // the outbox (a full disk) adds nothing and says why; the caller tells the operator.
    Result<EnqueueCounts> submit(const SidsItems& items);
    // Sends what waits (also from earlier runs).
    void start();
    // Stops sending; a request under way is abandoned, its beacon still waits.
    void stop();

    // Nothing waits, nothing is under way.
    bool isDrained() const { return m_drained; }
    bool hasGivenUp() const { return m_gaveUp; }
    SidsTally tally() const;
    // For a status line: "uploads: 12 sent, 3 waiting, ..." and, while retrying, why and when.
    QString statusText() const;

Q_SIGNALS:
    // A line for the operator: a failure and the next try.
    void noted(const QString& text);
    // A line the operator must see: a beacon rejected (with the answer), the outbox that could
    // not be written or read.
    void reported(const QString& text);
    void statusChanged(const QString& text);
    // Everything waiting was accepted or rejected.
    void drained();
    // giveUpAfter's time passed without progress; the rest waits in the outbox.
    void gaveUp();

private:
    void sendNext();
    void onFinished();
    void onProgress();
    void failed(const QString& reason);
    void noteOutboxFailure(const QString& error);
    void refreshWaiting();

    Outbox& m_outbox;
    QUrl m_url;
    QString m_destination;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    std::int64_t m_itemId = 0;
    QTimer m_retry;
    int m_retrySecondMs = 1000;
    int m_transferTimeoutMs = 30000;
    int m_retryDelay = 1; // seconds before the next try after a failure
    QString m_problem;    // why the last try failed; "" after a success
    std::optional<int> m_giveUpSeconds;
    QElapsedTimer m_sinceProgress;
    bool m_running = false;
    bool m_drained = true;
    bool m_gaveUp = false;
    SidsTally m_tally;
};
