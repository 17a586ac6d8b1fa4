#include "sidsuploader.h"

#include "text/stamptext.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {

constexpr int longestPauseSeconds = 60;
// Of an answer's body, what a line for the operator keeps.
constexpr qsizetype answerLength = 300;

// An answer's body as one line a person reads.
QString answerText(const QByteArray& body) {
    QString text = QString::fromUtf8(body).simplified();
    if (text.size() > answerLength)
        text = text.left(answerLength) + QStringLiteral("...");
    return text;
}

// "HTTP 500 Internal Server Error": the answer's status as the server gave it.
QString httpStatus(int code, const QNetworkReply& reply) {
    return QStringLiteral("HTTP %1 %2")
        .arg(QString::number(code),
             reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
}

// The beacon an item is, for the operator: its reception time (after the frame in its key).
QString beaconName(const QByteArray& key) {
    const QByteArray stamp = key.mid(static_cast<qsizetype>(beaconLength), stampTextLength);
    return QStringLiteral("the beacon of ") + QString::fromLatin1(stamp);
}

} // namespace

QString sidsTallyText(const SidsTally& t) {
    QString text = QStringLiteral("%1 sent, %2 waiting, %3 rejected, %4 without reception time")
                       .arg(t.sent)
                       .arg(t.waiting)
                       .arg(t.rejected)
                       .arg(t.withoutTime);
    if (t.known > 0)
        text += QStringLiteral(", %1 already in the outbox").arg(t.known);
    return text;
}

SidsUploader::SidsUploader(Outbox& outbox, const QUrl& url, QObject* parent)
    : QObject(parent)
    , m_outbox(outbox)
    , m_url(url)
    , m_destination(sidsDestination(url.toString())) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &SidsUploader::sendNext);
    // A server that sends us elsewhere is not followed with the beacon: it is a failure to
    // report, not an address to guess.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_sinceProgress.start();
    refreshWaiting();
}

SidsUploader::~SidsUploader() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void SidsUploader::setRetrySecond(std::chrono::milliseconds length) {
    m_retrySecondMs = std::max(1, static_cast<int>(length.count()));
}

void SidsUploader::setTransferTimeout(std::chrono::milliseconds timeout) {
    m_transferTimeoutMs = std::max(1, static_cast<int>(timeout.count()));
}

void SidsUploader::giveUpAfter(std::optional<int> seconds) {
    m_giveUpSeconds = seconds;
    m_sinceProgress.start();
}

Result<EnqueueCounts> SidsUploader::submit(const SidsItems& items) {
    m_tally.withoutTime += items.withoutTime;
    const Result<EnqueueCounts> added = m_outbox.enqueue(m_destination, items.items);
    if (added.ok()) {
        m_tally.known += added.value.known;
        if (added.value.added > 0)
            m_drained = false;
    }
    refreshWaiting();
    if (m_running && !m_reply && !m_retry.isActive())
        sendNext();
    Q_EMIT statusChanged(statusText());
    return added;
}

void SidsUploader::start() {
    m_running = true;
    m_gaveUp = false;
    if (!m_reply && !m_retry.isActive())
        sendNext();
}

void SidsUploader::stop() {
    m_running = false;
    m_retry.stop();
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    // What the run says at its end is what the outbox holds, also what another program sent.
    refreshWaiting();
}

void SidsUploader::refreshWaiting() {
    if (const Result<std::uint64_t> waiting = m_outbox.waiting(m_destination); waiting.ok())
        m_tally.waiting = waiting.value;
}

SidsTally SidsUploader::tally() const {
    return m_tally;
}

QString SidsUploader::statusText() const {
    QString text = QStringLiteral("uploads: ") + sidsTallyText(m_tally);
    if (m_gaveUp)
        text += QStringLiteral("; given up: ") + m_problem;
    else if (m_retry.isActive())
        text += QStringLiteral("; trying again in %1 s: ")
                    .arg(std::max(1, (m_retry.remainingTime() + m_retrySecondMs / 2) /
                                         m_retrySecondMs)) +
                m_problem;
    return text;
}

void SidsUploader::noteOutboxFailure(const QString& error) {
    Q_EMIT reported(error);
    failed(error);
}

void SidsUploader::sendNext() {
    if (!m_running || m_reply)
        return;
    const Result<std::vector<WaitingItem>> next = m_outbox.pending(m_destination, 1);
    if (!next.ok()) {
        noteOutboxFailure(next.error);
        return;
    }
    if (next.value.empty()) {
        m_tally.waiting = 0;
        m_drained = true;
        Q_EMIT statusChanged(statusText());
        Q_EMIT drained();
        return;
    }
    m_drained = false;
    const WaitingItem& item = next.value.front();
    m_itemId = item.id;
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("savrel3-decode"));
    request.setTransferTimeout(m_transferTimeoutMs);
    m_reply = m_network.post(request, item.payload);
    m_reply->setProperty("key", item.key);
    connect(m_reply, &QNetworkReply::finished, this, &SidsUploader::onFinished);
}

void SidsUploader::onFinished() {
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    const std::vector<std::int64_t> ids{m_itemId};
    if (code >= 200 && code < 300) {
        if (const Result<> r = m_outbox.markSent(ids); !r.ok()) {
            noteOutboxFailure(r.error);
            return;
        }
        ++m_tally.sent;
        onProgress();
        return;
    }
    // 408 and 429 are a 4xx that asks to come back later (too slow, too many at once): they
    // are retried like a 5xx, not taken as a refusal of the beacon.
    if (code >= 400 && code < 500 && code != 408 && code != 429) {
        QString answer = httpStatus(code, *reply);
        if (const QString body = answerText(reply->readAll()); !body.isEmpty())
            answer += QStringLiteral(": ") + body;
        if (const Result<> r = m_outbox.markRejected(ids, answer); !r.ok()) {
            noteOutboxFailure(r.error);
            return;
        }
        ++m_tally.rejected;
        Q_EMIT reported(beaconName(reply->property("key").toByteArray()) +
                        QStringLiteral(" was rejected by ") + m_url.toString() +
                        QStringLiteral(" and is not sent again: ") + answer);
        onProgress();
        return;
    }
    QString reason;
    if (code != 0)
        reason = httpStatus(code, *reply);
    else if (reply->error() == QNetworkReply::OperationCanceledError)
        reason = QStringLiteral("no answer within %1 s").arg(m_transferTimeoutMs / 1000.0);
    else
        reason = reply->errorString();
    failed(reason);
}

void SidsUploader::onProgress() {
    m_problem.clear();
    m_retryDelay = 1;
    m_sinceProgress.start();
    // One beacon less waits. Counting the outbox again here would read every item it ever held
    // for this server, once per beacon; the count is taken afresh when a batch is enqueued, a
    // try fails and sending stops.
    if (m_tally.waiting > 0)
        --m_tally.waiting;
    Q_EMIT statusChanged(statusText());
    sendNext();
}

void SidsUploader::failed(const QString& reason) {
    m_problem = reason;
    refreshWaiting();
    if (m_giveUpSeconds &&
        m_sinceProgress.elapsed() >= static_cast<qint64>(*m_giveUpSeconds) * m_retrySecondMs) {
        m_gaveUp = true;
        m_running = false;
        Q_EMIT statusChanged(statusText());
        Q_EMIT gaveUp();
        return;
    }
    const int delay = m_retryDelay;
    m_retryDelay = std::min(m_retryDelay * 2, longestPauseSeconds);
    m_retry.start(delay * m_retrySecondMs);
    Q_EMIT noted(m_url.toString() + QStringLiteral(": ") + reason +
                 QStringLiteral("; trying again in %1 s (%2 waiting in the outbox)")
                     .arg(delay)
                     .arg(m_tally.waiting));
    Q_EMIT statusChanged(statusText());
}
